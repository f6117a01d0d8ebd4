/*
 * Checks how a page's message body is split into JSON arguments and binary blobs, and how a single
 * argument is read as a number, a text or a flag. The decoding tests build bodies with
 * request_body and pass them to decode_message: one table has to be refused with the same sentence
 * throughout, the other has to give exact values and blobs. The reader tests skip decoding and
 * fill qf::Args by hand, so a failure there points at the readers alone.
 */
#include "qf/args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "page_request.hpp"
#include "qf/app_info.hpp"

namespace {

using qf::Json;

using qf::test::request_body;

// Builds the string byte by byte so that zero bytes survive; a plain literal turned into a string
// would end at the first one.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

TEST(DecodeMessage, RefusesEveryBadBodyWithOneSentence) {
    // Built from the current identity, so the test holds whichever name is installed.
    const std::string refusal = qf::app_info().name + " couldn't read that message.";
    struct Case {
        const char* what;
        std::string body;
    };
    // The third argument of request_body claims a length other than the real one: {"args":[]} has
    // 11 bytes, so 12 is just past the end. In the overflow case 1 + 18446744073709551615 wraps to
    // 0 in 64 bits, so a plain sum of the sizes would seem to fit into the 2 bytes present. Sizes
    // must be written as whole numbers: even 2.0 is refused.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"3 bytes", bytes({2, 0, 0})},
        {"length past the end", request_body("{\"args\":[]}", "", 12)},
        {"huge length", request_body("{\"args\":[]}", "", 0xffffffffu)},
        {"not JSON", request_body("{args:[]}")},
        {"trailing garbage", request_body("{\"args\":[]} x")},
        {"array", request_body("[1]")},
        {"number", request_body("3")},
        {"null", request_body("null")},
        {"no args", request_body("{\"sizes\":[]}")},
        {"args not an array", request_body("{\"args\":{}}")},
        {"size with a fraction", request_body("{\"args\":[],\"sizes\":[2.0]}", "ab")},
        {"size with an exponent", request_body("{\"args\":[],\"sizes\":[1e0]}", "a")},
        {"negative size", request_body("{\"args\":[],\"sizes\":[-1]}", "a")},
        {"text size", request_body("{\"args\":[],\"sizes\":[\"1\"]}", "a")},
        {"blob short by one", request_body("{\"args\":[{\"$bytes\":0}],\"sizes\":[3]}", bytes({1, 2}))},
        {"second blob short", request_body("{\"args\":[],\"sizes\":[1,2]}", "ab")},
        {"sizes that overflow", request_body("{\"args\":[],\"sizes\":[1,18446744073709551615]}", "ab")},
        {"number too large", request_body("{\"args\":[1e999]}")},
        {"too deep", request_body("{\"args\":" + std::string(600, '[') + std::string(600, ']') + "}")},
    };
    for (const auto& c : cases) {
        auto r = qf::decode_message(c.body);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), refusal) << c.what;
    }
}

TEST(DecodeMessage, ReadsValuesAndBlobs) {
    struct Case {
        const char* what;
        std::string body;
        Json values;
        std::vector<std::string> blobs;
    };
    // Missing sizes, or sizes that aren't an array, mean no blobs, while a bad entry inside the
    // array is refused in the test above. Sizes 2, 0, 1 over "abcTAIL" cut out "ab", "" and "c"
    // and leave "TAIL" unused. The "$bytes" markers stay in the values as they came.
    const std::vector<Case> cases = {
        {"no blobs", request_body("{\"args\":[1,true],\"sizes\":[]}"), Json::array({1, true}), {}},
        {"no sizes", request_body("{\"args\":[]}"), Json::array(), {}},
        {"sizes not an array", request_body("{\"args\":[],\"sizes\":3}"), Json::array(), {}},
        {"one blob", request_body("{\"args\":[{\"$bytes\":0}],\"sizes\":[3]}", bytes({1, 2, 3})),
         Json::array({Json{{"$bytes", 0}}}), {bytes({1, 2, 3})}},
        {"blobs back to back, extra bytes ignored",
         request_body("{\"args\":[\"x\",{\"a\":[{\"$bytes\":1}]}],\"sizes\":[2,0,1]}", "abcTAIL"),
         Json::array({"x", Json{{"a", Json::array({Json{{"$bytes", 1}}})}}}), {"ab", "", "c"}},
        {"blob bytes are not UTF-8", request_body("{\"args\":[],\"sizes\":[2]}", bytes({0xff, 0x00})), Json::array(),
         {bytes({0xff, 0x00})}},
        {"other keys ignored", request_body("{\"x\":1,\"args\":[null]}"), Json::array({nullptr}), {}},
        {"bad UTF-8 in JSON becomes U+FFFD", request_body("{\"args\":[\"a\xff\"]}"), Json::array({"a\xef\xbf\xbd"}), {}},
        {"lone surrogate escape", request_body("{\"args\":[\"\\ud800\"]}"), Json::array({"\xef\xbf\xbd"}), {}},
    };
    for (const auto& c : cases) {
        auto r = qf::decode_message(c.body);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(Json(r->values), c.values) << c.what;
        // The pointer must be set even when the message carries no blobs, since it is dereferenced
        // next.
        ASSERT_TRUE(r->blobs) << c.what;
        std::vector<std::string> blobs;
        for (const auto& blob : *r->blobs) blobs.emplace_back(blob.begin(), blob.end());
        EXPECT_EQ(blobs, c.blobs) << c.what;
    }
}

