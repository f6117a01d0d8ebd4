// The texts put into pages and the table of evaluations waiting for their
// page's answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qf/app/window_pages.hpp"

namespace qf::app {
namespace {

// Two things are tested here with no real window open: functions that build script text, mostly
// compared with exact strings so that spacing, key order and escaping all count, and PendingEvals,
// which keeps a callback under an id and a window label. An evaluation gets its id, is added with
// its callback, and leaves the table through an answer, a failure, its window going or being
// forgotten. Answers records what a callback receives, so a test can count deliveries as well as
// read them.
TEST(PageTexts, BootRecordKeepsItsKeyOrderAndEscapesTheLabel) {
    EXPECT_EQ(boot_record("main", false), R"({"platform":"win32","window":"main","selftest":false})");
    EXPECT_EQ(boot_record("print-1", true), R"({"platform":"win32","window":"print-1","selftest":true})");
    // The input holds a real quote and a real line break; in the raw string expected they are
    // two-character escapes. The label therefore stays inside its JSON string and its "});" closes
    // nothing.
    EXPECT_EQ(boot_record("a\"});alert(1);//\n", false),
              R"({"platform":"win32","window":"a\"});alert(1);//\n","selftest":false})");
}

TEST(PageTexts, StringLiteralsSurviveHostileAndBrokenText) {
    EXPECT_EQ(js_string("plain"), "\"plain\"");
    EXPECT_EQ(js_string("a\"b\\c\n\t\x01"), R"("a\"b\\c\n\t\u0001")");
    // Bytes that are not UTF-8 become U+FFFD instead of breaking the script.
    EXPECT_EQ(js_string("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
}

TEST(PageTexts, FirstScriptOrderAndWrapping) {
    PageScripts parts;
    // The shim leaves two functions open. The "})();" after the preload closes the inner one and
    // the SHIM call, and the "})(" at the very end closes the outer one and passes it the boot
    // record, so the scripts between run where boot is in scope.
    parts.shim = "(function (boot) {SHIM(function () {";
    parts.preload = "BRIDGE";
    // A try block around each script means one that throws is logged under its name and the next
    // still runs. The third name has a quote and a backslash because names are written into the
    // script as escaped literals.
    parts.scripts = {{"window", "W"}, {"qf-updates", "U"}, {"sel\"f\\test", "S"}};
    const std::string text = first_page_script(parts, boot_record("main", true));
    const std::string want =
        "(function (boot) {SHIM(function () {BRIDGE\n})();\n"
        "try {\n(function () {\nW\n})();\n} catch (err) {\nconsole.error(\"window\", err);\n}\n"
        "try {\n(function () {\nU\n})();\n} catch (err) {\nconsole.error(\"qf-updates\", err);\n}\n"
        "try {\n(function () {\nS\n})();\n} catch (err) {\nconsole.error(\"sel\\\"f\\\\test\", err);\n}\n"
        "})({\"platform\":\"win32\",\"window\":\"main\",\"selftest\":true});\n";
    EXPECT_EQ(text, want);
}

TEST(PageTexts, EventScripts) {
    struct Case {
        const char* what;
        std::string channel;
        Json args;
        std::string want;
    };
    // Arguments are encoded twice: first as JSON text, then as a string literal holding that text.
    // A line break becomes \n in the JSON and \\n in the literal; a quote becomes \" and then
    // \\\".
    const Case cases[] = {
        {"no arguments", "app:note", Json::array(), R"(__qf.deliver("app:note","[]"))"},
        {"null counts as none", "x", Json(), R"(__qf.deliver("x","[]"))"},
        {"keys keep their order", "gadgets:changed", Json::array({Json{{"z", 1}, {"a", "b"}}, 2}),
         R"(__qf.deliver("gadgets:changed","[{\"z\":1,\"a\":\"b\"},2]"))"},
        {"quotes and line breaks", "c\"h", Json::array({"</script>\n\"'"}),
         R"(__qf.deliver("c\"h","[\"</script>\\n\\\"'\"]"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(event_script(c.channel, c.args), c.want);
    }
    EXPECT_EQ(play_script(7), "__qf.play(7)");
}

TEST(PageTexts, AnswerWrapperClosesAfterALineComment) {
    // The closing bracket must stand on a new line, or the trailing "// sum" would swallow it and
    // the script wouldn't parse.
    const std::string text = answer_wrapper("1 + 1 // sum", 42);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(text.rfind("(async () => (1 + 1 // sum\n))()", 0), 0u) << text;
    // Every answer names the same id; a value that can't be carried is a failure.
    std::size_t count = 0;
    for (std::size_t at = text.find("__qf.answer(42, "); at != std::string::npos;
         at = text.find("__qf.answer(42, ", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
    // JSON has no undefined, and JSON.stringify(undefined) gives no text, so such a result is sent
    // as null.
    EXPECT_NE(text.find("v === undefined ? null : v"), std::string::npos);
    EXPECT_NE(text.find("JSON.stringify(v)"), std::string::npos);
    // The doubled backslash leaves \n as two characters in the script, so the line break is made
    // when the page runs it.
    EXPECT_NE(text.find("e.name + ': ' + e.message + '\\n' + e.stack"), std::string::npos);
}

TEST(PageTexts, TitleBarScriptHeight) {
    struct Case {
        double height;
        const char* tail;
    };
    // The height is rounded and kept within an unsigned 32-bit number: 40.5 gives 41, -3 gives 0,
    // and 1e12 stops at 4294967295.
    const Case cases[] = {{52, ")(52);"}, {40.5, ")(41);"}, {-3, ")(0);"}, {1e12, ")(4294967295);"}};
    for (const auto& c : cases) {
        const std::string text = titlebar_buttons_script(c.height);
        EXPECT_EQ(text.front(), '(');
        EXPECT_TRUE(text.ends_with(std::string("}") + c.tail)) << text.substr(text.size() - 30);
    }
}

TEST(PageTexts, FirstCharsCountsScalarValues) {
    EXPECT_EQ(first_chars("abc", 2), "ab");
    // The three characters kept take 2, 3 and 4 bytes, so a limit of 3 keeps 9 bytes and drops the
    // "z". Counting bytes would cut the second character apart.
    EXPECT_EQ(first_chars("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(first_chars("ab", 200), "ab");
    EXPECT_EQ(first_chars(std::string(300, 'x'), 200).size(), 200u);
    EXPECT_EQ(first_chars("\xE2\x82", 5), "\xE2\x82");  // cut short: no read past the end
}

struct Answers {
    std::vector<Result<Json>> got;
    // The callback points at this object, which must stay where it is for as long as the table may
    // still call it.
    PendingEvals::Deliver deliver() {
        return [this](Result<Json> r) { got.push_back(std::move(r)); };
    }
};

TEST(PendingEvals, IdsAreFreshAndEachAnswerReachesItsOwnWaiter) {
    PendingEvals evals;
    const auto a = evals.next_id();
    const auto b = evals.next_id();
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    Answers first, second;
    evals.add(a, "main", first.deliver());
    evals.add(b, "main", second.deliver());
    // The later id is answered first, so a table that served its waiters in order of arrival would
    // fail here.
    EXPECT_TRUE(evals.settle("main", b, true, Json{{"n", 2}}));
    // A null value sent with ok true is still a success, and reaches the waiter as null.
    EXPECT_TRUE(evals.settle("main", a, true, Json()));
    ASSERT_EQ(first.got.size(), 1u);
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(first.got[0].value(), Json());
    EXPECT_EQ(second.got[0].value(), (Json{{"n", 2}}));
    EXPECT_EQ(evals.size(), 0u);
}

TEST(PendingEvals, OnlyOkTrueIsAValue) {
    struct Case {
        // Kept as Json because the flag can arrive as any JSON type, and a number or a text must
        // not pass for true.
        Json ok;
        Json value;
        std::optional<std::string> error;  // none: the value
    };
    // When ok isn't the boolean true, a text value becomes the error and any other value gives "it
    // failed". So 1 with 5 fails with the fixed words, while the text "true" with "v" fails with
    // "v".
    const Case cases[] = {
        {true, 5, std::nullopt},
        {false, "TypeError: x is undefined\nat y", "TypeError: x is undefined\nat y"},
        {false, 3, "it failed"},
        {1, 5, "it failed"},
        {"true", "v", "v"},
        {Json(), Json(), "it failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ok.dump() + " " + c.value.dump());
        PendingEvals evals;
        Answers answers;
        evals.add(1, "main", answers.deliver());
        // True here means that a waiter was found, not that the evaluation succeeded; the failing
        // rows return it too.
        ASSERT_TRUE(evals.settle("main", 1, c.ok, c.value));
        ASSERT_EQ(answers.got.size(), 1u);
        if (c.error) {
            ASSERT_FALSE(answers.got[0]);
            EXPECT_EQ(answers.got[0].error(), *c.error);
        } else {
            ASSERT_TRUE(answers.got[0]);
            EXPECT_EQ(*answers.got[0], c.value);
        }
    }
}

TEST(PendingEvals, LateRepeatedForeignAndUnknownAnswersAreIgnored) {
    PendingEvals evals;
    Answers answers;
    evals.add(5, "print-1", answers.deliver());
    // The label must match as well as the id. A refused answer leaves the entry in place, which is
    // why the right window can still settle id 5 below.
    EXPECT_FALSE(evals.settle("main", 5, true, "from another window"));
    EXPECT_FALSE(evals.settle("print-1", 6, true, "unknown id"));
    EXPECT_TRUE(evals.settle("print-1", 5, true, "first"));
    EXPECT_FALSE(evals.settle("print-1", 5, true, "again"));
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(*answers.got[0], "first");

    // A waiter that gave up hears nothing later.
    Answers gone;
    evals.add(7, "main", gone.deliver());
    evals.forget(7);
    EXPECT_FALSE(evals.settle("main", 7, true, 1));
    EXPECT_TRUE(gone.got.empty());

    // The same id added again replaces the entry; the old waiter hears nothing.
    Answers old_waiter, new_waiter;
    evals.add(8, "main", old_waiter.deliver());
    evals.add(8, "main", new_waiter.deliver());
    EXPECT_TRUE(evals.settle("main", 8, true, 1));
    EXPECT_TRUE(old_waiter.got.empty());
    EXPECT_EQ(new_waiter.got.size(), 1u);
}

TEST(PendingEvals, AWindowThatGoesSettlesOnlyItsOwnEvaluations) {
    PendingEvals evals;
    Answers main_a, main_b, print;
    evals.add(1, "main", main_a.deliver());
    evals.add(2, "print-1", print.deliver());
    evals.add(3, "main", main_b.deliver());
    // The count returned is the number of evaluations settled: ids 1 and 3 belong to "main", and
    // id 2 stays waiting.
    EXPECT_EQ(evals.fail_window("main", "There's no window called main."), 2u);
    ASSERT_EQ(main_a.got.size(), 1u);
    ASSERT_EQ(main_b.got.size(), 1u);
    EXPECT_EQ(main_a.got[0].error(), "There's no window called main.");
    EXPECT_TRUE(print.got.empty());
    EXPECT_EQ(evals.size(), 1u);

    // A failure is addressed by id alone, with no label. It removes the entry, so the second call
    // finds nothing and returns false.
    EXPECT_TRUE(evals.fail(2, "the script didn't run"));
    ASSERT_EQ(print.got.size(), 1u);
    EXPECT_EQ(print.got[0].error(), "the script didn't run");
    EXPECT_FALSE(evals.fail(2, "again"));
}

}  // namespace
}  // namespace qf::app
