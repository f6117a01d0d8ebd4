/*
 * Fetches the version feed and downloads updates over HTTPS, holding each download to the size and
 * SHA-512 its feed entry names. A request must first match the feed folder's origin; then a job on
 * the runtime's pool performs one libcurl GET and passes the body piece by piece to a sink, which
 * fills a string for the feed or a ".part" file for a download. Failures come back as an
 * UpdateError with a code. An offline variant refuses both requests without touching the network,
 * and a file already on disk can be checked separately.
 */
#include "qf/updates/update_net.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "qf/json_text.hpp"
#include "qf/runtime.hpp"

namespace qf::updates {

namespace fs = std::filesystem;

// There is no default case, so compilers can warn when a new code lacks its word. A value outside
// the enum falls through to "failed".
std::string_view code_word(ErrorCode code) {
    switch (code) {
        case ErrorCode::offline: return "offline";
        case ErrorCode::nofeed: return "nofeed";
        case ErrorCode::failed: return "failed";
        case ErrorCode::download: return "download";
        case ErrorCode::checksum: return "checksum";
        case ErrorCode::install: return "install";
        case ErrorCode::move: return "move";
        case ErrorCode::cantrun: return "cantrun";
    }
    return "failed";
}

namespace {
constexpr const char* k_offline_text = "the self-test doesn't go online";
}

Task<UpdateResult<std::string>> OfflineNet::fetch_feed(Url) {
    co_return update_error(k_offline_text, ErrorCode::nofeed);
}

Task<UpdateResult<void>> OfflineNet::download_update(FeedEntry, fs::path, ProgressCallback) {
    co_return update_error(k_offline_text, ErrorCode::nofeed);
}

// ---- digests

namespace {

// The 64 bytes of a SHA-512 give 4 * (66 / 3) = 88 characters. EVP_EncodeBlock also writes a
// closing zero, which lands on the string's own terminator.
std::string base64_of_digest(const unsigned char* digest, unsigned int length) {
    std::string out(4 * ((length + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A running SHA-512. Taking the base64 finishes the context, so that is done once and nothing may
// be added afterwards. Copying is ruled out because two owners would free the same context.
struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() { EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void add(const void* data, std::size_t size) { EVP_DigestUpdate(ctx, data, size); }
    std::string base64() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        return base64_of_digest(digest, length);
    }
};

std::string os_text(int error) { return std::system_category().message(error); }

}  // namespace

std::string sha512_base64_of(std::string_view bytes) {
    Digest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.base64();
}

Result<std::string> sha512_base64(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return qf::fail(os_text(errno));
    Digest digest;
    // Reading in pieces of 64 KiB keeps memory use the same however big the file is.
    std::string buffer(65536, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may change errno.
            const int error = errno;
            ::close(fd);
            return qf::fail(os_text(error));
        }
        if (n == 0) break;
        digest.add(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return digest.base64();
}

// The digest is compared as base64 text, character for character. Every failure, from a missing
// file to a job that threw, comes back as a plain false.
Task<bool> verify_download(fs::path path, std::uint64_t size, std::string sha512, std::shared_ptr<Runtime> runtime) {
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link is refused even when it leads to a matching
    // file.
    if (::lstat(path.c_str(), &st) != 0) co_return false;
    // Size first, so a wrong file is refused without reading it.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) co_return false;
    auto hash = [path] { return sha512_base64(path); };
    Result<std::string> got = qf::fail("background task failed");
    try {
        auto task = run_blocking(*runtime, std::move(hash));
        got = co_await std::move(task);
    } catch (...) {
        co_return false;
    }
    co_return got && *got == sha512;
}

// Gives none for well-formed text, otherwise the first fault only. "ab" followed by E2 82 is
// incomplete from index 2; with an "x" after those bytes it is an invalid sequence of 2 bytes from
// index 2.
std::optional<std::string> utf8_fault(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n > 0) {
            i += n;
            continue;
        }
        // A maximal subpart that runs to the very end could still have
        // become a whole character with more bytes.
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The length the lead byte promises, to compare with the bytes that are there.
        const std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // C0, C1 and everything above F4 can't begin a character, so more bytes would not have
        // helped and they count as invalid.
        if (i + bad == bytes.size() && bad < wanted && lead >= 0xC2 && lead <= 0xF4)
            return qf::fill("incomplete utf-8 byte sequence from index {}", i);
        return qf::fill("invalid utf-8 sequence of {} bytes from index {}", bad, i);
    }
    return std::nullopt;
}

// ---- the HTTPS client

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A local static is initialised once even when several pool threads arrive together, and the
// others wait until it is done.
void init_curl_once() { static CurlGlobal g; }

// A header value may hold tabs and visible ASCII only.
bool fits_header(std::string_view text) {
    // Read as unsigned, so bytes of 0x80 and up exceed 126 and are refused. Line breaks are
    // refused too, as they would start another header.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c > 126) return false;
    return true;
}

// Paths aren't compared, so any file on the feed's host passes. An address without a host matches
// nothing, not even itself.
bool same_origin(const Url& a, const Url& b) {
    if (a.opaque_path || b.opaque_path || !a.has_host() || !b.has_host()) return false;
    return a.scheme == b.scheme && a.host_type == b.host_type && a.host == b.host && a.port == b.port;
}

// Each job takes its own copy, so a running request doesn't depend on the object that began it.
struct Client {
    std::string user_agent;
    std::optional<fs::path> ca_file;
    // In seconds, as libcurl wants it.
    long read_limit = 60;
    // When this is unset the choice is left to libcurl; when set, an answer of none means a direct
    // connection.
    std::function<std::optional<std::string>(const std::string&)> proxy;
};


// Connect errors that point to a missing network. A refused connection isn't among them, since
// some machine did answer.
bool is_offline_errno(long e) {
    return e == EHOSTUNREACH || e == ENETUNREACH || e == ENOTCONN || e == ENETDOWN || e == ETIMEDOUT;
}

// One request's transfer. The body goes to `sink` piece by piece, starting
// only once the answer is known to be 200; a sink may stop the transfer by
// answering an error, which then becomes the request's failure.
using Sink = std::function<std::optional<UpdateError>(std::string_view piece)>;

struct Transfer {
    CURL* easy = nullptr;
    Sink sink;
    // Kept here because libcurl itself would report only a failed write.
    std::optional<UpdateError> stopped;
    // 0 means the status isn't known yet.
    long status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The body comes after the headers, so the code is known by now. It is asked for once and kept
    // for later pieces.
    if (t->status == 0) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    // Only a 200 answer's body is read; any other is dropped unread.
    if (t->status != 200) return CURL_WRITEFUNC_ERROR;
    if (auto e = t->sink(std::string_view(data, n))) {
        t->stopped = std::move(e);
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Runs the GET to its end. The answer is the status (200) or the failure.
UpdateResult<void> run_get(const Client& client, const std::string& address, std::optional<long> whole_limit,
                           Sink sink) {
    init_curl_once();
    Transfer t;
    t.easy = curl_easy_init();
    if (!t.easy) return update_error("the web client couldn't start", ErrorCode::failed);
    t.sink = std::move(sink);
    // libcurl writes into this during the transfer, so it has to live until the handle is cleaned
    // up.
    char errors[CURL_ERROR_SIZE] = {0};
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, client.user_agent.c_str());
    // A redirect could lead away from the origin that was checked, so it isn't followed and ends
    // as a plain HTTP error.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_AUTOREFERER, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 15L);
    // No byte for the read limit ends the request, waiting for the answer to
    // begin included.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, client.read_limit);
    // The feed has a limit for the whole request. A download has none, because a big file may take
    // long as long as bytes keep coming.
    if (whole_limit) curl_easy_setopt(e, CURLOPT_TIMEOUT, *whole_limit);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    // Requests run on pool threads, where timeouts must not rely on signals.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (client.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, client.ca_file->c_str());
    // An empty proxy text is libcurl's word for a direct connection, which
    // also keeps it from reading the environment.
    const std::string proxy = client.proxy ? client.proxy(address).value_or(std::string()) : std::string();
    if (client.proxy) curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

    const CURLcode code = curl_easy_perform(e);
    // Asked for before the cleanup, which ends the handle and what it knows.
    long os_errno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    // An answer without a body never reaches on_body, so its status is still missing here.
    if (t.status == 0) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.status);
    curl_easy_cleanup(e);

    // Comes first, because the code would only say that writing failed.
    if (t.stopped) return tl::unexpected(std::move(*t.stopped));
    // on_body ends any answer other than 200 with a write error of its own making. Such a case is
    // passed on to the status checks: a 404 with a page arrives as CURLE_WRITE_ERROR and leaves as
    // nofeed.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.status != 0 && t.status != 200)) {
        // The failure, then its causes.
        std::string text = curl_easy_strerror(code);
        if (errors[0] && std::string_view(errors) != text) text = qf::fill("{}: {}", text, errors);
        if (os_errno != 0) text = qf::fill("{}: {}", text, os_text(static_cast<int>(os_errno)));
        // Any timeout counts as offline, a server that is merely slow included. A refused
        // connection or a certificate problem is a failure.
        const bool offline = code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_RESOLVE_HOST ||
                             code == CURLE_COULDNT_RESOLVE_PROXY ||
                             (code == CURLE_COULDNT_CONNECT && is_offline_errno(os_errno));
        return update_error(std::move(text), offline ? ErrorCode::offline : ErrorCode::failed);
    }
    if (t.status == 404) return update_error("HTTP 404", ErrorCode::nofeed);
    if (t.status != 200) return update_error(qf::fill("HTTP {}", t.status), ErrorCode::failed);
    return {};
}

// The client is either ready or holds the reason it couldn't be made. The constructor doesn't
// report that reason; each request with an allowed address does.
class HttpsUpdateNet final : public UpdateNet {
public:
    HttpsUpdateNet(Url feed_folder, HttpsNetOptions options, std::shared_ptr<Runtime> runtime)
        : m_feed_folder(std::move(feed_folder)), m_runtime(std::move(runtime)) {
        if (!fits_header(options.user_agent)) {
            m_client = qf::fail(std::string("the web client couldn't be made: the app's name can't be sent"));
        } else {
            m_client = Client{std::move(options.user_agent), std::move(options.ca_file),
                              static_cast<long>(options.read_limit.count()), std::move(options.proxy)};
        }
    }

