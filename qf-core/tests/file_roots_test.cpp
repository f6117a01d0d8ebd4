/*
 * Checks which local files may be served and under what media type. A request path is resolved to
 * its canonical form, held against the allowed folders, folder sources and file filters, and then
 * opened; the caller gets an open file together with that canonical path. The tests build a small
 * tree of real files and links and ask for paths that should pass or be refused. Refusal is an
 * empty result, whatever the reason.
 */
#include "qf/file_roots.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace qf {
namespace {
namespace fs = std::filesystem;

// A plus sign stays a plus, and hex digits may be in either case. Refused are cut-off or non-hex
// escapes, an encoded NUL, and bytes that don't form UTF-8, such as a lone E9 or a C3 with no byte
// after it, whether escaped or raw.
TEST(PercentDecodePath, DecodesPathEscapesAndRefusesBadOnes) {
    const std::pair<const char*, const char*> decoded[] = {
        {"%2Fhome%2Fa%2Fcover.jpg", "/home/a/cover.jpg"},
        {"caf%C3%A9", "caf\u00e9"},
        {"a+b%20c", "a+b c"},
        {"%2f%2F", "//"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode_path(in), std::optional<std::string>(out)) << in;
    for (const char* bad : {"%", "%2", "a%2", "%zz", "%G0", "%00", "a%00b", "%E9", "%C3", "\xE9"}) {
        EXPECT_FALSE(percent_decode_path(bad)) << bad;
    }
}

// Only what follows the last dot of the last component counts, so "b.jpg.exe" is judged as exe. A
// name that merely starts with a dot, like ".png", has no extension, and unknown ones give no
// type.
TEST(MimeTypeFor, TypesKnownExtensionsInAnyCase) {
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"/a/cover.jpg", "image/jpeg"}, {"/a/b.PNG", "image/png"},     {"/a/b.Png", "image/png"},
        {"/a/clip.MOV", "video/quicktime"}, {"/a/x.svg", "image/svg+xml"}, {"/a/s.m4a", "audio/mp4"},
        {"/a/t.tiff", "image/tiff"},   {"/a/v.webm", "video/webm"},   {"/a/w.wav", "audio/wav"},
        {"/a/.png", std::nullopt},     {"/a/png", std::nullopt},      {"/a/b.", std::nullopt},
        {"/a/b.tar.gz", std::nullopt}, {"/a/..", std::nullopt},       {"/", std::nullopt},
        {"/a/b/", std::nullopt},       {"/a/b.exe", std::nullopt},    {"/a/b.jpg.exe", std::nullopt},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

// Gadgets/ and Gadgets2/ side by side, with a file in each, a link from
// inside Gadgets to Gadgets2, and a .jpg-named link to a program.
struct Disk {
    test::TempDir dir;
    // The temporary folder may itself be reached through a link. Making the root canonical lets
    // the paths built from it compare equal to resolved ones. The later members build on this one,
    // so their order matters.
    fs::path root = fs::canonical(dir.path());
    fs::path allowed = root / "Gadgets";
    fs::path inside = allowed / "b/c/cover.jpg";
    fs::path outside = root / "Gadgets2/cover.jpg";
    Disk() {
        test::write_text(inside, "inside");
        test::write_text(outside, "outside");
        test::write_text(root / "Gadgets/tool.exe", "program");
        fs::create_symlink(outside, allowed / "escape.jpg");
        fs::create_symlink(root / "Gadgets/tool.exe", allowed / "fake.jpg");
        fs::create_symlink(inside, allowed / "alias.jpg");
        // A folder named like a picture, to tell the media type check from the regular file check.
        fs::create_directories(allowed / "folder.png");
    }
};

// Reads through the descriptor that was handed out instead of opening the path again, so it shows
// which file was really opened. A failed read gives an empty string, and a short one is cut to
// what arrived.
std::string contents_of(const LocalFile& file) {
    std::string out(file.size, '\0');
    const auto got = ::pread(file.file.get(), out.data(), out.size(), 0);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
}

TEST(ResolveLocalFile, AllowsOnlyCanonicalPathsInsideTheRules) {
    Disk d;
    FileRoots roots;
    EXPECT_FALSE(resolve_local_file(roots, d.inside.string())) << "no rules, nothing allowed";

    roots.add_allowed_folder("relative/Gadgets");      // skipped
    roots.add_allowed_folder(d.root / "Missing");      // skipped
    roots.add_allowed_folder(d.allowed);

    struct Case {
        fs::path request;
        // Empty means the request must be refused; otherwise this is the path the link or dots
        // must resolve to.
        std::optional<fs::path> canonical;
        const char* why;
    };
    const Case cases[] = {
        {d.inside, d.inside, "inside, at depth"},
        {d.allowed / "b/../b/c/./cover.jpg", d.inside, "dots resolved"},
        {d.allowed / "alias.jpg", d.inside, "a link that stays inside is served as its target"},
        {d.outside, std::nullopt, "a sibling folder sharing the prefix"},
        {d.allowed / "escape.jpg", std::nullopt, "a link leading outside"},
        {d.allowed / "fake.jpg", std::nullopt, "a picture's name leading to a program"},
        {d.allowed / "tool.exe", std::nullopt, "no media type"},
        {d.allowed / "none.jpg", std::nullopt, "missing"},
        {d.allowed / "folder.png", std::nullopt, "not a regular file"},
        {d.allowed / "../Gadgets2/cover.jpg", std::nullopt, "climbing out"},
    };
    for (const auto& c : cases) {
        const auto found = resolve_local_file(roots, c.request.string());
        // Both sides have to agree before the block below, which dereferences the expected path.
        ASSERT_EQ(found.has_value(), c.canonical.has_value()) << c.why;
        if (found) {
            EXPECT_EQ(found->canonical, *c.canonical) << c.why;
            EXPECT_EQ(contents_of(*found), "inside") << c.why;
        }
    }
}

TEST(ResolveLocalFile, FolderSourcesAndFiltersAreAskedInTurn) {
    Disk d;
    FileRoots roots;
    int source_calls = 0;
    std::vector<fs::path> filtered;
    // The source is asked again for each request, which gives three calls for the three lookups
    // below. Its relative entry doesn't stop the folder after it from matching.
    roots.add_folder_source([&] {
        ++source_calls;
        return std::vector<fs::path>{"relative", d.root / "Gadgets2"};
    });
    roots.add_file_filter([&](const fs::path& p) {
        filtered.push_back(p);
        // Three parents up from allowed/b/c/cover.jpg is allowed itself.
        return p.filename() == "cover.jpg" && p.parent_path().parent_path().parent_path() == d.allowed;
    });
    EXPECT_TRUE(resolve_local_file(roots, d.outside.string()));
    // A yes from a folder source settles it, so filters run only for paths no folder covers.
    EXPECT_TRUE(filtered.empty()) << "a source said yes first";
    EXPECT_TRUE(resolve_local_file(roots, d.inside.string()));
    EXPECT_EQ(filtered, std::vector<fs::path>{d.inside});
    // Rules see the canonical path, never the link's own.
    EXPECT_TRUE(resolve_local_file(roots, (d.allowed / "alias.jpg").string()));
    EXPECT_EQ(filtered, (std::vector<fs::path>{d.inside, d.inside}));
    EXPECT_EQ(source_calls, 3);
}

TEST(ResolveLocalFile, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    Disk d;
    FileRoots roots;
    // The rule itself swaps the checked file for a link to the outside file,
    // as a racing program could between the check and the open.
    roots.add_file_filter([&](const fs::path& p) {
        fs::remove(p);
        fs::create_symlink(d.outside, p);
        // The rule says yes, so a refusal can only come from the opening step, which must not
        // follow the new link.
        return true;
    });
    EXPECT_FALSE(resolve_local_file(roots, d.inside.string()));

    Disk e;
    FileRoots folder_rules;
    folder_rules.add_file_filter([&](const fs::path&) {
        // Here the last component isn't a link: b/c becomes a link to Gadgets2, which holds a real
        // cover.jpg. Guarding only the final name would open the outside file.
        fs::rename(e.allowed / "b/c", e.root / "moved");
        fs::create_directory_symlink(e.root / "Gadgets2", e.allowed / "b/c");
        return true;
    });
    EXPECT_FALSE(resolve_local_file(folder_rules, e.inside.string())) << "a folder link along the way";
}

// A plain string prefix test would accept Gadgets2 for Gadgets. A folder counts as inside itself,
// a trailing slash makes no difference, and a relative root or an empty list matches nothing here.
TEST(IsInsideAny, ComparesWholeComponents) {
    Disk d;
    EXPECT_TRUE(is_inside_any(d.inside, {d.allowed}));
    EXPECT_TRUE(is_inside_any(d.allowed, {d.allowed}));
    EXPECT_TRUE(is_inside_any(d.inside, {d.root / "Gadgets/"}));
    EXPECT_FALSE(is_inside_any(d.outside, {d.allowed}));
    EXPECT_FALSE(is_inside_any(d.inside, {}));
    EXPECT_FALSE(is_inside_any(d.inside, {"Gadgets"}));
}

}  // namespace
}  // namespace qf
