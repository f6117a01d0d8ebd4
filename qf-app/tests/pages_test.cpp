/*
 * Pins down how a page request becomes a response, first through the helpers for headers, content
 * types, text rewriting and byte ranges, then through serve_page_file, which combines them. The
 * fixture sets up three sources: embedded files, extra in-memory files and local files below a
 * temporary folder, reached through the "/__file/" prefix. Page names are looked up literally and
 * sent whole, while local paths are percent-decoded, checked against the allowed folder and may be
 * sent in parts.
 */
#include "qf/app/pages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "page_request.hpp"
#include "temp_dir.hpp"

namespace qf::app {
namespace {

using qf::test::header_of;

// Keeps the order and any repeats, so a comparison catches a moved or doubled header as well as a
// missing one.
std::vector<std::string> header_names(const PageResponse& r) {
    std::vector<std::string> out;
    for (const auto& [k, v] : r.headers) out.push_back(k);
    return out;
}

// Four headers always lead, with the length taken from the body (3 for "abc"), and the caller's
// extras follow in the order given. Other tests rely on this by position.
TEST(PageResponse, HeadersComeInFixedOrderAfterTheType) {
    auto r = page_response(206, "video/mp4", "abc", {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-2/9"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "abc");
    EXPECT_EQ(header_names(r), (std::vector<std::string>{"Content-Type", "Content-Length", "Cache-Control",
                                                         "X-Content-Type-Options", "Accept-Ranges", "Content-Range"}));
    EXPECT_EQ(header_of(r, "Content-Type"), "video/mp4");
    EXPECT_EQ(header_of(r, "Content-Length"), "3");
    EXPECT_EQ(header_of(r, "Cache-Control"), "no-cache");
    EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff");
}

TEST(PageResponse, AnswerThatCantBeSentIsAServerErrorNotAnEmptySuccess) {
    struct Case {
        int status;
        std::string type;
        HeaderList extra;
    };
    // The statuses lie just outside the accepted range, which ends at 999. The other cases put a
    // line break or a non-ASCII byte in a header value, or a line break in the type, which would
    // otherwise start a header of its own. One bad part discards the whole answer, body included.
    const Case cases[] = {
        {99, "text/plain", {}},
        {1000, "text/plain", {}},
        {200, "text/plain", {{"X-Name", "line\nbreak"}}},
        {200, "text/plain", {{"X-Name", "caf\xc3\xa9"}}},
        {200, "text/plain\r\nX-Injected: 1", {}},
    };
    for (const auto& c : cases) {
        auto r = page_response(c.status, c.type, "body", c.extra);
        EXPECT_EQ(r.status, 500) << c.status << " " << c.type;
        EXPECT_TRUE(r.body.empty());
        EXPECT_EQ(header_of(r, "Content-Length"), "0");
    }
    // Tab and the whole printable range are fine.
    EXPECT_EQ(page_response(999, "x", "", {{"X-Ok", "a\tb ~"}}).status, 999);
}

TEST(PageContentType, ByExactExtensionOfTheWholeName) {
    // Matching is case-sensitive and takes what follows the last dot of the whole name, not of the
    // last path segment. For "dir.v2/file" that is "v2/file", which matches no known type and
    // falls back to the generic one.
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.css", "text/css; charset=utf-8"},
        {"a/b.mjs", "text/javascript; charset=utf-8"},
        {"fonts/DMSans.woff2", "font/woff2"},
        {"app-icon.ico", "image/x-icon"},
        {"LOGO.PNG", "application/octet-stream"},
        {"notes.txt", "application/octet-stream"},
        {"html", "text/html; charset=utf-8"},  // no dot: the whole name is the extension
        {"dir.v2/file", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(page_content_type(name), type) << name;
}

// An empty result means there is nothing to replace and the caller can send the original bytes.
// That is why a script holding only the connect rule gives no value, while one holding the region
// property does.
TEST(RewritePageText, AppRegionAndConnectRules) {
    EXPECT_EQ(rewrite_page_text("text/css; charset=utf-8", ".bar{-webkit-app-region: drag}").value(),
              ".bar{--app-region: drag}");
    EXPECT_EQ(rewrite_page_text("text/html; charset=utf-8",
                                "<meta content=\"connect-src 'none'\"><i style=\"-webkit-app-region:no-drag\">")
                  .value(),
              "<meta content=\"connect-src 'self'\"><i style=\"--app-region:no-drag\">");
    // Only HTML gets the connect rule; scripts get the region rewrite.
    EXPECT_FALSE(rewrite_page_text("text/javascript; charset=utf-8", "x = \"connect-src 'none'\"").has_value());
    EXPECT_EQ(rewrite_page_text("text/javascript; charset=utf-8", "s='-webkit-app-region:drag'").value(),
              "s='--app-region:drag'");
    // Not text, or not UTF-8: untouched.
    EXPECT_FALSE(rewrite_page_text("font/woff2", "-webkit-app-region:").has_value());
    EXPECT_FALSE(rewrite_page_text("text/css; charset=utf-8", "\xff-webkit-app-region:").has_value());
}

TEST(ParseByteRange, Table) {
    constexpr std::uint64_t size = 5'000'000;
    struct Case {
        const char* value;
        std::uint64_t size;
        std::optional<ByteRange> want;
    };
    // An accepted range is inclusive, cut to the end of the file and then to 2,097,152 bytes, so
    // "bytes=0-" on 5,000,000 bytes ends at 2,097,151. A suffix longer than the file starts at 0
    // and meets the same cap. Of several ranges only the first counts. Spaces around the numbers
    // and a plus sign are accepted, but a space between a number and its dash is not.
    // 18446744073709551616 is 2^64, one more than 64 bits hold, so it is refused instead of
    // wrapping to 0.
    const Case cases[] = {
        {"bytes=0-", size, ByteRange{0, 2'097'151}},
        {"bytes=4999990-", size, ByteRange{4'999'990, 4'999'999}},
        {"bytes=-100", size, ByteRange{4'999'900, 4'999'999}},
        {"bytes=-9000000", size, ByteRange{0, 2'097'151}},
        {"bytes=10-19", size, ByteRange{10, 19}},
        {"bytes=10-99999999", 100, ByteRange{10, 99}},
        {"bytes= +5-+6 ", size, ByteRange{5, 6}},
        {"bytes=1-2,4-5", size, ByteRange{1, 2}},
        {"bytes=-0", size, std::nullopt},
        {"bytes=5000000-", size, std::nullopt},
        {"bytes=9-3", size, std::nullopt},
        {"items=0-1", size, std::nullopt},
        {"bytes=0-1", 0, std::nullopt},
        {"bytes=-", size, std::nullopt},
        {"bytes=5", size, std::nullopt},
        {"bytes=a-1", size, std::nullopt},
        {"bytes=1-b", size, std::nullopt},
        {"bytes=-1x", size, std::nullopt},
        {"bytes=18446744073709551616-", size, std::nullopt},
        {"bytes=1 -2", size, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.value, c.size), c.want) << c.value;
}

class ServePageFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_pages.embedded = EmbeddedTable(m_embedded);
        // The second index.html has the same name as an embedded one, so its text would show up in
        // a response if the lookup order were reversed.
        m_pages.files = {{"qf-updates.css", ".u{-webkit-app-region:drag}"}, {"index.html", "shadowed"}};
    }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto p = m_dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // Allows only files inside the test folder, as the FileRoots would.
    LocalFileOpener opener() {
        // The folder is captured by value, so the returned function doesn't depend on the fixture,
        // and the roots are built anew on each call.
        return [dir = m_dir](std::string_view path) -> std::optional<LocalFile> {
            FileRoots roots;
            roots.add_allowed_folder(dir);
            return resolve_local_file(roots, path);
        };
    }

    // Without a range no header is added at all, which keeps "absent" distinct from "present but
    // unusable".
    PageResponse get(std::string path, std::optional<std::string> range = std::nullopt, std::string method = "GET") {
        PageRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        if (range) r.headers.emplace_back("range", *range);
        return serve_page_file(r, m_pages, opener());
    }

    static constexpr EmbeddedFile m_embedded[] = {
        {"index.html", "<meta content=\"connect-src 'none'\">"},
        {"fonts/DMSans.woff2", "wOF2"},
        {"logo.svg", "<svg/>"},
        {"UPPER.CSS", "x"},
    };
    qf::test::TempDir m_temp{"qf-pages"};
    // Initialised from m_temp, so it must stay declared after it.
    std::filesystem::path m_dir = m_temp.path();
    PageSet m_pages;
};

TEST_F(ServePageFile, PageFilesByNameEmbeddedFirst) {
    // Extra leading slashes and the query are dropped before the lookup, so all three forms find
    // the same embedded file, with its connect rule rewritten.
    for (const char* path : {"/index.html", "//index.html", "/index.html?x=1"}) {
        auto r = get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, "<meta content=\"connect-src 'self'\">") << path;
        EXPECT_EQ(header_of(r, "Content-Type"), "text/html; charset=utf-8");
    }
    auto font = get("/fonts/DMSans.woff2", "bytes=0-1");
    EXPECT_EQ(font.status, 200);  // page files are never ranged
    EXPECT_EQ(font.body, "wOF2");
    EXPECT_EQ(header_of(font, "Content-Type"), "font/woff2");
    EXPECT_EQ(get("/qf-updates.css").body, ".u{--app-region:drag}");
    EXPECT_EQ(header_of(get("/UPPER.CSS"), "Content-Type"), "application/octet-stream");
    // The sandbox policy belongs to local SVG files; an embedded one is sent without it.
    EXPECT_EQ(header_of(get("/logo.svg"), "Content-Security-Policy"), "<none>");
}

TEST_F(ServePageFile, MissingNamesMethodsAndUndecodablePaths) {
    EXPECT_EQ(get("/").status, 404);
    EXPECT_EQ(get("").status, 404);
    EXPECT_EQ(get("/nope.html").status, 404);
    EXPECT_EQ(get("/index%2Ehtml").status, 404);  // page names are not decoded
    auto post = get("/index.html", std::nullopt, "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(header_of(post, "Content-Type"), "text/plain");
    // The method is refused before the path is decoded: the same bad escape under "/__file/" gives
    // 404 for a GET.
    EXPECT_EQ(get("/__ipc/%zz", std::nullopt, "POST").status, 405);
    EXPECT_EQ(get("/index.html", std::nullopt, "HEAD").status, 200);
    EXPECT_EQ(get("/__file/%zz.png").status, 404);
}

TEST_F(ServePageFile, LocalFilesWholeAndInRanges) {
    std::string video(5'000'000, '\0');
    // Since 7 is odd, the values run through all 256 bytes before repeating, so a slice that is
    // off by a few bytes doesn't compare equal.
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 7);
    const auto path = write("clip one.mp4", video);
    const std::string link = "/__file/" + std::string(path.parent_path()) + "/clip%20one.mp4";

    auto whole = get(link);
    EXPECT_EQ(whole.status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints the size, not megabytes of binary data.
    EXPECT_TRUE(whole.body == video) << whole.body.size();
    EXPECT_EQ(header_of(whole, "Content-Type"), "video/mp4");
    EXPECT_EQ(header_of(whole, "Accept-Ranges"), "bytes");

    auto first = get(link, "bytes=0-");
    EXPECT_EQ(first.status, 206);
    EXPECT_TRUE(first.body == video.substr(0, 2'097'152)) << first.body.size();
    EXPECT_EQ(header_of(first, "Content-Range"), "bytes 0-2097151/5000000");

    auto tail = get(link, "bytes=-100");
    // The last 100 of 5,000,000 bytes start at 4,999,900.
    EXPECT_TRUE(tail.body == video.substr(4'999'900)) << tail.body.size();
    EXPECT_EQ(header_of(tail, "Content-Range"), "bytes 4999900-4999999/5000000");

    auto refused = get(link, "bytes=9-3");
    EXPECT_EQ(refused.status, 416);
    EXPECT_EQ(header_of(refused, "Content-Type"), "video/mp4");
    // A refused range still reports the full size, from which a client can form a valid one.
    EXPECT_EQ(header_of(refused, "Content-Range"), "bytes */5000000");

    // A Range value HTTP can't carry counts as absent.
    EXPECT_EQ(get(link, "bytes=0-1\x01").status, 200);
}

TEST_F(ServePageFile, EmptyFileAndSvgRules) {
    const auto empty = write("empty.mp3", "");
    const std::string empty_link = "/__file/" + empty.string();
    // With no bytes there is no first position to satisfy, so even an open range from 0 is
    // refused, whereas a plain request succeeds with an empty body.
    auto any = get(empty_link, "bytes=0-");
    EXPECT_EQ(any.status, 416);
    EXPECT_EQ(header_of(any, "Content-Range"), "bytes */0");
    auto whole = get(empty_link);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "");

    const auto svg = write("pic.svg", "<svg/>");
    const std::string svg_link = "/__file/" + svg.string();
    // Covers the whole file, a partial answer and a refusal, as byte 99 lies past the end of the
    // six-byte file. The policy has to be on each of them, at index 4, directly after the four
    // fixed headers.
    for (auto r : {get(svg_link), get(svg_link, "bytes=0-1"), get(svg_link, "bytes=99-")}) {
        EXPECT_EQ(header_of(r, "Content-Security-Policy"), "sandbox") << r.status;
        EXPECT_EQ(r.headers.at(4).first, "Content-Security-Policy");
    }
}

TEST_F(ServePageFile, LocalFilesOutsideTheRulesOrOfUnknownTypeAreNotServed) {
    const auto text = write("notes.txt", "secret");
    // Being inside the allowed folder isn't enough: the type must also be one that local files may
    // have.
    EXPECT_EQ(get("/__file/" + text.string()).status, 404);
    // The process id in the name keeps test runs going on at the same time from sharing, or
    // removing, each other's file.
    const auto outside = std::filesystem::temp_directory_path() / ("qf-outside-" + std::to_string(::getpid()) + ".png");
    std::ofstream(outside) << "png";
    EXPECT_EQ(get("/__file/" + outside.string()).status, 404);
    // A link inside the allowed folder that points outside it.
    std::filesystem::create_symlink(outside, m_dir / "link.png");
    // The link's own path is inside the folder, so this passes only if the check uses the target
    // it resolves to.
    EXPECT_EQ(get("/__file/" + (m_dir / "link.png").string()).status, 404);
    std::filesystem::remove(outside);
    EXPECT_EQ(get("/__file/" + (m_dir / "missing.png").string()).status, 404);
}

}  // namespace
}  // namespace qf::app
