/*
 * Checks how versions, update feeds and release notes are read, mostly by running tables of texts
 * through the readers and comparing the results. Feeds are put together by one helper from parts,
 * so a case can spoil one part and keep the rest valid. The shared folder address and checksum
 * give the feed tests a fixed base: urls in a feed are resolved against the folder and then judged
 * by it. No test changes shared state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "qf/updates/update_net.hpp"
#include "qf/updates/version_feed.hpp"

namespace {

using qf::Json;
using qf::updates::compare_versions;
using qf::updates::parse_feed;
using qf::updates::parse_version;
using qf::updates::read_release_notes;

// The closing slash matters: a.tar resolves to /updates/a.tar, while without the slash the last
// part would be replaced and the result would be /a.tar.
const qf::Url k_folder = qf::parse_url("https://updates.example.com/updates/").value();
// The SHA-512 of no bytes: canonical, 88 characters.
const std::string k_sha = qf::updates::sha512_base64_of("");

// The parts go in without quotes, so the caller picks the YAML type: 12 reads as a number, "12"
// with its own quotes as a text and [1, 2] as a list. What is passed in more starts at column
// zero, which makes it a new top-level key or a new document.
std::string feed(const std::string& version, const std::string& sha, const std::string& size, const std::string& url,
                 const std::string& more = "") {
    return "version: " + version + "\nfiles:\n  - url: " + url + "\n    sha512: " + sha + "\n    size: " + size + "\n" +
           more;
}

TEST(Versions, ReadOnlyThreeShortNumbersAndAShortPreRelease) {
    struct Case {
        std::string text;
        bool valid;
        std::uint32_t major, minor, patch;
        std::string pre;
    };
    // The limits are tried on both sides: six digits pass and seven fail, a pre-release of 40
    // characters passes and one of 41 fails. Leading zeros are allowed, so 01.002.3 gives 1, 2 and
    // 3. Blanks around the text are dropped, while a leading v or a build part is refused.
    const Case cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"  1.2.3\t", true, 1, 2, 3, ""},
        {"01.002.3", true, 1, 2, 3, ""},
        {"1.0.0-rc.1-x", true, 1, 0, 0, "rc.1-x"},
        {"999999.0.0", true, 999999, 0, 0, ""},
        {"1.2.3-" + std::string(40, 'a'), true, 1, 2, 3, std::string(40, 'a')},
        {"1.2.3-" + std::string(41, 'a'), false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3-", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"1234567.0.0", false, 0, 0, 0, ""},
        {"1.2.3-rc_1", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = parse_version(c.text);
        // A wrong validity ends the whole test here, because the fields below can't be read from
        // an empty result.
        ASSERT_EQ(v.has_value(), c.valid);
        if (!v) continue;
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(v->pre_release, c.pre);
    }
}

TEST(Versions, CompareNumbersThenReleaseOverPreReleaseThenBytes) {
    using O = std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        // Empty when either text is no version, which keeps "can't be compared" apart from
        // "equal".
        std::optional<O> want;
    };
    // Pre-releases compare byte by byte, not number by number: rc.10 comes before rc.9 because '1'
    // is less than '9'. A text that begins another comes first, as rc before rc.1. The three main
    // parts do compare as numbers, so 1.10.0 is above 1.9.0.
    const Case cases[] = {
        {"1.2.3", "1.2.3-rc.1", O::greater},
        {"1.2.3-rc.1", "1.2.3", O::less},
        {"1.10.0", "1.9.0", O::greater},
        {"2.0.0", "10.0.0", O::less},
        {"1.2.3", " 01.2.3 ", O::equal},
        {"1.0.0-rc.10", "1.0.0-rc.9", O::less},
        {"1.0.0-beta", "1.0.0-rc", O::less},
        {"1.0.0-rc", "1.0.0-rc.1", O::less},
        {"1.0.0-rc.1", "1.0.0-rc.1", O::equal},
        {"1.2.3", "not a version", std::nullopt},
        {"1.2", "1.2.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(c.a, c.b), c.want);
    }
}

TEST(Feed, ReadsTheFirstFileOfAGoodFeed) {
    const auto entry = parse_feed(feed(" 0.4.0 ", k_sha, "12", "Partwise-0.4.0.tar") + "notes:\n  title: Faster\n",
                                  k_folder, ".tar");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->version, "0.4.0");
    EXPECT_EQ(entry->address.href(), "https://updates.example.com/updates/Partwise-0.4.0.tar");
    EXPECT_EQ(entry->sha512, k_sha);
    EXPECT_EQ(entry->size, 12u);
    ASSERT_TRUE(entry->notes);
    EXPECT_EQ((*entry->notes)["title"], "Faster");
    // The notes block in the text has no version key, so this value comes from the feed's own
    // version.
    EXPECT_EQ((*entry->notes)["version"], "0.4.0");
}

TEST(Feed, RefusesEveryBrokenRule) {
    const std::string unpadded = k_sha.substr(0, 86);
    std::string not_canonical = k_sha;
    // 64 bytes are 512 bits: 85 characters carry 510 of them and the 86th just the last two, so
    // its low four bits must be zero. B is 1 and C is 2 in the alphabet, so either one breaks
    // that, and choosing between them makes sure the text changes.
    not_canonical[85] = not_canonical[85] == 'B' ? 'C' : 'B';  // sets bits that must stay zero
    std::string bad_alphabet = k_sha;
    bad_alphabet[3] = '-';
    struct Case {
        const char* why;
        std::string text;
        bool valid;
    };
    // The upper size bound, 400 * 1024 * 1024 = 419430400, is itself allowed. A url may leave the
    // folder but must keep its scheme, host and port, and its ending is compared without regard to
    // case. A pre-release is refused here although parse_version accepts it.
    const Case cases[] = {
        {"good", feed("0.4.0", k_sha, "12", "a.tar"), true},
        {"a pre-release version", feed("2.0.0-beta.1", k_sha, "12", "a.tar"), false},
        {"no version", "files:\n  - url: a.tar\n    sha512: " + k_sha + "\n    size: 12\n", false},
        {"a version that is a list", feed("[1, 2]", k_sha, "12", "a.tar"), false},
        {"sha512 of 86 characters", feed("0.4.0", unpadded, "12", "a.tar"), false},
        {"sha512 not canonical", feed("0.4.0", not_canonical, "12", "a.tar"), false},
        {"sha512 outside the alphabet", feed("0.4.0", bad_alphabet, "12", "a.tar"), false},
        {"size 0", feed("0.4.0", k_sha, "0", "a.tar"), false},
        {"size 419430400", feed("0.4.0", k_sha, "419430400", "a.tar"), true},
        {"size 419430401", feed("0.4.0", k_sha, "419430401", "a.tar"), false},
        {"size -5", feed("0.4.0", k_sha, "-5", "a.tar"), false},
        {"size 12.5", feed("0.4.0", k_sha, "12.5", "a.tar"), false},
        {"size as a text", feed("0.4.0", k_sha, "\"12\"", "a.tar"), false},
        {"url upwards on the same host", feed("0.4.0", k_sha, "12", "../other/x.tar"), true},
        {"url ending in capitals", feed("0.4.0", k_sha, "12", "X.TAR"), true},
        {"url with another ending", feed("0.4.0", k_sha, "12", "x.exe"), false},
        {"url on another host", feed("0.4.0", k_sha, "12", "https://elsewhere.example.com/x.tar"), false},
        {"url with another port", feed("0.4.0", k_sha, "12", "https://updates.example.com:8443/x.tar"), false},
        {"url with another scheme", feed("0.4.0", k_sha, "12", "http://updates.example.com/x.tar"), false},
        {"url with a query", feed("0.4.0", k_sha, "12", "x.tar?a=1"), false},
        {"url with a fragment", feed("0.4.0", k_sha, "12", "x.tar#a"), false},
        {"url with a user name", feed("0.4.0", k_sha, "12", "https://me:pw@updates.example.com/x.tar"), false},
        {"no files", "version: 0.4.0\nfiles: []\n", false},
        {"a file that is no mapping", "version: 0.4.0\nfiles:\n  - a.tar\n", false},
        {"two documents", feed("0.4.0", k_sha, "12", "a.tar") + "---\nversion: 0.5.0\n", false},
        {"no document", "", false},
        {"a top value that is a list", "- 1\n- 2\n", false},
        {"not YAML", "version: [unclosed\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_feed(c.text, k_folder, ".tar").has_value(), c.valid);
    }
}

TEST(Feed, TheTextLimitIs65536Bytes) {
    // The "# " at the end opens a YAML comment, so the padding added below changes the length and
    // nothing else about the feed.
    const std::string base = feed("0.4.0", k_sha, "12", "a.tar") + "# ";
    const std::string exact = base + std::string(65536 - base.size(), 'x');
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_TRUE(parse_feed(exact, k_folder, ".tar"));
    EXPECT_FALSE(parse_feed(exact + "x", k_folder, ".tar"));
}

TEST(Feed, BrokenNotesLeaveOnlyTheNotesOut) {
    // A list is the wrong kind for notes, yet the entry must survive: an update stays on offer
    // even if its notes can't be shown.
    const auto entry = parse_feed(feed("0.4.0", k_sha, "12", "a.tar") + "notes: [1, 2]\n", k_folder, ".tar");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->notes);
}

TEST(ReleaseNotes, KeepTheirKeysInOrderAndCutEveryText) {
    Json highlights = Json::array();
    // Eight entries, with a blank title at index 1. Cutting to six first leaves five once the
    // blank one goes; dropping first would leave six, so the count checked below tells the two
    // orders apart.
    for (int i = 0; i < 8; ++i)
        highlights.push_back({{"icon", std::string(30, 'i')}, {"title", i == 1 ? "  " : std::string(90, 't')},
                              {"body", std::string(500, 'b')}});
    Json fixes = Json::array({" one ", "", 3, std::string(250, 'f')});
    // This makes sixteen entries. The first ten hold two bad ones, which leaves eight; dropping
    // before cutting would give ten.
    for (int i = 0; i < 12; ++i) fixes.push_back("fix");
    const Json value = {{"title", "  " + std::string(130, 'T') + " "},
                        {"date", "2026-12-20T10:00"},
                        {"summary", std::string(700, 's')},
                        {"highlights", highlights},
                        {"also", "not a list"},
                        {"fixes", fixes}};
    const auto notes = read_release_notes(value, "0.4.0");
    ASSERT_TRUE(notes);
    std::vector<std::string> keys;
    for (const auto& [k, v] : notes->items()) keys.push_back(k);
    // Sorted keys would put "also" first, so this also checks that the object keeps the order of
    // insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "date", "title", "summary", "highlights", "also", "fixes"}));
    // Trimming comes before cutting. The other way round, the two leading blanks would use up two
    // of the 120 places and 118 letters would remain.
    EXPECT_EQ((*notes)["title"], std::string(120, 'T'));
    EXPECT_EQ((*notes)["date"], "2026-12-20");
    EXPECT_EQ((*notes)["summary"].get<std::string>().size(), 600u);
    // The first six are taken, then the one with an empty title goes.
    ASSERT_EQ((*notes)["highlights"].size(), 5u);
    EXPECT_EQ((*notes)["highlights"][0],
              Json({{"icon", std::string(20, 'i')}, {"title", std::string(80, 't')}, {"body", std::string(400, 'b')}}));
    // A value of the wrong kind becomes an empty list rather than a missing key.
    EXPECT_EQ((*notes)["also"], Json::array());
    // Of the first ten: the empty text and the number go.
    ASSERT_EQ((*notes)["fixes"].size(), 8u);
    EXPECT_EQ((*notes)["fixes"][0], "one");
    EXPECT_EQ((*notes)["fixes"][1], std::string(200, 'f'));
}

TEST(ReleaseNotes, CountCharactersNotBytes) {
    std::string title;
    for (int i = 0; i < 130; ++i) title += "é";
    const auto notes = read_release_notes({{"title", title}}, "1.0.0");
    ASSERT_TRUE(notes);
    std::string want;
    // The letter takes two bytes in UTF-8, so the wanted title is 240 bytes long; a cut at 120
    // bytes would keep just 60 letters.
    for (int i = 0; i < 120; ++i) want += "é";
    EXPECT_EQ((*notes)["title"], want);
}

TEST(ReleaseNotes, NeedATitle) {
    EXPECT_FALSE(read_release_notes({{"summary", "x"}}, "1.0.0"));
    // The wide space U+3000 counts as blank just as the tab does, so nothing is left of this
    // title.
    EXPECT_FALSE(read_release_notes({{"title", " \u3000\t"}}, "1.0.0"));
    EXPECT_FALSE(read_release_notes(Json::array({"title"}), "1.0.0"));
    const auto notes = read_release_notes({{"title", "T"}, {"highlights", {{{"icon", "x"}, {"body", "b"}}}}}, "1.0.0");
    ASSERT_TRUE(notes);
    // A highlight without a title is left out, but the notes themselves stand.
    EXPECT_EQ((*notes)["highlights"], Json::array());
}

}  // namespace