    Task<UpdateResult<std::string>> fetch_feed(Url address) override {
        // Also makes sure that m_client holds a client, which the job below takes without asking.
        if (auto refused = refuse(address)) co_return tl::unexpected(std::move(*refused));
        auto job = [client = *m_client, href = address.href()]() -> UpdateResult<std::string> {
            std::string body;
            auto got = run_get(client, href, 15L, [&body](std::string_view piece) -> std::optional<UpdateError> {
                // Tested before appending, so the body never grows past the limit; exactly the
                // limit is still accepted.
                if (body.size() + piece.size() > k_max_feed_bytes)
                    return UpdateError{"the version file is too big", ErrorCode::failed};
                body.append(piece);
                return std::nullopt;
            });
            if (!got) return tl::unexpected(std::move(got.error()));
            if (auto fault = utf8_fault(body)) return update_error(std::move(*fault), ErrorCode::failed);
            return body;
        };
        auto task = run_blocking(*m_runtime, std::move(job));
        auto result = co_await on_pool(std::move(task));
        co_return result;
    }

    Task<UpdateResult<void>> download_update(FeedEntry entry, fs::path destination, ProgressCallback progress) override {
        if (auto refused = refuse(entry.address)) co_return tl::unexpected(std::move(*refused));
        auto job = [client = *m_client, entry = std::move(entry), destination = std::move(destination),
                    progress = std::move(progress)]() -> UpdateResult<void> {
            return download_to(client, entry, destination, progress);
        };
        auto task = run_blocking(*m_runtime, std::move(job));
        auto result = co_await on_pool(std::move(task));
        co_return result;
    }

private:
    // The origin test comes before anything else, then the client's state.
    std::optional<UpdateError> refuse(const Url& address) const {
        if (!same_origin(address, m_feed_folder))
            return UpdateError{qf::fill("blocked a request to {}", address.href()), ErrorCode::failed};
        if (!m_client) return UpdateError{m_client.error(), ErrorCode::failed};
        return std::nullopt;
    }

