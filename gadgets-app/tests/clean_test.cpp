/*
 * Checks the text cleaning functions against fixed tables of input and exact expected output. The
 * first tests cover turning a JSON value into text and cutting it to a number of characters; the
 * later ones cover single lines, longer texts, names, links and file names. The tests share no
 * state, so their order does not matter. The texts are UTF-8, so a limit in characters and a size
 * in bytes can differ.
 */
#include <gadgets/clean.hpp>

#include <gtest/gtest.h>

namespace {

using gadgets::clean_line;
using gadgets::clean_link;
using gadgets::clean_text;
using qf::Json;

// Booleans, null, arrays and objects give an empty string, so a stray true does not turn into the
// word "true".
TEST(ValueText, StringsAndNumbersOnly) {
    EXPECT_EQ(gadgets::value_text("a b"), "a b");
    EXPECT_EQ(gadgets::value_text(12), "12");
    EXPECT_EQ(gadgets::value_text(-3), "-3");
    EXPECT_EQ(gadgets::value_text(2.5), "2.5");
    for (const Json& v : {Json(true), Json(false), Json(nullptr), Json::array(), Json::object()})
        EXPECT_EQ(gadgets::value_text(v), "") << v.dump();
}

TEST(CutToChars, CountsCharactersNotBytes) {
    // Each of these characters takes 4 bytes in UTF-8, so a limit of 3 keeps 12 bytes.
    EXPECT_EQ(gadgets::cut_to_chars("\U0001F600\U0001F600\U0001F600 more", 3), "\U0001F600\U0001F600\U0001F600");
    // Cutting at 5 leaves "abcd " and the trailing space then goes as well. Trailing no-break and
    // wide spaces also go from a text under its limit, while leading spaces stay.
    EXPECT_EQ(gadgets::cut_to_chars("abcd efg", 5), "abcd");
    EXPECT_EQ(gadgets::cut_to_chars("  ab\u00A0\u3000", 10), "  ab");
    EXPECT_EQ(gadgets::cut_to_chars("\u00e9t\u00e9", 2), "\u00e9t");
}

// White space and line separators, U+0085 and U+2028 among them, become a space and runs shrink to
// one. Other control characters, direction marks and U+FEFF vanish without leaving a gap.
TEST(CleanLine, OneLineOfSingleSpaces) {
    const struct {
        Json in;
        std::size_t n;
        const char* want;
    } cases[] = {
        {"two\t\n  words", 100, "two words"},
        {12, 100, "12"},
        {nullptr, 100, ""},
        {"  a\u00A0\u2028b  ", 100, "a b"},
        {"ab\u202Ecd", 100, "abcd"},
        {"x\u0085y\u2029z", 100, "x y z"},
        {"a\u0001b\u007Fc\u009Fd\uFEFFe\u2066f", 100, "abcdef"},
        {"abcdefgh", 5, "abcde"},
        {"abcd efgh", 5, "abcd"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_line(c.in, c.n), c.want) << c.in.dump();
}

TEST(CleanText, KeepsLineBreaksAndInnerSpacing) {
    // A "\r\n" becomes "\n", a lone "\r" is dropped and joins its neighbours, and a tab becomes
    // one space. Blank lines go at both ends but stay between paragraphs.
    EXPECT_EQ(clean_text("\n\r\nFirst  para\r\n\r\nsecond\rline\tend   x\u2028\n\n", 1000),
              "First  para\n\nsecondline end   x");
    EXPECT_EQ(clean_text("a\u202Ab\u2069c\uFEFF\u202F", 1000), "abc");
    EXPECT_EQ(clean_text("keep\u00A0nbsp", 1000), "keep\u00A0nbsp");
    // The first 4 characters are "abc\n"; the line break now ends the text, so it is trimmed.
    EXPECT_EQ(clean_text("abc\n def", 4), "abc");
    EXPECT_EQ(clean_text(Json::array({1}), 10), "");
}

TEST(NameOrDefault, EmptyNamesBecomeNewGadget) {
    for (const Json& v : {Json(" \t "), Json(""), Json(nullptr), Json(true)})
        EXPECT_EQ(gadgets::name_or_default(v), "New gadget") << v.dump();
    // Zero is a number and so a usable name, not an empty value.
    EXPECT_EQ(gadgets::name_or_default(0), "0");
    EXPECT_EQ(gadgets::name_or_default(std::string(130, 'x')), std::string(120, 'x'));
}

TEST(CleanLink, AcceptedLinksAsTheParserWritesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com/parts?id=3", "https://example.com/parts?id=3"},
        {"HTTPS://Shop.Example.COM", "https://shop.example.com/"},
        {"\u00A0https://b\u00FCcher.de/x\u3000", "https://xn--bcher-kva.de/x"},
        {"https://example.com:8443/x#frag", "https://example.com:8443/x#frag"},
    };
    for (auto [in, want] : cases) {
        auto got = clean_link(in);
        // Stops the test here, because reading *got without a link in it would be undefined.
        ASSERT_TRUE(got) << in;
        EXPECT_EQ(*got, want) << in;
    }
}

TEST(CleanLink, RefusedLinks) {
    // The prefix is 20 characters long, so this link has 2001, one over the longest accepted
    // length of 2000.
    const std::string long_link = "https://example.com/" + std::string(2001 - 20, 'a');
    ASSERT_EQ(long_link.size(), 2001u);
    const std::string longest = "https://example.com/" + std::string(2000 - 20, 'a');
    EXPECT_TRUE(clean_link(longest));
    // The scheme is refused in upper, lower and mixed case. The host written as one large number
    // is the IPv4 address of the row above it in decimal form, so a check for dots alone would
    // miss it.
    const std::string refused[] = {
        "",
        "   ",
        "https://exa mple.com/",
        "  https://www.example.co.uk/a b  ",
        long_link,
        "http://example.com/",
        "HTTP://example.com/",
        "hTtP://example.com/",
        "https://localhost/",
        "https://printer.local/",
        "https://box.LOCALHOST/",
        "https://192.168.1.20/",
        "https://3232235796/",
        "https://[::1]/",
        "https://a..example.com/",
        "https://example.com./",
        "https://.example.com/",
        "https://user@example.com/",
        "https://user:pw@example.com/",
        "https://:pw@example.com/",
        "ftp://example.com/",
        "exa<mple.com",
        "https://example.com:99999/",
    };
    for (const auto& in : refused) EXPECT_FALSE(clean_link(in)) << in;
}

TEST(SafeFileName, NamesFitForFolders) {
    // Characters unfit for a file name become spaces, control characters too, unlike in
    // clean_line. In the last row the cut at 60 leaves 59 letters and a space, and the space is
    // trimmed.
    const std::pair<std::string, std::string> cases[] = {
        {"Desk: fan/lamp.", "Desk fan lamp"},
        {" . . .. ", "New gadget"},
        {"", "New gadget"},
        {std::string(70, 'a'), std::string(60, 'a')},
        {"a*b?c\"d<e>f|g\\h\u0007i", "a b c d e f g h i"},
        {"..hidden name..", "hidden name"},
        {"\u00C9clair  \u65E5\u672C", "\u00C9clair \u65E5\u672C"},
        {std::string(59, 'a') + " .b", std::string(59, 'a')},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(gadgets::safe_file_name(in), want) << in;
}

}  // namespace
