#pragma once
// A secret kept as numbered pieces in a store whose entries are small.
//
// A value of L bytes (at most 612,000) is cut into P = ceil(L / 2400) pieces,
// at least one. Piece 0 holds one byte with P, then the value's first 2400
// bytes; piece i >= 1 holds bytes i*2400 up to (i+1)*2400. Piece 0 is the
// one that makes a value visible: it is written last and removed first, so
// a reader never sees a new piece 0 before the pieces it counts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qf/common.hpp"
#include "qf/secrets.hpp"

namespace qf {

using SecretBytes = std::vector<std::uint8_t>;

inline constexpr std::size_t k_secret_piece_size = 2400;
inline constexpr std::size_t k_secret_max_size = 612000;

// Where the pieces live. Each piece is written and removed whole. Failure
// texts are the store's own words and are passed on unchanged.
class SecretPieceStore {
public:
    virtual ~SecretPieceStore() = default;

    // The piece's bytes, none when there is no such piece.
    virtual Result<std::optional<SecretBytes>> read_piece(const std::string& key, unsigned piece) = 0;
    // Creates the piece or replaces it.
    virtual Result<void> write_piece(const std::string& key, unsigned piece, const SecretBytes& bytes) = 0;
    // Also succeeds when there is no such piece.
    virtual Result<void> remove_piece(const std::string& key, unsigned piece) = 0;
    // The numbers of every piece kept under the key, in any order.
    virtual Result<std::vector<unsigned>> list_pieces(const std::string& key) = 0;
};

// The pieces of a value, piece 0 first. The value must not be longer than
// k_secret_max_size.
std::vector<SecretBytes> split_secret(const SecretBytes& value);

// The value under the key; none when piece 0 is missing or empty;
// "A piece of the sign-in is missing." when a piece it counts is gone.
Result<std::optional<SecretBytes>> read_secret(SecretPieceStore& store, const std::string& key);

// Keeps the value: the new pieces are written over the old ones, piece 0
// last, and only then are pieces the new value no longer uses removed. When
// a write fails, the pieces already replaced get their old content back, so
// the old value stays readable; only when putting them back fails too is
// the key emptied, so a reader never gets a mixture of the two values.
// "That's too long to keep." changes nothing.
Result<void> write_secret(SecretPieceStore& store, const std::string& key, const SecretBytes& value);

// Removes every piece under the key, piece 0 first, gaps included.
Result<void> remove_secret(SecretPieceStore& store, const std::string& key);

// The Secrets interface over a piece store.
class PiecedSecrets final : public Secrets {
public:
    explicit PiecedSecrets(std::shared_ptr<SecretPieceStore> store);

    Result<std::optional<std::vector<std::uint8_t>>> get_secret(const std::string& key) override;
    Result<void> set_secret(const std::string& key, const std::vector<std::uint8_t>& value) override;
    Result<void> delete_secret(const std::string& key) override;

private:
    std::shared_ptr<SecretPieceStore> m_store;
};

}  // namespace qf