    // Turns an exception from the pool into an ordinary error, so callers have one kind of failure
    // to handle. The void result belongs to downloads and gets their code.
    template <class T>
    static Task<UpdateResult<T>> on_pool(Task<UpdateResult<T>> task) {
        try {
            auto result = co_await std::move(task);
            co_return result;
        } catch (...) {
            co_return update_error("background task failed",
                                   std::is_void_v<T> ? ErrorCode::download : ErrorCode::failed);
        }
    }

    // "app.exe" becomes "app.part" in the same folder, which keeps the later rename within one
    // file system. Destinations that differ only in their extension share a part file and must not
    // be downloaded at the same time.
    static fs::path part_path(const fs::path& destination) {
        fs::path part = destination;
        part.replace_extension(".part");
        return part;
    }

    // The bytes go to the part file, are checked there and only then take the final name, so a
    // failed download never appears at the destination.
    static UpdateResult<void> download_to(const Client& client, const FeedEntry& entry, const fs::path& destination,
                                          const ProgressCallback& progress) {
        const fs::path part = part_path(destination);
        // -1 means no open file. The sink, the finishing steps and the cleanup all go by it.
        int fd = -1;
        Digest digest;
        std::uint64_t count = 0;
        auto sink = [&](std::string_view piece) -> std::optional<UpdateError> {
            if (fd < 0) {
                // Made only once the server has answered 200.
                fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) return UpdateError{os_text(errno), ErrorCode::download};
            }
            count += piece.size();
            // Checked before writing: with a size of 100 and 90 bytes held, a piece of 20 makes
            // 110 and stops the transfer with none of it on disk.
            if (count > entry.size)
                return UpdateError{"the download is bigger than the version file says", ErrorCode::checksum};
            digest.add(piece.data(), piece.size());
            std::size_t done = 0;
            // write may take only part of a piece, so it goes on from where the last call stopped.
            while (done < piece.size()) {
                const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return UpdateError{os_text(errno), ErrorCode::download};
                done += static_cast<std::size_t>(n);
            }
            // Called after each written piece with the total so far; answering false ends the
            // download.
            if (progress && !progress(count))
                return UpdateError{"stopped: updates were switched off", ErrorCode::download};
            return std::nullopt;
        };
        auto finish = [&]() -> UpdateResult<void> {
            auto got = run_get(client, entry.address.href(), std::nullopt, sink);
            if (!got) return got;
            // A 200 with an empty body never calls the sink, so the file is made here and the size
            // check below decides.
            if (fd < 0) {
                fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) return update_error(os_text(errno), ErrorCode::download);
            }
            // The content reaches the disk before the rename, so a crash can't leave the final
            // name on unwritten data.
            if (::fsync(fd) != 0) return update_error(os_text(errno), ErrorCode::download);
            // A short download fails on its size alone. The digest is finished here, after the
            // last piece.
            if (count != entry.size || digest.base64() != entry.sha512)
                return update_error("the download did not match the version file", ErrorCode::checksum);
            // Cleared before closing, so the cleanup below doesn't close the same number again
            // when close reports an error.
            const int closing = fd;
            fd = -1;
            if (::close(closing) != 0) return update_error(os_text(errno), ErrorCode::download);
            // Replaces a file already at the destination in one step.
            if (::rename(part.c_str(), destination.c_str()) != 0) return update_error(os_text(errno), ErrorCode::download);
            return {};
        };
        auto result = finish();
        if (fd >= 0) ::close(fd);
        // Also removes a part file left by an earlier run when this request failed before opening
        // its own.
        if (!result) ::unlink(part.c_str());
        return result;
    }

    // Only its origin is compared; the path plays no part in what is allowed.
    Url m_feed_folder;
    Result<Client> m_client;
    std::shared_ptr<Runtime> m_runtime;
};

}  // namespace

std::shared_ptr<UpdateNet> new_https_update_net(Url feed_folder, HttpsNetOptions options,
                                                std::shared_ptr<Runtime> runtime) {
    return std::make_shared<HttpsUpdateNet>(std::move(feed_folder), std::move(options), std::move(runtime));
}

}  // namespace qf::updates
