#pragma once
// All the updater does on the network: the version file and the installer,
// both only from the feed folder's origin over HTTPS, plus the failure value
// the whole updater shares and the SHA-512 of a file on disk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <tl/expected.hpp>

#include "qf/common.hpp"
#include "qf/runtime.hpp"
#include "qf/url.hpp"
#include "qf/updates/version_feed.hpp"

namespace qf::updates {

// The code is all the pages see; the text goes to the log and update.log.
enum class ErrorCode { offline, nofeed, failed, download, checksum, install, move, cantrun };

std::string_view code_word(ErrorCode code);

struct UpdateError {
    std::string text;
    ErrorCode code = ErrorCode::failed;
    bool operator==(const UpdateError&) const = default;
};

template <class T>
using UpdateResult = tl::expected<T, UpdateError>;

inline tl::unexpected<UpdateError> update_error(std::string text, ErrorCode code) {
    return tl::unexpected<UpdateError>(UpdateError{std::move(text), code});
}

// Called with the installer bytes received and written so far; false stops.
using ProgressCallback = std::function<bool(std::uint64_t received)>;

class UpdateNet {
public:
    virtual ~UpdateNet() = default;
    // The version file's text.
    virtual Task<UpdateResult<std::string>> fetch_feed(Url address) = 0;
    // Streams the installer to `destination` (through a ".part" file beside
    // it), checking its size and SHA-512 against the entry as it comes.
    virtual Task<UpdateResult<void>> download_update(FeedEntry entry, std::filesystem::path destination,
                                                     ProgressCallback progress) = 0;
};

// Fails every call at once with "the self-test doesn't go online" (nofeed).
class OfflineNet final : public UpdateNet {
public:
    Task<UpdateResult<std::string>> fetch_feed(Url address) override;
    Task<UpdateResult<void>> download_update(FeedEntry entry, std::filesystem::path destination,
                                             ProgressCallback progress) override;
};

struct HttpsNetOptions {
    std::string user_agent;
    // Trusted roots in place of the system's: only tests set it, for their
    // loopback server's own authority.
    std::optional<std::filesystem::path> ca_file;
    // Per-read limit (60 s); tests shorten it.
    std::chrono::seconds read_limit{60};
    // The proxy for an address, none for a direct connection (the product
    // passes system_proxy_for); without it the client reads the environment.
    std::function<std::optional<std::string>(const std::string& address)> proxy;
};

// The HTTPS net for `feed_folder`; each request runs on the runtime's pool
// for blocking work, which the transfer holds while it runs. Never fails: a client that can't be built answers
// every request with its reason.
std::shared_ptr<UpdateNet> new_https_update_net(Url feed_folder, HttpsNetOptions options,
                                                std::shared_ptr<Runtime> runtime);

// The SHA-512 of the file's bytes as padded standard base64, or the
// operating system's error. Blocks.
Result<std::string> sha512_base64(const std::filesystem::path& path);

// The SHA-512 of bytes as padded standard base64.
std::string sha512_base64_of(std::string_view bytes);

// Whether `path` itself (not followed) is a plain file of exactly `size`
// bytes whose SHA-512 text is `sha512`; the hashing runs on the
// runtime's pool for blocking work.
Task<bool> verify_download(std::filesystem::path path, std::uint64_t size, std::string sha512,
                           std::shared_ptr<Runtime> runtime);

// The description of the first UTF-8 fault in bytes, or none when they are
// valid: "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace qf::updates