TEST(DecodeMessage, CopiesShareTheBlobs) {
    auto r = qf::decode_message(request_body("{\"args\":[],\"sizes\":[4]}", "abcd"));
    ASSERT_TRUE(r);
    qf::Args copy = *r;
    // Equal pointers show that copying Args shares the blob bytes and doesn't duplicate them.
    EXPECT_EQ(copy.blobs.get(), r->blobs.get());
}

TEST(ArgsFromValue, SpreadsArraysOnly) {
    // Null gives no arguments, an array gives one per element, and any other value becomes a
    // single argument.
    EXPECT_TRUE(qf::args_from_value(nullptr).values.empty());
    EXPECT_EQ(qf::args_from_value(Json::array({1, 2})).values.size(), 2u);
    auto one = qf::args_from_value(Json{{"a", 1}});
    ASSERT_EQ(one.values.size(), 1u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(one.values[0], (Json{{"a", 1}}));
    EXPECT_TRUE(one.blobs && one.blobs->empty());
}

TEST(ArgReaders, NumberTextAndFlag) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;  // "missing" is tested through index 1 of a one-value Args
        std::optional<double> number;
        std::string text;
        bool flag;
    };
    // Flags are false for null, false, 0 and empty text only, so the text "0" and an empty array
    // are true. As numbers, texts may have blanks around them, Unicode ones included. Too small
    // becomes 0: "1000e-330" is 1e-327, below the smallest double. Too large gives nothing:
    // "-0.001e312" is -1e309. Infinity prints as "null" because JSON has no form for it, yet
    // counts as true. The em space literal is split before the 7, which would otherwise be read as
    // part of the hex escape.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt, "", false},
        {true, std::nullopt, "true", true},
        {false, std::nullopt, "false", false},
        {3, 3.0, "3", true},
        {0, 0.0, "0", false},
        {-2.5, -2.5, "-2.5", true},
        {Json(inf), std::nullopt, "null", true},
        {" 12.5\t", 12.5, " 12.5\t", true},
        {"\xe2\x80\x83" "7\xc2\xa0", 7.0, "\xe2\x80\x83" "7\xc2\xa0", true},  // em space, no-break space
        {"+1e3", 1000.0, "+1e3", true},
        {".5", 0.5, ".5", true},
        {"5.", 5.0, "5.", true},
        {"1e-400", 0.0, "1e-400", true},
        {"abc", std::nullopt, "abc", true},
        {"inf", std::nullopt, "inf", true},
        {"Infinity", std::nullopt, "Infinity", true},
        {"NaN", std::nullopt, "NaN", true},
        {"1e400", std::nullopt, "1e400", true},
        {"-0.001e312", std::nullopt, "-0.001e312", true},
        {"1000e-330", 0.0, "1000e-330", true},
        {"0x10", std::nullopt, "0x10", true},
        {"1e", std::nullopt, "1e", true},
        {".", std::nullopt, ".", true},
        {"+-1", std::nullopt, "+-1", true},
        {"1 2", std::nullopt, "1 2", true},
        {"0", 0.0, "0", true},
        {"", std::nullopt, "", false},
        {Json::array(), std::nullopt, "[]", true},
        {Json::object(), std::nullopt, "{}", true},
        {Json{{"a", Json::array({1, "b"})}}, std::nullopt, "{\"a\":[1,\"b\"]}", true},
    };
    for (const auto& c : cases) {
        qf::Args args;
        args.values.push_back(c.value);
        EXPECT_EQ(qf::arg_number(args, 0), c.number) << c.value.dump();
        EXPECT_EQ(qf::arg_text(args, 0), c.text) << c.value.dump();
        EXPECT_EQ(qf::arg_flag(args, 0), c.flag) << c.value.dump();
    }

    // An index past the end reads like null: no number, empty text, false.
    qf::Args none;
    EXPECT_EQ(qf::arg_number(none, 0), std::nullopt);
    EXPECT_EQ(qf::arg_text(none, 3), "");
    EXPECT_FALSE(qf::arg_flag(none, 1));
}

}  // namespace
