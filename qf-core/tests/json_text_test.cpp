#include "qf/json_text.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace qf {
namespace {

struct SurrogateCase {
    std::string input;
    std::string expected;
};

TEST(FixLoneSurrogates, ReplacesOnlyLoneHalves) {
    const SurrogateCase cases[] = {
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},
        {R"("\ud83d")", R"("\ufffd")"},
        {R"("\ude00")", R"("\ufffd")"},
        {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
        {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
        {R"("a\ud83dz\ud83d\ude00b")", R"("a\ufffdz\ud83d\ude00b")"},
        {R"("\\ud83d")", R"("\\ud83d")"},      // escaped backslash, then letters
        {R"("\\\ud83d")", R"("\\\ufffd")"},    // escaped backslash, then an escape
        {R"("\u12")", R"("\u12")"},            // too few digits: left to the parser
        {R"("\u0041")", R"("\u0041")"},
        {"ends in \\", "ends in \\"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const CompatText out = fix_lone_surrogates(c.input);
        EXPECT_EQ(out.view(), c.expected) << c.input;
        EXPECT_EQ(out.changed(), c.input != c.expected) << c.input;
    }
}

TEST(FixLoneSurrogates, CleanInputIsNotCopied) {
    const std::string input = R"({"a": "\ud83d\ude00 ok"})";
    const CompatText out = json_text_from_bytes(input);
    EXPECT_FALSE(out.changed());
    EXPECT_EQ(out.view().data(), input.data());
}

TEST(JsonTextFromBytes, InvalidUtf8BecomesReplacementCharacters) {
    const SurrogateCase cases[] = {
        {"a\xFF\xFE" "b", "a\uFFFD\uFFFDb"},
        {"\xE2\x82", "\uFFFD"},                 // truncated sequence: one replacement
        {"\xE2\x82" "A", "\uFFFDA"},            // the breaking byte is read again
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate: not UTF-8
        {"\xC0\xAF", "\uFFFD\uFFFD"},           // overlong
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF\\ud83d", "\uFFFD\\ufffd"},        // both steps
    };
    for (const auto& c : cases) EXPECT_EQ(json_text_from_bytes(c.input).view(), c.expected);
}

TEST(ParseJsonCompat, ReadsLenientlyAndStrictlyOtherwise) {
    auto pair = parse_json_compat(R"("\ud83d\u0041")");
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(pair->get<std::string>(), "\uFFFDA");

    auto bytes = parse_json_compat("[\"x\xFF\xFEy\"]");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ((*bytes)[0].get<std::string>(), "x\uFFFD\uFFFDy");

    auto spaced = parse_json_compat(" {\"b\": 1, \"a\": 2} \t\r\n");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->dump(), R"({"b":1,"a":2})");  // key order kept

    const char* refused[] = {
        "{} {}", "1 2", "[1,]", "{'a': 1}", "// c\n1", "\"\\u12\"", "\"a\\", "", "{\"a\":1} x",
        // Numbers beyond a double are refused as answers, never thrown.
        "[1e999]", "{\"a\": -1e400}",
    };
    for (const char* text : refused) EXPECT_FALSE(parse_json_compat(text)) << text;

    auto error = parse_json_compat("{\n  \"a\": ,\n}");
    ASSERT_FALSE(error);
    EXPECT_NE(error.error().find("line 2"), std::string::npos) << error.error();
    EXPECT_NE(error.error().find("column"), std::string::npos) << error.error();
}

TEST(ParseJsonCompat, RefusesNestingBeyondTheLimit) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(parse_json_compat(nested(k_max_json_depth, '[', ']')));
    EXPECT_FALSE(parse_json_compat(nested(k_max_json_depth + 1, '[', ']')));

    // Objects count the same; brackets inside strings don't count.
    std::string objects;
    for (std::size_t i = 0; i < k_max_json_depth + 1; ++i) objects += "{\"a\":";
    objects += "1" + std::string(k_max_json_depth + 1, '}');
    auto deep = parse_json_compat(objects);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("nesting"), std::string::npos);
    EXPECT_TRUE(parse_json_compat("[\"" + std::string(5000, '[') + "\"]"));
    EXPECT_TRUE(parse_json_compat("[\"\\\"" + std::string(5000, '{') + "\"]"));

    // Hostile depth fails fast instead of overflowing the stack.
    EXPECT_FALSE(parse_json_compat(std::string(1'000'000, '[')));
}

