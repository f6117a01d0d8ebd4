/*
 * Answers the pages' GET and HEAD requests, either from the page set or, under /__file/, from a
 * local file that an opener has agreed to open. Both routes end in page_response, which checks
 * what goes into the headers and adds the common ones. Local files support byte ranges and are
 * read through the descriptor already opened, while page text may be rewritten on its way out. A
 * refused or unreadable local file gets the same empty 404 as a missing one.
 */
#include "qf/app/pages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "qf/common.hpp"
#include "qf/ctx.hpp"
#include "qf/log.hpp"
#include "qf/text.hpp"

namespace qf::app {

namespace {

// Allows tab and printable ASCII. Refusing CR and LF keeps a value from starting a header line of
// its own. Empty text passes, unlike in is_header_name.
bool is_header_text(std::string_view v) {
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
    return true;
}

bool is_header_name(std::string_view v) {
    if (v.empty()) return false;
    for (unsigned char c : v)
        if (c <= 32 || c >= 127 || c == ':') return false;
    return true;
}

std::string decimal(std::uint64_t n) { return qf::fill("{}", n); }

// The search resumes after the inserted text, so a replacement that contains the searched text
// isn't replaced again. The searched text must not be empty, or the loop would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
}

PageResponse plain(int status) { return page_response(status, "text/plain", std::string()); }

// Reads up to `length` bytes from `offset`; none on a read error.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
    // The buffer is allocated at full length before reading, so the caller's length decides the
    // memory used.
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        // pread may return less than asked, so the loop goes on from what it has. It takes an
        // explicit offset and leaves the descriptor's own position alone.
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // End of file before the full length isn't an error; the buffer is cut to what was read.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

PageResponse serve_local_file(const PageRequest& request, std::string_view path, const LocalFileOpener& open_local) {
    std::optional<std::string> range_value;
    // A range header with characters HTTP can't carry is treated as absent, and the whole file is
    // sent.
    if (const auto* r = request.header("range"); r && is_header_text(*r)) range_value = *r;

    auto opened = open_local ? open_local(path) : std::nullopt;
    if (!opened || !opened->file) return plain(404);
    // The type of the path that passed the checks; the bytes come from the
    // descriptor opened for it, never from the path again.
    const auto type = mime_type_for(opened->canonical);
    if (!type) return plain(404);

    HeaderList extra;
    // An SVG can contain scripts; the sandbox policy stops them from running when the image is
    // opened as a document.
    if (*type == "image/svg+xml") extra.emplace_back("Content-Security-Policy", "sandbox");

    struct stat st {};
    // Only regular files have a size that can be trusted for Content-Length and ranges, so
    // folders, pipes and devices are turned away.
    if (::fstat(opened->file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return plain(404);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    if (!range_value) {
        auto bytes = read_at(opened->file.get(), 0, size);
        if (!bytes) return plain(404);
        extra.emplace_back("Accept-Ranges", "bytes");
        return page_response(200, *type, std::move(*bytes), std::move(extra));
    }
    const auto range = parse_byte_range(*range_value, size);
    if (!range) {
        extra.emplace_back("Content-Range", "bytes */" + decimal(size));
        return page_response(416, *type, std::string(), std::move(extra));
    }
    // Both ends of a range are inclusive, hence the added 1: 0 to 99 is 100 bytes.
    auto bytes = read_at(opened->file.get(), range->first, range->last - range->first + 1);
    if (!bytes) return plain(404);
    // A file that shrank since it was measured answers what is still there.
    const std::uint64_t last = bytes->empty() ? range->first : range->first + bytes->size() - 1;
    extra.emplace_back("Accept-Ranges", "bytes");
    extra.emplace_back("Content-Range", "bytes " + decimal(range->first) + "-" + decimal(last) + "/" + decimal(size));
    return page_response(206, *type, std::move(*bytes), std::move(extra));
}

}  // namespace

// An embedded page wins over an entry in files with the same name. The returned view points into
// storage it doesn't own, so the bytes must outlive its use.
std::optional<std::string_view> PageSet::find(std::string_view name) const {
    if (const auto* f = find_embedded(embedded, name)) return f->bytes;
    for (const auto& [n, bytes] : files)
        if (n == name) return std::string_view(bytes);
    return std::nullopt;
}

PageResponse page_response(int status, std::string_view content_type, std::string body, HeaderList extra) {
    std::string fault;
    if (status < 100 || status > 999) fault = qf::fill("status {}", status);
    else if (!is_header_text(content_type)) fault = "a content type that HTTP can't carry";
    // Only the first fault is kept, and one is enough to replace the whole answer with an empty
    // 500.
    for (const auto& [name, value] : extra) {
        if (!fault.empty()) break;
        if (!is_header_name(name) || !is_header_text(value)) fault = qf::fill("a header {} that HTTP can't carry", name);
    }
    PageResponse r;
    if (!fault.empty()) {
        qf::log("ipc", qf::fill("can't answer the page with {}", fault));
        r.status = 500;
        r.content_type = "text/plain";
        // Built by hand from fixed text, so this answer can't itself fail the checks above.
        r.headers = {{"Content-Type", "text/plain"},
                     {"Content-Length", "0"},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"}};
        return r;
    }
    r.status = status;
    r.content_type = std::string(content_type);
    r.headers.reserve(4 + extra.size());
    r.headers.emplace_back("Content-Type", std::string(content_type));
    // The size must be taken before the body is moved into the response below.
    r.headers.emplace_back("Content-Length", decimal(body.size()));
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Extra headers are appended, not merged, so passing one of the four names above would send it
    // twice.
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.body = std::move(body);
    return r;
}

// The ending is matched in lower case only: "a.png" is image/png, but "a.PNG" falls through to the
// general binary type. A name without a dot is compared whole, so "html" counts as HTML.
std::string_view page_content_type(std::string_view name) {
    const auto dot = name.rfind('.');
    const auto ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> k_types[] = {
        {"html", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"wasm", "application/wasm"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
    };
    for (const auto& [e, type] : k_types)
        if (e == ext) return type;
    return "application/octet-stream";
}

// An empty result means the bytes can go out as they are. Text that isn't valid UTF-8 is left
// alone.
std::optional<std::string> rewrite_page_text(std::string_view content_type, std::string_view bytes) {
    if (content_type.substr(0, 5) != "text/" || !is_valid_utf8(bytes)) return std::nullopt;
    // Has to match the string in page_content_type exactly; if that one changes, the policy below
    // is no longer rewritten.
    const bool html = content_type == "text/html; charset=utf-8";
    constexpr std::string_view region = "-webkit-app-region:", csp = "connect-src 'none'";
    // Looks before copying, so a page with nothing to change costs no extra string here.
    if (bytes.find(region) == std::string_view::npos && !(html && bytes.find(csp) != std::string_view::npos))
        return std::nullopt;
    std::string out(bytes);
    replace_all(out, region, "--app-region:");
    // Lets the page connect to its own origin, which the 'none' policy would block.
    if (html) replace_all(out, csp, "connect-src 'self'");
    return out;
}

// Gives inclusive positions. For 1000 bytes, "bytes=-200" is 800 to 999, "bytes=900-" is 900 to
// 999 and "bytes=0-4999" is 0 to 999.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (value.substr(0, unit.size()) != unit) return std::nullopt;
    auto spec = value.substr(unit.size());
    // When several ranges are asked for, only the first is answered.
    if (auto comma = spec.find(','); comma != std::string_view::npos) spec = spec.substr(0, comma);
    spec = trim_ascii_space(spec);
    const auto dash = spec.find('-');
    // An empty file has no valid range, and ruling it out here keeps size - 1 below from wrapping
    // around.
    if (dash == std::string_view::npos || size == 0) return std::nullopt;
    const auto start_text = spec.substr(0, dash), end_text = spec.substr(dash + 1);
    ByteRange r;
    if (start_text.empty()) {
        const auto n = read_unsigned(end_text);
        if (!n || *n == 0) return std::nullopt;
        // A suffix longer than the file means the whole file.
        r.first = *n > size ? 0 : size - *n;
        r.last = size - 1;
    } else {
        const auto start = read_unsigned(start_text);
        if (!start) return std::nullopt;
        r.first = *start;
        if (end_text.empty()) {
            r.last = size - 1;
        } else {
            const auto end = read_unsigned(end_text);
            if (!end) return std::nullopt;
            r.last = std::min(*end, size - 1);
        }
    }
    // Catches reversed ranges and starts past the end: "bytes=1000-" on 1000 bytes gives 1000 >
    // 999.
    if (r.first > r.last) return std::nullopt;
    // Limits how much one answer holds in memory. The client gets a shorter range than it asked
    // for and learns its real end from Content-Range.
    r.last = std::min(r.last, r.first + (k_max_range_bytes - 1));
    return r;
}

PageResponse serve_page_file(const PageRequest& request, const PageSet& pages, const LocalFileOpener& open_local) {
    if (request.method != "GET" && request.method != "HEAD") return plain(405);
    // The path without its query; an empty one counts as "/".
    std::string path = request.path.substr(0, request.path.find('?'));
    if (path.empty()) path = "/";

    constexpr std::string_view file_prefix = "/__file/";
    if (path.size() >= file_prefix.size() && path.compare(0, file_prefix.size(), file_prefix) == 0) {
        // A path that can't be decoded isn't refused here; it falls through and is looked up as an
        // ordinary page name.
        if (auto decoded = percent_decode_path(std::string_view(path).substr(file_prefix.size())))
            return serve_local_file(request, *decoded, open_local);
    }

    // Names in the page set have no leading slash, so "/app.js" is looked up as "app.js" and "/"
    // as the empty name.
    std::string_view name = path;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    const auto bytes = pages.find(name);
    if (!bytes) return plain(404);
    const auto type = page_content_type(name);
    if (auto changed = rewrite_page_text(type, *bytes)) return page_response(200, type, std::move(*changed));
    return page_response(200, type, std::string(*bytes));
}

PageResponse serve_page_file(const PageRequest& request, const PageSet& pages, const Ctx& ctx) {
    // The lambda holds its own copy of file_roots rather than a reference to ctx. Without roots no
    // local file is opened, and such requests end in a 404.
    return serve_page_file(request, pages, [roots = ctx.file_roots](std::string_view path) -> std::optional<LocalFile> {
        if (!roots) return std::nullopt;
        return resolve_local_file(*roots, path);
    });
}

}  // namespace qf::app
