#pragma once
// The update package of this system: a ".tar" holding "manifest.json"
// {"product", "version", "payload": {"sha512", "size"}, "key"},
// "manifest.sig" (Ed25519 over the manifest's bytes, by "key", the raw
// public key in hexadecimal) and "payload.tgz" (the version folder's
// files). Also the tar reader under it, which refuses anything that could
// land outside the folder it unpacks into. Blocking; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common.hpp"

namespace qf::updates {

namespace fs = std::filesystem;

// Bytes read in order; 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t> read(char* into, std::size_t n) = 0;
};

// `length` bytes of an open file from `offset`.
class FileRangeSource final : public ByteSource {
public:
    FileRangeSource(int fd, std::uint64_t offset, std::uint64_t length) : m_fd(fd), m_at(offset), m_left(length) {}
    Result<std::size_t> read(char* into, std::size_t n) override;

private:
    int m_fd;
    std::uint64_t m_at;
    std::uint64_t m_left;
};

// Bytes held in memory (tests).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    Result<std::size_t> read(char* into, std::size_t n) override;

private:
    std::string m_bytes;
    std::size_t m_at = 0;
};

// The gzip-inflated bytes of another source.
class GzipSource final : public ByteSource {
public:
    explicit GzipSource(ByteSource& inner);
    ~GzipSource() override;
    Result<std::size_t> read(char* into, std::size_t n) override;

private:
    struct State;
    ByteSource& m_inner;
    std::unique_ptr<State> m_state;
};

struct TarMember {
    std::string name;
    char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, others as tar has them
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::string link;
};

// Calls `visit` for each member with a source of exactly its bytes (what
// `visit` leaves unread is skipped). ustar and plain old headers; a bad
// checksum, a short member or a truncated archive is an error.
Result<void> read_tar(ByteSource& archive,
                      const std::function<Result<void>(const TarMember&, ByteSource& content)>& visit);

// Unpacks into the existing, empty folder `into`: files, folders and links
// whose every part stays inside it; refuses absolute names, "..", links
// that point outside, device files and pipes. Every file and folder is
// fsynced.
Result<void> unpack_tar(ByteSource& archive, const fs::path& into);

struct PackageParts {
    std::string manifest;
    std::optional<std::string> signature;
    std::uint64_t payload_offset = 0;
    std::uint64_t payload_size = 0;
    bool has_payload = false;
};

// The outer archive's three members (the payload only by place).
Result<PackageParts> read_package_parts(int fd);

// "ed25519:" and the hexadecimal SHA-256 of the raw key.
std::string key_fingerprint(std::string_view raw_key);
// Whether `signature` is the Ed25519 signature of `message` by the raw key.
bool verify_ed25519(std::string_view raw_key, std::string_view message, std::string_view signature);

// A signer as the inspection reports it: {"status", "by"}, the status one
// of "Valid", "NotSigned", "HashMismatch".
Json manifest_signer(std::string_view manifest, const std::optional<std::string>& signature);

// What "--inspect-update" prints: {"ok": true, "own", "new", "product",
// "version"} for the package `package` and the kept manifest `own`, or the
// reason it couldn't look.
Result<Json> inspect_update(const fs::path& package, const fs::path& own_manifest);

// Puts the package in place beside the running version of `own_program`:
// verify again (signed by `publisher_key`, the product, the payload), unpack
// into a staging folder, keep the manifest, rename into versions/, switch
// "current". Answers the new version, or the reason nothing changed.
Result<std::string> install_package(const fs::path& package, const fs::path& own_program, std::string_view product,
                                    std::string_view publisher_key);

}  // namespace qf::updates
