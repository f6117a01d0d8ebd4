#include "qf/secret_pieces.hpp"

#include <algorithm>

#include "qf/log.hpp"

namespace qf {
namespace {

// How many pieces the value whose piece 0 is `first` has; a count of 0 is
// read as 1, as a value of one piece.
unsigned counted_pieces(const SecretBytes& first) {
    return first.empty() ? 0u : std::max(1u, static_cast<unsigned>(first[0]));
}

}  // namespace

std::vector<SecretBytes> split_secret(const SecretBytes& value) {
    const std::size_t count = std::max<std::size_t>(1, (value.size() + k_secret_piece_size - 1) / k_secret_piece_size);
    std::vector<SecretBytes> pieces(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * k_secret_piece_size;
        const std::size_t to = std::min(value.size(), from + k_secret_piece_size);
        SecretBytes& piece = pieces[i];
        if (i == 0) piece.push_back(static_cast<std::uint8_t>(count));
        piece.insert(piece.end(), value.begin() + static_cast<std::ptrdiff_t>(from),
                     value.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return pieces;
}

Result<std::optional<SecretBytes>> read_secret(SecretPieceStore& store, const std::string& key) {
    auto first = store.read_piece(key, 0);
    if (!first) return fail(first.error());
    if (!*first || (*first)->empty()) return std::optional<SecretBytes>();
    const unsigned count = counted_pieces(**first);
    SecretBytes value((*first)->begin() + 1, (*first)->end());
    for (unsigned i = 1; i < count; ++i) {
        auto piece = store.read_piece(key, i);
        if (!piece) return fail(piece.error());
        if (!*piece) return fail("A piece of the sign-in is missing.");
        value.insert(value.end(), (*piece)->begin(), (*piece)->end());
    }
    return std::optional<SecretBytes>(std::move(value));
}

Result<void> write_secret(SecretPieceStore& store, const std::string& key, const SecretBytes& value) {
    if (value.size() > k_secret_max_size) return fail("That's too long to keep.");
    const std::vector<SecretBytes> pieces = split_secret(value);
    const auto count = static_cast<unsigned>(pieces.size());

    // The old pieces that the new ones will replace, kept to be put back
    // when a write fails. A read failure here changes nothing.
    auto old_first = store.read_piece(key, 0);
    if (!old_first) return fail(old_first.error());
    const unsigned old_count = *old_first ? counted_pieces(**old_first) : 0;
    std::vector<std::optional<SecretBytes>> replaced(std::min(count, old_count));
    if (!replaced.empty()) replaced[0] = **old_first;
    for (unsigned j = 1; j < replaced.size(); ++j) {
        auto old_piece = store.read_piece(key, j);
        if (!old_piece) return fail(old_piece.error());
        replaced[j] = std::move(*old_piece);
    }

    for (unsigned i = count; i-- > 0;) {
        auto written = store.write_piece(key, i, pieces[i]);
        if (written) continue;
        // Pieces i+1 .. count-1 hold the new value now: give each back its
        // old content, or remove it where the old value had none. When even
        // that fails, empty the key, so a reader never gets a mixture.
        bool restored = true;
        for (unsigned j = i + 1; j < count && restored; ++j) {
            const bool had_old = j < replaced.size() && replaced[j];
            restored = static_cast<bool>(had_old ? store.write_piece(key, j, *replaced[j]) : store.remove_piece(key, j));
        }
        if (!restored) (void)remove_secret(store, key);
        return fail(written.error());
    }

    // The new value is stored and reads back whole (piece 0 says how many
    // pieces it has); pieces beyond it that can't be removed are only
    // clutter, so the write still succeeded.
    auto kept = store.list_pieces(key);
    if (!kept) {
        log("app", fill("{}: the old pieces of a kept sign-in couldn't be listed: {}", key, kept.error()));
        return {};
    }
    for (unsigned piece : *kept) {
        if (piece < count) continue;
        auto removed = store.remove_piece(key, piece);
        if (!removed) log("app", fill("{}: an old piece of a kept sign-in stays behind: {}", key, removed.error()));
    }
    return {};
}

Result<void> remove_secret(SecretPieceStore& store, const std::string& key) {
    auto kept = store.list_pieces(key);
    if (!kept) return fail(kept.error());
    std::vector<unsigned> pieces = *kept;
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    for (unsigned piece : pieces) {
        auto removed = store.remove_piece(key, piece);
        if (!removed) return fail(removed.error());
    }
    return {};
}

PiecedSecrets::PiecedSecrets(std::shared_ptr<SecretPieceStore> store) : m_store(std::move(store)) {}

Result<std::optional<std::vector<std::uint8_t>>> PiecedSecrets::get_secret(const std::string& key) {
    return read_secret(*m_store, key);
}

Result<void> PiecedSecrets::set_secret(const std::string& key, const std::vector<std::uint8_t>& value) {
    return write_secret(*m_store, key, value);
}

Result<void> PiecedSecrets::delete_secret(const std::string& key) { return remove_secret(*m_store, key); }

}  // namespace qf
