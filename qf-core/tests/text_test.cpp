#include "qf/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

constexpr std::string_view k_fffd = "\xEF\xBF\xBD";

std::string replaced(int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += k_fffd;
    return out;
}

TEST(Utf8, EachMaximalInvalidSubpartIsOneReplacement) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + replaced(1) + "b"},
        {"\xE2\x82", replaced(1)},                  // cut short: one subpart
        {"\xE2\x82" "A", replaced(1) + "A"},        // the breaking byte is read again
        {"\xF0\x9F\x98", replaced(1)},
        {"\xC0\xAF", replaced(2)},                  // overlong lead, then a stray continuation
        {"\xE0\x80\x80", replaced(3)},              // overlong three-byte form
        {"\xED\xA0\x80", replaced(3)},              // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", replaced(4)},          // beyond U+10FFFF
        {"\x80\x80", replaced(2)},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qf::valid_utf8_text(c.bytes), c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(qf::is_valid_utf8(c.bytes), c.bytes == c.text) << testing::PrintToString(c.bytes);
        // Decoding to characters and back gives the same replaced text.
        EXPECT_EQ(qf::code_points_to_utf8(qf::utf8_to_code_points(c.bytes)), c.text)
            << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, ReadsCharactersAndWritesOnlyScalarValues) {
    const std::string text = "A\xC3\xA9\xF0\x9F\x98\x80\xFF";
    std::size_t i = 0;
    EXPECT_EQ(qf::next_code_point(text, i), U'A');
    EXPECT_EQ(qf::next_code_point(text, i), U'\u00E9');
    EXPECT_EQ(qf::next_code_point(text, i), U'\U0001F600');
    EXPECT_EQ(qf::next_code_point(text, i), qf::k_replacement_char);
    EXPECT_EQ(i, text.size());

    std::string out;
    qf::append_utf8(out, 0xD800);
    qf::append_utf8(out, 0x110000);
    EXPECT_EQ(out, replaced(2));
}

TEST(Utf8, PrefixesEndOnCharacterBoundaries) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1, 2, 3 and 4 bytes
    const std::pair<std::size_t, std::size_t> by_bytes[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& [max, size] : by_bytes) EXPECT_EQ(qf::utf8_prefix(text, max).size(), size) << max;
    EXPECT_EQ(qf::first_code_points(text, 2), "a\xC3\xA9");
    EXPECT_EQ(qf::first_code_points(text, 9), text);
    EXPECT_EQ(qf::first_code_points("\xE2\x82z", 1), "\xE2\x82") << "a broken part is one character";
}

TEST(WhiteSpace, TrimsTheUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80", "x"},      // no-break, em and ideographic spaces
        {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},      // next line, line and paragraph separators
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // zero-width space and BOM are not white
        {"\xE2\x80 x", "\xE2\x80 x"},                     // a broken sequence stops the trim
        {"x \xE2\x80", "x \xE2\x80"},
        {" \xA0", "\xA0"},                                // a lone continuation byte is no space
        {"", ""},
        {"\xE2\x80\x83", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(qf::trim_white(in), want) << testing::PrintToString(in);
    EXPECT_EQ(qf::trim_white_start("\xE2\x80\x83 a \xE2\x80\x83"), "a \xE2\x80\x83");
    EXPECT_EQ(qf::trim_ascii_space(" \t bytes=0-1 \xC2\xA0"), "bytes=0-1 \xC2\xA0");
}

TEST(LetterCase, FullUnicodeAndAsciiOnlyLowering) {
    EXPECT_EQ(qf::lower_text("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
    EXPECT_EQ(qf::lower_text("\xC4\xB0stanbul"), "i\xCC\x87stanbul");                 // whatever the locale
    EXPECT_EQ(qf::lower_text("MiXeD \xC3\x89"), "mixed \xC3\xA9");
    EXPECT_EQ(qf::ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
    EXPECT_TRUE(qf::equals_ascii_nocase("%2E", "%2e"));
    EXPECT_FALSE(qf::equals_ascii_nocase("ab", "abc"));
    EXPECT_TRUE(qf::starts_with_ascii_nocase("HTTPS://x", "https://"));
    EXPECT_FALSE(qf::starts_with_ascii_nocase("http", "https://"));
}

TEST(PercentAndForm, DecodesEncodesAndReadsFormPairs) {
    EXPECT_EQ(qf::percent_decode("%41%zz%4+%c3%a9"), "A%zz%4+\xC3\xA9");
    EXPECT_EQ(qf::percent_decode("%"), "%");
    EXPECT_EQ(qf::percent_decode_exact("a%2Fb%00"), std::string("a/b\0", 4));
    for (const char* broken : {"%", "%4", "a%zz", "%4g"}) EXPECT_EQ(qf::percent_decode_exact(broken), std::nullopt) << broken;
    EXPECT_EQ(qf::percent_encode_component("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
    EXPECT_EQ(qf::percent_encode("/home/a b/c.jpg", "/"), "/home/a%20b/c.jpg");

    const qf::FormPairs pairs = qf::parse_form_pairs("a=1&&b=%20x+y&c&d==e&%FF=");
    const qf::FormPairs want = {{"a", "1"}, {"b", " x y"}, {"c", ""}, {"d", "=e"}, {std::string(k_fffd), ""}};
    EXPECT_EQ(pairs, want);
    EXPECT_EQ(qf::serialize_form_pairs({{"a b", "c&d"}, {"\xC3\xA9", "~*"}}), "a+b=c%26d&%C3%A9=%7E*");
    EXPECT_EQ(qf::serialize_form_pairs({}), "");
}

TEST(NumbersFromText, UnsignedWholeNumbers) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"+12", 12},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(qf::read_unsigned(text), want) << text;
}

}  // namespace
