#pragma once
// Page file serving: the embedded page files and the files the app added,
// and local files under "/__file/" that the Ctx's FileRoots allow, with byte
// ranges. Also `page_response`, the builder of every HTTP answer to a page.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/file_roots.hpp"
#include "qf/app/embedded.hpp"
#include "qf/app/page_request.hpp"

namespace qf {
struct Ctx;
}

namespace qf::app {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The pages the app serves. Shared (read-only) by the window host, which
// takes the preload text, and the page server.
struct PageSet {
    EmbeddedTable embedded;                                   // searched first
    std::vector<std::pair<std::string, std::string>> files;   // added by the app
    std::string preload;                                       // the preload bridge text

    // The embedded entry of that exact name, else the first added file.
    std::optional<std::string_view> find(std::string_view name) const;
};

// Content-Type, Content-Length, Cache-Control "no-cache",
// X-Content-Type-Options "nosniff", then `extra` in order. A status outside
// 100..999, or a content type or header value with a byte outside printable
// ASCII and tab, can't be sent: the answer is then a 500 with an empty body
// and the reason goes to the log, so such a fault never reads as success.
PageResponse page_response(int status, std::string_view content_type, std::string body, HeaderList extra = {});

// The Content-Type of a page file by the extension of its whole name
// (compared exactly; unknown gives "application/octet-stream").
std::string_view page_content_type(std::string_view name);

// The two rewrites page text gets on the way out: "-webkit-app-region:"
// becomes "--app-region:" in every text type, and in HTML
// "connect-src 'none'" becomes "connect-src 'self'". Answers none when
// nothing changes (bytes that are not UTF-8 are never touched).
std::optional<std::string> rewrite_page_text(std::string_view content_type, std::string_view bytes);

// One answered piece of a local file: bytes first..last (inclusive).
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

inline constexpr std::uint64_t k_max_range_bytes = 2'097'152;

// Reads a Range header value for a file of `size` bytes: the first range of
// "bytes=..." only, at most 2 MiB long. None means refused (416).
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size);

// Checks the decoded "/__file/" path and opens the file it allows, or none.
using LocalFileOpener = std::function<std::optional<LocalFile>(std::string_view path)>;

// Answers one file request. Blocking: run it on the runtime's pool.
PageResponse serve_page_file(const PageRequest& request, const PageSet& pages, const LocalFileOpener& open_local);

// The same with local files checked against the Ctx's FileRoots.
PageResponse serve_page_file(const PageRequest& request, const PageSet& pages, const Ctx& ctx);

}  // namespace qf::app