// The reading that checks, measures and parses in one pass must answer
// exactly what turning the text into valid JSON text and then parsing it
// strictly answers: the same value, or the same error.
TEST(ParseJsonCompat, AnswersWhatTheTwoStepReadingAnswers) {
    const std::string deep = std::string(k_max_json_depth + 1, '[') + std::string(k_max_json_depth + 1, ']');
    const std::vector<std::string> inputs = {
        R"({"a": "plain", "b": [1, 2.5, true, null]})",
        "[\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\"]",
        "[\"x\xFF\xFEy\"]",                    // invalid bytes inside a string
        "[\"\xC3\"]",                            // a cut-off sequence
        "[\"\xED\xA0\x80\"]",                    // an encoded surrogate
        "\xFF[1]",                               // invalid bytes outside strings
        R"(["\ud83d\ude00", "\u00e9"])",          // a pair and a plain escape
        R"(["\ud83d"])",                          // a lone high half
        R"(["\ude00x"])",                         // a lone low half
        R"(["\ud83d\u0041"])",                    // a high half before a non-half
        R"(["\\ud83d"])",                         // an escaped backslash, then letters
        R"(["a\"b\\", "\\\"[{"])",                // escaped quotes and brackets in strings
        R"(["\u12"])",                            // a short escape
        "[\"tail\\",                            // a backslash at the very end
        R"(\ud83d)",                              // an escape outside any string
        "[\"\\\xC3\xA9\"]",                      // a backslash before a multi-byte character
        deep,
        "[\"\xFF\"," + deep.substr(1),          // too deep after an invalid byte
        "{\n  \"a\": ,\n}",
        "[1e999]",
        "",
        "[1] [2]",
    };
    // Long strings are decoded apart from the parser: they must read, and be
    // refused, exactly as the parser reads them, as values and as keys.
    const std::string letters(300, 'x');
    std::vector<std::string> long_inputs = {
        "[\"" + letters + "\"]",
        "{\"args\":[\"" + letters + "\", \"short\", \"" + letters + "y\"],\"sizes\":[]}",
        "{\"" + letters + "\": 1, \"b\": \"" + letters + "\"}",
        "{\"a\": \"" + letters + "\", \"a\": \"" + letters + "z\"}",  // the later duplicate wins
        "[\"" + letters + R"(\" \\ \/ \b \f \n \r \t \u0000 \u00e9 \u20ac \ud83d\ude00 \u007f")" + "]",
        "[\"" + letters + "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\x7F\"]",
        "[\"" + letters + "\x01\"]",                 // a control character
        "[\"" + letters + "\t\"]",                   // a raw tab
        "[\"" + letters + "\n\"]",                   // a raw line break
        "[\"" + letters + R"(\x")" + "]",              // an escape JSON doesn't know
        "[\"" + letters + R"(\u12g4")" + "]",          // a broken \u escape
        "[\"" + letters + R"(\U00e9")" + "]",          // a capital U
        "[\"" + letters + R"(\ud83d")" + "]",          // a lone high half, fixed first
        "[\"" + letters + R"(\ude00")" + "]",          // a lone low half, fixed first
        "[\"" + letters + "\xFF\"]",                 // an invalid byte, fixed first
        "[\"" + letters,                              // never closed
        "[\"" + letters + "\"",                       // the array never closed
        "[\"" + letters + "\"] x",                    // something after the value
        "[\"" + letters + "\", 1e999]",               // a number beyond a double after it
        "[tru, \"" + letters + "\"]",                 // broken before it
        "\"" + letters + "\"",                        // the whole text one string
        "[\"" + letters + "\\\\\"]",                // a string ending in an escaped backslash
        "[\"" + std::string(255, 'x') + "\", \"" + std::string(256, 'y') + "\"]",  // around the length
        // Every kind of value around long strings, nested, with a repeated key.
        "{\"n\": -1, \"u\": 18446744073709551615, \"f\": 1.5, \"e\": 1e2, \"t\": true, \"z\": null, \"o\": {\"k\": \"" +
            letters + "\", \"a\": [1, {\"b\": \"" + letters + "\"}, [], {}], \"k\": 2}, \"" + letters + "\": [\"" + letters +
            "\"], \"n\": [\"" + letters + "\"]}",
    };
    // A character that needs a closer look at every place of an eight-byte
    // block, inside a long string.
    for (std::size_t at = 0; at < 9; ++at) {
        for (const std::string special : {"\\\"", "\\n", "\x01", "\xC3\xA9", "\\u00e9", "\"", "\x7F"}) {
            long_inputs.push_back("[\"" + letters + std::string(at, 'y') + special + letters + "\"]");
        }
    }
    std::vector<std::string> all = inputs;
    all.insert(all.end(), long_inputs.begin(), long_inputs.end());
    for (const auto& input : all) {
        const CompatText text = json_text_from_bytes(input);
        const auto expected = parse_json_strict(text.view());
        const auto got = parse_json_compat(input);
        ASSERT_EQ(got.has_value(), expected.has_value()) << input;
        if (got) EXPECT_EQ(*got, *expected) << input;
        else EXPECT_EQ(got.error(), expected.error()) << input;
    }
}

TEST(ReadJsonObject, AnswersOneErrorTextPerKindOfFailure) {
    test::TempDir dir;
    test::write_text(dir / "ok.json", R"({"z": 1, "a": {"b": "\udead"}})");
    test::write_text(dir / "array.json", "[1, 2]");
    test::write_text(dir / "empty.json", "");

    auto ok = read_json_object(dir / "ok.json");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->dump(), "{\"z\":1,\"a\":{\"b\":\"\xEF\xBF\xBD\"}}");

    EXPECT_EQ(read_json_object(dir / "array.json").error(), "not an object");
    EXPECT_EQ(read_json_object(dir / "missing.json").error(), "No such file or directory");
    auto empty = read_json_object(dir / "empty.json");
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("parse error"), std::string::npos) << empty.error();
}

TEST(MergeJson, MergesObjectsDeeplyAndLetsOtherValuesReplace) {
    struct Case {
        const char* target;
        const char* patch;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"a":{"b":1,"c":2},"d":1})", R"({"a":{"b":3},"e":4})", R"({"a":{"b":3,"c":2},"d":1,"e":4})"},
        {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
        {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
        {R"({"a":1})", "5", "5"},
        {"5", R"({"a":1})", R"({"a":1})"},
        {R"({"a":1})", "null", "null"},
        {R"({"a":{"x":1}})", R"({"a":"text"})", R"({"a":"text"})"},
        {R"({"a":"text"})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
        {R"({"b":1,"a":2})", R"({"c":3,"b":4})", R"({"b":4,"a":2,"c":3})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(merge_json(Json::parse(c.target), Json::parse(c.patch)).dump(), c.expected)
            << c.target << " + " << c.patch;
    }
}

}  // namespace
}  // namespace qf
