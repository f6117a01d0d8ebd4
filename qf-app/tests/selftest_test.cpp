/*
 * Checks the self-test: how a run is judged and written down, what each test command answers, and
 * the JSON shapes behind those answers. Command tests build a Fixture around a stub host and send
 * argument lists through handle_test_command, then compare the answer or what the stub kept. Whole
 * runs end the process, so they happen in a forked child whose exit code, output and results file
 * the parent inspects. The log, the collected checks, the expected error words and the links
 * belong to the process rather than to a fixture, so some tests count from the end of a list or
 * put a link back.
 */
#include "qf/app/selftest.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "qf/ctx.hpp"
#include "qf/log.hpp"
#include "qf/module.hpp"
#include "run_task.hpp"
#include "temp_dir.hpp"

namespace qf::app {
namespace {

namespace fs = std::filesystem;

using qf::test::TempDir;
using qf::testing::run_task;

// A host with a window table of its own: the commands' window work, the
// picture and the print land here.
class StubHost : public Host {
public:
    // Being in this map is what makes a window open: visibility, bounds, handle, picture and print
    // all look here. A map also keeps the labels sorted, which the windows answer relies on for
    // its order.
    std::map<std::string, Rect> windows;
    // Requests are noted without touching the map, so a window still reports its first bounds
    // after a resize.
    std::vector<std::pair<std::string, Rect>> set_bounds;
    std::vector<std::pair<std::string, WindowOpenOptions>> opened;
    std::string picture = "\x89PNG-bytes";
    // Just enough of a PDF for the page count and the stamped line to be found in it; it isn't a
    // document a reader could open.
    std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Pages /Count 1 >>\n2 0 obj << /Type /Page >>\nBT 1 0 0 1 36 24 Tm (Page 1 of 1) Tj\nET\n";
    int prints = 0;

    Labels window_labels() override {
        Labels out;
        for (const auto& [label, _] : windows) out.push_back(label);
        return out;
    }
    Task<bool> is_window_visible(std::string label) override { co_return windows.count(label) != 0; }
    Task<std::optional<Rect>> window_bounds(std::string label) override {
        const auto it = windows.find(label);
        if (it == windows.end()) co_return std::nullopt;
        co_return it->second;
    }
    void set_window_bounds(std::string label, Rect bounds) override { set_bounds.emplace_back(label, bounds); }
    void open_window(std::string label, WindowOpenOptions options) override { opened.emplace_back(label, options); }
    Task<std::optional<std::int64_t>> native_window_handle(std::string label) override {
        if (!windows.count(label)) co_return std::nullopt;
        // One fixed handle for every open window, so the windows answer can be compared as text.
        co_return 4242;
    }
    Task<Result<std::string>> page_picture(std::string label) override {
        if (!windows.count(label)) co_return fail("no picture of the page: gone");
        co_return picture;
    }
    Task<Result<std::string>> print_to_pdf(std::string label, PdfOptions options) override {
        (void)options;
        // Counted before the window is looked up, so a print that fails counts as well.
        ++prints;
        if (!windows.count(label)) co_return fail("There's no window called " + label + ".");
        co_return pdf;
    }
};

// Answers "@echo" with its arguments, and "ping" with "pong".
class EchoModule : public Module {
public:
    std::string name() const override { return "echo"; }
    std::vector<std::string> channels() const override { return {"@echo", "ping"}; }
    Task<Result<Json>> handle(std::string channel, Args args, std::string sender) override {
        if (channel == "ping") co_return Json("pong");
        // Gives the sender back, so a test can tell a call made by the self-test from one made by
        // a page.
        co_return Json{{"args", Json(args.values)}, {"sender", sender}};
    }
};

// Everything a command needs, short of a runtime. A null root stands for an app started without a
// self-test folder, and test_mode decides whether the seat has a fake host to take dialog answers.
struct Fixture {
    explicit Fixture(std::optional<fs::path> root, bool test_mode = true) {
        host = std::make_shared<StubHost>();
        host->windows["main"] = Rect{10, 20, 1240, 800};
        ctx = std::make_shared<Ctx>();
        ctx->info = test_app_info();
        ctx->paths.selftest_root = root;
        ctx->host = host;
        ctx->events = new_event_bus(host);
        ctx->busy = std::make_shared<BusyFlags>();
        // The platform needs some trash path even without a root, so it gets one under a folder
        // that isn't expected to exist.
        platform = std::make_shared<FakePlatform>(root.value_or("/nonexistent") / "trash");
        ctx->platform = platform;
        ctx->registry = std::make_shared<RegistrySlot>();
        EXPECT_TRUE(register_modules(*ctx->registry, {std::make_shared<EchoModule>()}).has_value());
        seat.host = host;
        if (test_mode) seat.fake = new_fake_host();
        // Reads the lines at the time of asking, so a test may fill them after construction. The
        // lambda points at this fixture, which therefore must not be copied or moved.
        seat.page_lines = [this] { return lines; };
    }

    // Waits for the command's task and returns its result, so tests read as plain calls.
    Result<Json> command(Json args) { return run_task(handle_test_command(ctx, seat, args_from_value(std::move(args)))); }

    std::shared_ptr<StubHost> host;
    std::shared_ptr<FakePlatform> platform;
    std::shared_ptr<Ctx> ctx;
    SelftestSeat seat;
    std::vector<Json> lines;
};

// ---------------------------------------------------------------------------
// The run's pass rule, summary and results

Json check(const char* name, Json ok) { return Json{{"name", name}, {"ok", std::move(ok)}, {"info", nullptr}}; }

// A run passes when its script didn't fail, it made at least one check, each ok is the boolean
// true, and the pages reported no errors. The summary counts these apart, so "0 failed" can still
// belong to a run that didn't pass.
TEST(SelftestRun, PassRuleAndSummary) {
    const Json warn = Json{{"window", "main"}, {"level", "warn"}, {"text", "x"}};
    struct Case {
        const char* what;
        RunOutcome outcome;
        bool passed;
        const char* summary;
    };
    // Numbers from the table: an ok of 1 and one of "yes" make 2 checks, 2 failed. One page
    // warning gives 0 failed but 1 error, and no pass. A script's error is put after the counts,
    // behind a comma.
    const std::vector<Case> cases = {
        {"no checks at all", {std::nullopt, {}, {}}, false, "0 checks, 0 failed, 0 errors in the pages"},
        {"three passed", {std::nullopt, {check("a", true), check("b", true), check("c", true)}, {}}, true,
         "3 checks, 0 failed, 0 errors in the pages"},
        {"one failed of five",
         {std::nullopt, {check("a", true), check("b", false), check("c", true), check("d", true), check("e", true)}, {}},
         false, "5 checks, 1 failed, 0 errors in the pages"},
        {"an ok that isn't the boolean true", {std::nullopt, {check("a", 1), check("b", "yes")}, {}}, false,
         "2 checks, 2 failed, 0 errors in the pages"},
        {"a page error with every check passed", {std::nullopt, {check("a", true)}, {warn}}, false,
         "1 checks, 0 failed, 1 errors in the pages"},
        {"a script that threw", {std::string("Error: boom"), {check("a", true)}, {}}, false,
         "1 checks, 0 failed, 0 errors in the pages, Error: boom"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_passed(c.outcome), c.passed) << c.what;
        EXPECT_EQ(run_summary(c.outcome), c.summary) << c.what;
    }
}

TEST(SelftestRun, ResultsFileHasItsKeysInOrderPrettyPrinted) {
    RunOutcome outcome{std::nullopt, {check("a", true)}, {}};
    const Json results = results_json(outcome, {"[app] one", "[test] two"});
    // Compared as text because that also fixes the order of the keys, which comparing JSON values
    // might not.
    EXPECT_EQ(results.dump(2),
              "{\n"
              "  \"ok\": true,\n"
              "  \"failed\": null,\n"
              "  \"checks\": [\n"
              "    {\n"
              "      \"name\": \"a\",\n"
              "      \"ok\": true,\n"
              "      \"info\": null\n"
              "    }\n"
              "  ],\n"
              "  \"errors\": [],\n"
              "  \"log\": [\n"
              "    \"[app] one\",\n"
              "    \"[test] two\"\n"
              "  ]\n"
              "}");
    // The one check still passed; the failure alone turns ok to false and takes the place of null.
    outcome.failure = "the script took more than 600 seconds";
    EXPECT_EQ(results_json(outcome, {})["failed"], "the script took more than 600 seconds");
    EXPECT_EQ(results_json(outcome, {})["ok"], false);
}

TEST(SelftestRun, PageScriptIsTheBodyOfAnAsyncFunctionGivenT) {
    // The script stands on lines of its own, so a line comment at its end can't swallow the
    // closing brace.
    EXPECT_EQ(selftest_page_script("await t.check('x', true);"),
              "await (async (t) => {\nawait t.check('x', true);\n})(window.__selftest)");
}

TEST(SelftestRun, ExpectedWordsHideOnlyTheLinesThatContainThem) {
    // Two lines have a text that words can be looked for in; the third has a number there and the
    // fourth has nothing. Those last two can't be matched, so no expected word hides them.
    const std::vector<Json> lines = {
        Json{{"window", "main"}, {"level", "warn"}, {"text", "Failed to load thumbnail"}},
        Json{{"window", "main"}, {"level", "error"}, {"text", "TypeError: x is undefined"}},
        Json{{"window", "main"}, {"level", "error"}, {"text", 42}},
        Json{{"window", "main"}, {"level", "error"}},
    };
    EXPECT_EQ(page_errors_among(lines, {}).size(), 4u) << "no expected words keep every line";
    // "thumbnail" hides the first line and leaves three, in their old order.
    const auto kept = page_errors_among(lines, {"thumbnail"});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]["text"], "TypeError: x is undefined");
    EXPECT_EQ(page_errors_among(lines, {"Thumbnail"}).size(), 4u) << "words are case-sensitive";
    // The empty word is found in both texts, so 4 lines less 2 leaves the number and the missing
    // text.
    EXPECT_EQ(page_errors_among(lines, {""}).size(), 2u) << "an empty word matches every line with a text";
}

// The run ends the process through the quit link, so each run happens in a
// forked child with lists of its own; the parent reads what it left.
class SelftestRunInAFork : public ::testing::Test {
protected:
    // Runs `script` (written to a file unless null) with a page that answers
    // the evaluation through `eval`; exits with the run's exit code.
    static void run_in_child(const fs::path& root, const char* script,
                             std::function<Result<Json>(const std::string& page_script)> eval) {
        // The child's standard output goes to a file under the root, where the parent can read the
        // verdict line once the child is gone.
        std::freopen((root / "stdout.txt").c_str(), "w", stdout);
        auto ctx = std::make_shared<Ctx>();
        ctx->runtime = std::make_shared<Runtime>(2, 1);
        ctx->info = test_app_info();
        ctx->paths.selftest_root = root;
        SelftestSeat seat;
        seat.host = std::make_shared<Host>();
        seat.page_lines = [] { return std::vector<Json>{}; };
        // Stands in for the page: the script goes straight to eval and the answer is ready at
        // once, so window label and time limit play no part.
        seat.eval_and_wait = [eval](std::string, std::string page_script, std::chrono::milliseconds) {
            return detail::ready_value<Result<Json>>(eval(page_script));
        };
        const fs::path script_path = root / "script.js";
        // With a null script no file is written, though the run is still pointed at the path,
        // which gives a script that can't be read.
        if (script) std::ofstream(script_path) << script;
        SelftestLinks links;
        links.run_quit_sequence = [](int code) {
            // _Exit needn't write out buffered output, so the verdict line could be lost without
            // this flush.
            std::fflush(stdout);
            std::_Exit(code);
        };
        set_selftest_links(links);
        ::setenv("QF_SELFTEST_RUN", script_path.c_str(), 1);
        // A line from before the run, which the results' log is expected to include.
        log("app", "started");
        start_selftest_run(ctx, seat);
        // start_selftest_run comes back while the run goes on elsewhere, so this thread has to
        // keep the process alive. After 20 s it gives up with 3, a code that neither a passed run
        // (0) nor a failed one (1) uses.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::_Exit(3);
    }
};

TEST_F(SelftestRunInAFork, ACleanRunPassesAndLogsNoVerdictIntoItsOwnResults) {
    TempDir root;
    EXPECT_EXIT(run_in_child(root.path(), "three checks",
                             [](const std::string& page_script) -> Result<Json> {
                                 EXPECT_NE(page_script.find("three checks"), std::string::npos);
                                 // Checks are added directly, as the page's own check calls would
                                 // do by way of the command.
                                 for (const char* n : {"a", "b", "c"}) add_check(n, true, nullptr);
                                 return Json(nullptr);
                             }),
                ::testing::ExitedWithCode(0), "");
    // The whole file is compared, so any other print to standard output during a run breaks this.
    EXPECT_EQ(qf::test::read_text(root.path() / "stdout.txt"), "PASS Test App: 3 checks, 0 failed, 0 errors in the pages\n");
    const Json results = Json::parse(qf::test::read_text(root.path() / "results.json"));
    EXPECT_EQ(results["ok"], true);
    EXPECT_EQ(results["failed"], nullptr);
    EXPECT_EQ(results["checks"].size(), 3u);
    // The log is searched as one piece of JSON text: the line from before the run is there, the
    // verdict isn't, since the results can't hold what is logged about them afterwards.
    const std::string log_text = results["log"].dump();
    EXPECT_NE(log_text.find("[app] started"), std::string::npos);
    EXPECT_EQ(log_text.find("PASSED"), std::string::npos);
}

TEST_F(SelftestRunInAFork, AScriptThatThrowsFailsWithThePagesError) {
    TempDir root;
    EXPECT_EXIT(run_in_child(root.path(), "throw",
                             [](const std::string&) -> Result<Json> {
                                 // A check that passed before the throw is kept and counted, but
                                 // the error decides: exit code 1, and "failed" holds the page's
                                 // own words.
                                 add_check("a", true, nullptr);
                                 return fail("Error: boom");
                             }),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(qf::test::read_text(root.path() / "stdout.txt"),
              "FAIL Test App: 1 checks, 0 failed, 0 errors in the pages, Error: boom\n");
    EXPECT_EQ(Json::parse(qf::test::read_text(root.path() / "results.json"))["failed"], "Error: boom");
}

TEST_F(SelftestRunInAFork, AnUnreadableScriptStillWritesResultsAndFails) {
    TempDir root;
    bool evaluated = false;
    EXPECT_EXIT(run_in_child(root.path(), nullptr,
                             [&](const std::string&) -> Result<Json> {
                                 evaluated = true;
                                 return Json(nullptr);
                             }),
                ::testing::ExitedWithCode(1), "");
    const Json results = Json::parse(qf::test::read_text(root.path() / "results.json"));
    EXPECT_EQ(results["ok"], false);
    EXPECT_EQ(results["checks"], Json::array());
    // Without a script there is nothing to evaluate, yet the file is written with an empty list of
    // checks and the system's reason behind the script's path.
    EXPECT_EQ(results["failed"], (root.path() / "script.js").string() + ": No such file or directory");
}

// ---------------------------------------------------------------------------
// Commands

TEST(SelftestCommands, UnknownNamesAreRefusedWithTheirName) {
    Fixture f(std::nullopt);
    // A first argument that isn't a text counts as an empty name, so 7 gives the same answer as
    // "". Names are compared with their case, so "Check" is not "check".
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::array({"answer-with-key", "q", "Escape"}), "the self-test has no answer-with-key"},
        {Json::array({""}), "the self-test has no "},
        {Json::array({7, "log"}), "the self-test has no "},
        {Json::array({"Check"}), "the self-test has no Check"},
    };
    for (const auto& [args, error] : cases) {
        auto r = f.command(args);
        ASSERT_FALSE(r.has_value()) << args.dump();
        EXPECT_EQ(r.error(), error);
    }
}

TEST(SelftestCommands, EveryCommandNameIsAnswered) {
    TempDir root;
    Fixture f(root.path());
    const char* names[] = {"log", "check", "errors", "expect-error", "folder", "eval", "call", "emit",
                           "windows", "open", "close", "tray", "flag", "open-files", "pick", "answer",
                           "save-file", "choose-file", "choose-folder", "choose-files", "host-save-file",
                           "host-choose-files", "menus", "questions", "file-windows", "printed", "drags",
                           "awake", "dock", "opened", "notices", "clipboard", "pixel", "pick-menu",
                           "app-menu", "shot", "size", "make-pdf", "quit", "dock-for-real",
                           "keep-awake-for-real", "simulate-power", "power-heard", "maximize"};
    // Whoever adds a command has to add it to the list and raise this number.
    EXPECT_EQ(std::size(names), 44u);
    for (const char* name : names) {
        // Expected words stay for the whole process: give one no line has.
        Json args = Json::array({name});
        // Called bare, this command would expect every line with a text and so hide page errors
        // from later tests in the same process.
        if (std::string_view(name) == "expect-error") args.push_back("zz-no-page-says-this");
        auto r = f.command(args);
        // Most names are called without the arguments they need, so an error is fine here as long
        // as it isn't the one for an unknown name.
        if (!r) {
            EXPECT_EQ(r.error().find("the self-test has no"), std::string::npos) << name;
        }
    }
}

TEST(SelftestCommands, CheckLogsItsLineAndAnswersTheFlag) {
    Fixture f(std::nullopt);
    EXPECT_EQ(f.command(Json::array({"check", "x", false, {{"got", 1}}})).value(), false);
    // The command takes a non-empty text as true and stores the boolean, so a check made this way
    // satisfies the strict rule for a run's checks.
    EXPECT_EQ(f.command(Json::array({"check", "y", "non-empty text"})).value(), true);
    EXPECT_EQ(f.command(Json::array({"check", "z", true, {{"got", 1}}})).value(), true);
    const auto lines = recent_log_lines();
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end because earlier tests in this process have left lines of their own. The
    // info is written out for a failed check; for z, which passed, it is left off.
    EXPECT_EQ(lines[lines.size() - 3], "[test] FAIL x: {\"got\":1}");
    EXPECT_EQ(lines[lines.size() - 2], "[test] ok   y");
    EXPECT_EQ(lines[lines.size() - 1], "[test] ok   z");
    const auto checks = checks_snapshot();
    ASSERT_GE(checks.size(), 3u);
    EXPECT_EQ(checks[checks.size() - 3].dump(), R"({"name":"x","ok":false,"info":{"got":1}})");
    // The stored check has the boolean true and a null info, not the text that was passed in.
    EXPECT_EQ(checks[checks.size() - 2].dump(), R"({"name":"y","ok":true,"info":null})");
}

TEST(SelftestCommands, SizeChecksTheWindowFirstThenBothSizes) {
    Fixture f(std::nullopt);
    struct Case {
        Json args;
        std::optional<std::string> error;
    };
    // The first case has two bad sizes as well as a missing window, and the window's error wins.
    // Both limits belong to the range: 100 and 8000 pass, 99 and 8000.5 don't. A number in quotes
    // isn't a size.
    const std::vector<Case> cases = {
        {Json::array({"size", "gone", "x", "y"}), "that window isn't open"},
        {Json::array({"size", "main", 99, 500}), "not a size"},
        {Json::array({"size", "main", 500, 8000.5}), "not a size"},
        {Json::array({"size", "main", "500", 500}), "not a size"},
        {Json::array({"size", "main", 100, 8000}), std::nullopt},
        {Json::array({"size", "main", 640.5, 480}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = f.command(c.args);
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.args.dump();
            EXPECT_EQ(r.error(), *c.error) << c.args.dump();
        } else {
            ASSERT_TRUE(r.has_value()) << c.args.dump() << r.error();
            EXPECT_EQ(*r, nullptr);
        }
    }
    // Refused sizes must not reach the host, so just the last two cases are here. Width and height
    // change while the corner stays at 10, 20.
    ASSERT_EQ(f.host->set_bounds.size(), 2u);
    EXPECT_EQ(f.host->set_bounds[0].second, (Rect{10, 20, 100, 8000}));
    EXPECT_EQ(f.host->set_bounds[1].second, (Rect{10, 20, 640.5, 480}));
}

TEST(SelftestCommands, CallReachesAtChannelsThatPagesCannot) {
    Fixture f(std::nullopt);
    auto r = f.command(Json::array({"call", "@echo", Json::array({1, "two"})}));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The self-test's calls carry the sender "@", which is what lets them reach a channel whose
    // name begins with that sign.
    EXPECT_EQ(r->dump(), R"({"args":[1,"two"],"sender":"@"})");
    // Arguments that aren't a list don't make the call fail; ping answers without looking at them.
    EXPECT_EQ(f.command(Json::array({"call", "ping", "not a list"})).value(), "pong");
    // The same channel asked for on behalf of the window "main" is refused by the router before
    // the module sees it.
    auto page = run_task(route_message(f.ctx->registry, "@echo", Args{}, "main"));
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), "@echo is not for screens.");
}

TEST(SelftestCommands, ShotAndPdfFilesStayInTheirFolderUnderTheRoot) {
    TempDir root;
    Fixture f(root.path());
    // A slash in the name becomes a dash, so "home/dark" makes the one file home-dark.png and no
    // folder.
    auto shot = f.command(Json::array({"shot", "main", "home/dark"}));
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(*shot, (root.path() / "shots" / "home-dark.png").string());
    EXPECT_EQ(qf::test::read_text(root.path() / "shots" / "home-dark.png"), f.host->picture);

    auto pdf = f.command(Json::array({"make-pdf", "main", Json::object(), "a/b"}));
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    EXPECT_EQ(qf::test::read_text(root.path() / "pdfs" / "a-b.pdf"), f.host->pdf);

    // These have no slash to replace, but an empty name, "." and ".." would mean a folder and not
    // a file, so both commands refuse them.
    for (const char* bad : {"", ".", ".."}) {
        auto r = f.command(Json::array({"shot", "main", bad}));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), "not a file name");
        auto p = f.command(Json::array({"make-pdf", "main", Json::object(), bad}));
        ASSERT_FALSE(p.has_value()) << bad;
        EXPECT_EQ(p.error(), "not a file name");
    }
    // The host's own error is passed on unchanged when the window is missing.
    EXPECT_EQ(f.command(Json::array({"shot", "gone", "x"})).error(), "no picture of the page: gone");
}

TEST(SelftestCommands, KeepingFilesWithoutARootFailsAfterTheWork) {
    Fixture f(std::nullopt);
    EXPECT_EQ(f.command(Json::array({"shot", "main", "x"})).error(), "not a test");
    EXPECT_EQ(f.command(Json::array({"make-pdf", "main", Json::object(), "x"})).error(), "not a test");
    // shot asked the host for a picture and not a print, so this single print belongs to make-pdf,
    // which noticed the missing root afterwards.
    EXPECT_EQ(f.host->prints, 1) << "the print happens before the root is asked for";
    // A null name asks for the measurements without keeping a file, so no root is needed.
    auto measured = f.command(Json::array({"make-pdf", "main", Json::object(), nullptr}));
    ASSERT_TRUE(measured.has_value()) << measured.error();
    EXPECT_EQ(measured->dump(),
              R"({"bytes":)" + std::to_string(f.host->pdf.size()) +
                  R"(,"head":"%PDF-","pages":1,"shows":0,"stamped":"(Page 1 of 1) Tj"})");
}

TEST(SelftestCommands, DialogAnswersAreQueuedOnlyInTestMode) {
    Fixture f(std::nullopt, false);
    // Without a fake host there is no queue to fill and nothing recorded, so each of these answers
    // null instead of failing.
    for (const char* name : {"pick", "answer", "save-file", "choose-file", "choose-folder", "choose-files", "menus",
                             "questions", "file-windows", "printed", "drags", "awake", "dock"})
        EXPECT_EQ(f.command(Json::array({name})).value(), nullptr) << name;

    Fixture t(std::nullopt);
    // A pick without an id queues a closed menu. Answers come out in the order they went in: first
    // none, then "open".
    ASSERT_TRUE(t.command(Json::array({"pick"})).has_value());
    ASSERT_TRUE(t.command(Json::array({"pick", "open"})).has_value());
    EXPECT_EQ(t.seat.fake->fake_show_menu({}), std::nullopt);
    EXPECT_EQ(t.seat.fake->fake_show_menu({}), "open");

    // Any JSON becomes a button index: 2.7 is cut to 2, -3 is raised to 0, the text "1" is read as
    // a number, and what can't be read becomes 0. 1e300 stops at the largest size_t, as converting
    // it directly would be undefined.
    const std::vector<std::pair<Json, std::size_t>> buttons = {
        {2.7, 2}, {-3, 0}, {nullptr, 0}, {"1", 1}, {"x", 0}, {1e300, std::numeric_limits<std::size_t>::max()}};
    for (const auto& [given, _] : buttons) ASSERT_TRUE(t.command(Json::array({"answer", given})).has_value());
    for (const auto& [given, want] : buttons) EXPECT_EQ(t.seat.fake->fake_ask_question({}), want) << given.dump();

    // Entries that aren't texts are dropped and the others keep their order.
    ASSERT_TRUE(t.command(Json::array({"choose-files", Json::array({"/a", 3, nullptr, "/b"})})).has_value());
    EXPECT_EQ(t.seat.fake->fake_choose_files("main", {}), (std::vector<fs::path>{"/a", "/b"}));
    ASSERT_TRUE(t.command(Json::array({"save-file", 5})).has_value());
    EXPECT_EQ(t.seat.fake->fake_save_file_dialog("main", {}), std::nullopt) << "a path that isn't a text is a cancel";
}

TEST(SelftestCommands, OpenReadsItsOptions) {
    Fixture f(std::nullopt);
    // Bounds are given here as a list of four numbers. The query's number 3 reaches the window as
    // the text "3".
    ASSERT_TRUE(f.command(Json::array({"open", "print-1",
                                       {{"show", false},
                                        {"bounds", Json::array({1, 2, 300, 400})},
                                        {"query", {{"id", "abc"}, {"n", 3}}}}}))
                    .has_value());
    // Two near misses: 0 is not the boolean false, and bounds with nothing but an x are no
    // rectangle, so both fall back as if not given.
    ASSERT_TRUE(f.command(Json::array({"open", "print-2", {{"show", 0}, {"bounds", {{"x", 1}}}}})).has_value());
    ASSERT_EQ(f.host->opened.size(), 2u);
    const auto& [label, first] = f.host->opened[0];
    EXPECT_EQ(label, "print-1");
    EXPECT_EQ(first.show, ShowMode::hidden);
    EXPECT_EQ(first.bounds, (Rect{1, 2, 300, 400}));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(first.query, (Pairs{{"id", "abc"}, {"n", "3"}}));
    const auto& second = f.host->opened[1].second;
    EXPECT_EQ(second.show, ShowMode::shown) << "only the boolean false hides";
    EXPECT_EQ(second.bounds, std::nullopt);
}

TEST(SelftestCommands, FakePlatformReadings) {
    TempDir root;
    Fixture f(root.path());
    (void)f.platform->copy_sensitive_text("123456");
    // "secret" appears for text copied as sensitive; the plain text copied with HTML further down
    // has no such member.
    EXPECT_EQ(f.command(Json::array({"clipboard"}))->dump(), R"({"text":"123456","secret":true})");
    (void)f.platform->copy_files({"/a/b.txt"});
    // Each copy replaces the whole clipboard, so nothing of the text from before is left in the
    // answer.
    EXPECT_EQ(f.command(Json::array({"clipboard"}))->dump(), R"({"files":["/a/b.txt"]})");
    (void)f.platform->copy_image({1, 2, 3});
    // A picture is reported by its number of bytes, 3 here, and not by its contents.
    EXPECT_EQ(f.command(Json::array({"clipboard"}))->dump(), R"({"png":3})");
    (void)f.platform->copy_html("<b>x</b>", "x");
    EXPECT_EQ(f.command(Json::array({"clipboard"}))->dump(), R"({"text":"x","html":"<b>x</b>"})");
    (void)f.platform->clear_clipboard();
    EXPECT_EQ(f.command(Json::array({"clipboard"})).value(), nullptr);

    f.platform->notify("Saved", "Your guide is ready.");
    EXPECT_EQ(f.command(Json::array({"notices"}))->dump(), R"([["Saved","Your guide is ready."]])");
    (void)f.platform->open_url("https://example.com/");
    EXPECT_EQ(f.command(Json::array({"opened"}))->dump(), R"([{"kind":"url","url":"https://example.com/"}])");
    EXPECT_EQ(f.command(Json::array({"folder"})).value(), root.path().string());
}

TEST(SelftestCommands, ExpectErrorAndErrors) {
    Fixture f(std::nullopt);
    f.lines = {Json{{"window", "main"}, {"level", "warn"}, {"text", "odd thing"}}};
    // Has to come before expect-error: the words it adds stay in force, and this line would then
    // be hidden already.
    EXPECT_EQ(f.command(Json::array({"errors"}))->size(), 1u);
    ASSERT_TRUE(f.command(Json::array({"expect-error"})).has_value());
    // Calling it without words counts as the empty word, which is found in "odd thing" as in any
    // other text.
    EXPECT_EQ(f.command(Json::array({"errors"}))->size(), 0u) << "no words expect every line with a text";
}

TEST(SelftestCommands, PixelIsNullOffTheCiMachineAndTrayHasAFallback) {
    Fixture f(std::nullopt);
    ::unsetenv("GITHUB_ACTIONS");
    // With the variable removed from the environment, the command answers null without reading the
    // screen.
    EXPECT_EQ(f.command(Json::array({"pixel", 10, 10})).value(), nullptr);
    // The stub host has no tray icon to report, so test mode supplies a fixed rectangle; the
    // fixture without a fake host gets null below.
    EXPECT_EQ(f.command(Json::array({"tray"}))->dump(), R"({"x":1200.0,"y":0.0,"width":30.0,"height":33.0})");
    Fixture outside(std::nullopt, false);
    EXPECT_EQ(outside.command(Json::array({"tray"})).value(), nullptr);
}

TEST(SelftestCommands, SimulatePowerReportsTheLinksFailure) {
    Fixture f(std::nullopt);
    SelftestLinks links;
    // Plays the platform's part: an unknown word is an error, a known one is sent out as events
    // before the link returns.
    links.simulate_power_event = [&](const std::string& word) -> Result<void> {
        if (word != "suspend") return fail(qf::fill("There's no power word {}.", word));
        f.ctx->events->emit("@power", Json::array({"suspend"}));
        // A second event whose word isn't a text; it must still take its place in the answer, as
        // an empty one.
        f.ctx->events->emit("@power", Json::array({7}));
        return {};
    };
    set_selftest_links(links);
    EXPECT_EQ(f.command(Json::array({"simulate-power", "nap"})).error(), "There's no power word nap.");
    // Both events are in the answer, so the command has to be listening before it calls the link.
    EXPECT_EQ(f.command(Json::array({"simulate-power", "suspend"}))->dump(), R"(["suspend",""])");
    // The links outlive this test and the one set above refers to its local fixture, so it has to
    // be taken out before the fixture goes.
    set_selftest_links({});
}

TEST(SelftestCommands, PowerHeardListsTheWordsSinceTheFirstAsk) {
    Fixture f(std::nullopt);
    f.ctx->events->emit("@power", Json::array({"lock"}));  // before anyone listens
    // The first ask is what starts the listening, so the "lock" sent before it is lost and the
    // list is empty.
    EXPECT_EQ(f.command(Json::array({"power-heard"}))->dump(), "[]");
    f.ctx->events->emit("@power", Json::array({"suspend"}));
    f.ctx->events->emit("@power", Json::array({"resume"}));
    EXPECT_EQ(f.command(Json::array({"power-heard"}))->dump(), R"(["suspend","resume"])");
    // Another run's event bus starts a list of its own.
    Fixture other(std::nullopt);
    EXPECT_EQ(other.command(Json::array({"power-heard"}))->dump(), "[]");
    // Sent on the first fixture's bus after the second began to listen; "unlock" turning up below
    // would mean the two share a list.
    f.ctx->events->emit("@power", Json::array({"unlock"}));
    other.ctx->events->emit("@power", Json::array({"lock"}));
    EXPECT_EQ(other.command(Json::array({"power-heard"}))->dump(), R"(["lock"])");
}

TEST(SelftestCommands, MaximizeTakesItsStatesAroundTwoPauses) {
    Fixture f(std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    auto r = f.command(Json::array({"maximize", "main"}));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.has_value());
    // The two pauses add up to at least this; the states can't all be taken at once because a real
    // window needs time to grow and shrink.
    EXPECT_GE(took, std::chrono::milliseconds(1800));
    EXPECT_EQ((*r)["before"].size(), 2u);
    EXPECT_EQ((*r)["during"].size(), 3u);
    // The bounds are those the window began with, since the stub keeps its map as it was.
    EXPECT_EQ((*r)["after"].dump(), R"([false,{"x":10.0,"y":20.0,"width":1240.0,"height":800.0},null])");
}

// ---------------------------------------------------------------------------
// Answer shapes

TEST(SelftestShapes, RectsFromAndToJson) {
    struct Case {
        Json in;
        std::optional<Rect> out;
    };
    // A rectangle is a list of exactly four numbers or an object with all four members as numbers.
    // Extra members are ignored, but one that is missing or is a text spoils the whole, and a text
    // of numbers isn't taken apart.
    const std::vector<Case> cases = {
        {Json::array({10, 20, 300, 200}), Rect{10, 20, 300, 200}},
        {{{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}, {"extra", "ignored"}}, Rect{10, 20, 300, 200}},
        {{{"x", 10}, {"y", 20}, {"width", 300}}, std::nullopt},
        {{{"x", "10"}, {"y", 20}, {"width", 300}, {"height", 200}}, std::nullopt},
        {Json::array({10, 20, 300}), std::nullopt},
        {Json::array({10, 20, 300, "200"}), std::nullopt},
        {"10,20,300,200", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rect_from_json(c.in), c.out) << c.in.dump();

    // JSON has no way to write NaN or infinity, so those members become null while the others keep
    // their values.
    EXPECT_EQ(rect_to_json(Rect{1, 2, NAN, INFINITY}).dump(), R"({"x":1.0,"y":2.0,"width":null,"height":null})");
    EXPECT_EQ(rect_to_json(std::nullopt), nullptr);
}

TEST(SelftestShapes, QuestionEscapeMenusDockAndAwake) {
    FakeHost fake;
    // Nothing has been asked of the dock yet, which null tells apart from being asked to hide
    // (false).
    EXPECT_EQ(dock_answer(fake).dump(), R"({"asked":null,"bounces":[]})");
    EXPECT_EQ(awake_answer(fake).dump(), R"({"now":false,"changes":[]})");

    const std::vector<std::string> three = {"Save", "Don't Save", "Cancel"};
    (void)fake.fake_ask_question(Question{"Save?", "", three, std::nullopt});
    (void)fake.fake_ask_question(Question{"Save?", "", three, 1});
    (void)fake.fake_ask_question(Question{"Save?", "", three, 7});
    (void)fake.fake_ask_question(Question{"Nothing to press", "d", {}, std::nullopt});
    const Json questions = questions_answer(fake);
    ASSERT_EQ(questions.size(), 4u);
    // No escape button was named, so it is the last one: of three buttons, index 2.
    EXPECT_EQ(questions[0].dump(), R"({"message":"Save?","detail":"","buttons":["Save","Don't Save","Cancel"],"escape":2})");
    EXPECT_EQ(questions[1]["escape"], 1);
    // 7 lies outside three buttons and ends up at the last one as well.
    EXPECT_EQ(questions[2]["escape"], 2);
    // With no buttons at all, taking one from the count would wrap around, so the answer stays at
    // 0.
    EXPECT_EQ(questions[3]["escape"], 0);

    (void)fake.fake_show_menu({MenuItem{false, "copy", "Copy", std::nullopt, "Ctrl+C", false},
                               MenuItem::make_separator(),
                               MenuItem{false, "all", "Select all", "everything", std::nullopt, true}});
    // A separator turns into null in the list, so the items keep their positions. Texts an item
    // doesn't have are written as null and not left out.
    EXPECT_EQ(json_lists_to_json(menus_answer(fake)).dump(),
              R"([[{"id":"copy","label":"Copy","sublabel":null,"enabled":false,"key":"Ctrl+C"},null,)"
              R"({"id":"all","label":"Select all","sublabel":"everything","enabled":true,"key":null}]])");

    fake.record_dock_visible(false);
    fake.record_dock_visible(true);
    fake.record_attention(true);
    fake.record_keep_awake(true);
    fake.record_keep_awake(false);
    // "asked" is the latest of the two requests, while the request for attention is kept in a
    // list.
    EXPECT_EQ(dock_answer(fake).dump(), R"({"asked":true,"bounces":[true]})");
    // "now" follows the last change, and the list keeps both, so a test can see that the machine
    // was held awake for a while.
    EXPECT_EQ(awake_answer(fake).dump(), R"({"now":false,"changes":[true,false]})");
}

TEST(SelftestShapes, FileWindowsAndPrints) {
    FakeHost fake;
    (void)fake.fake_save_file_dialog(
        "main", FileDialogOptions{"Save the guide", {FileFilter{"PDF", {"pdf"}}}, fs::path("/d/guide.pdf"), "Save"});
    (void)fake.fake_choose_files("main", FileDialogOptions{});
    // Save and open dialogs share one list in the order they were shown. Options that weren't
    // given show as an empty title, nulls and an empty list of kinds.
    EXPECT_EQ(file_windows_answer(fake).dump(),
              R"([{"window":"main","title":"Save the guide","start":"/d/guide.pdf","button":"Save",)"
              R"("kinds":[{"name":"PDF","endings":["pdf"]}]},)"
              R"({"window":"main","title":"","start":null,"button":null,"kinds":[]}])");

    PdfOptions options = pdf_options_from_json(Json{{"paper", "a4"}, {"margins", 0.25}, {"landscape", true}});
    fake.record_print("print-1", options);
    // One margin number stands for all four sides. The paper keeps its upright size, 8.27 by
    // 11.69, with landscape as a flag beside it, so the sides aren't swapped here.
    EXPECT_EQ(printed_answer(fake).dump(),
              R"([{"window":"print-1","paper":[8.27,11.69],"landscape":true,"margins":[0.25,0.25,0.25,0.25],)"
              R"("background":true}])");
}

TEST(SelftestShapes, PdfOptionsFromJson) {
    struct Case {
        Json in;
        double w, h, top, right, bottom, left;
        bool landscape, background, footer;
    };
    // Each value falls back by itself: [4, "x"] keeps the width 4 and takes the height 11. A list
    // of the wrong length is ignored whole, as with three paper sizes or two margins. Landscape
    // needs the boolean true, background is on unless it is false, and a footer needs an object,
    // even an empty one.
    const std::vector<Case> cases = {
        {nullptr, 8.5, 11, 0.5, 0.5, 0.5, 0.5, false, true, false},
        {{{"paper", "letter"}}, 8.5, 11, 0.5, 0.5, 0.5, 0.5, false, true, false},
        {{{"paper", Json::array({4, "x"})}}, 4, 11, 0.5, 0.5, 0.5, 0.5, false, true, false},
        {{{"paper", Json::array({4, 5, 6})}}, 8.5, 11, 0.5, 0.5, 0.5, 0.5, false, true, false},
        {{{"margins", Json::array({1, 2, "x", 4})}}, 8.5, 11, 1, 2, 0.5, 4, false, true, false},
        {{{"margins", Json::array({1, 2})}}, 8.5, 11, 0.5, 0.5, 0.5, 0.5, false, true, false},
        {{{"landscape", 1}, {"background", false}, {"footer", "x"}}, 8.5, 11, 0.5, 0.5, 0.5, 0.5, false, false, false},
        {{{"footer", Json::object()}}, 8.5, 11, 0.5, 0.5, 0.5, 0.5, false, true, true},
    };
    for (const auto& c : cases) {
        const auto o = pdf_options_from_json(c.in);
        EXPECT_EQ(o.paper_width, c.w) << c.in.dump();
        EXPECT_EQ(o.paper_height, c.h) << c.in.dump();
        EXPECT_EQ((std::array{o.margin_top, o.margin_right, o.margin_bottom, o.margin_left}),
                  (std::array{c.top, c.right, c.bottom, c.left}))
            << c.in.dump();
        EXPECT_EQ(o.landscape, c.landscape) << c.in.dump();
        EXPECT_EQ(o.background, c.background) << c.in.dump();
        EXPECT_EQ(o.footer != nullptr, c.footer) << c.in.dump();
    }
    const auto o = pdf_options_from_json(Json{{"footer", {{"left", "Tracker"}, {"center", 3}, {"right", "{page}/{pages}"}}}});
    ASSERT_TRUE(o.footer);
    EXPECT_EQ(o.footer->left, "Tracker");
    // A part that isn't a text becomes empty without costing the footer its other parts.
    EXPECT_EQ(o.footer->center, "");
    // The page markers come through as written; reading the options doesn't fill them in.
    EXPECT_EQ(o.footer->right, "{page}/{pages}");
    EXPECT_EQ(o.footer->font_size, 8.0f);
}

TEST(SelftestShapes, FileDialogOptionsFromJson) {
    const auto o = file_dialog_options_from_json(
        Json{{"title", "Open"}, {"start", "/home"}, {"button", 5},
             {"kinds", Json::array({{{"name", "Pictures"}, {"endings", Json::array({"png", 4, "jpg"})}}, "junk"})}});
    EXPECT_EQ(o.title, "Open");
    EXPECT_EQ(o.start, fs::path("/home"));
    EXPECT_EQ(o.button, std::nullopt);
    // "junk" isn't an object but still makes an entry, with an empty name, so the count stays that
    // of the list.
    ASSERT_EQ(o.kinds.size(), 2u);
    EXPECT_EQ(o.kinds[0].name, "Pictures");
    // The 4 between the two endings is dropped, and the rest of the kind is kept.
    EXPECT_EQ(o.kinds[0].endings, (std::vector<std::string>{"png", "jpg"}));
    EXPECT_EQ(o.kinds[1].name, "");
    // Anything but an object gives the defaults and no error.
    const auto empty = file_dialog_options_from_json("not an object");
    EXPECT_EQ(empty.title, "");
    EXPECT_TRUE(empty.kinds.empty());
}

TEST(SelftestShapes, PathsAndTextsRefuseBadUtf8) {
    EXPECT_EQ(paths_from_json(Json::array({"a.txt", 3, nullptr, "b.txt"})), (std::vector<fs::path>{"a.txt", "b.txt"}));
    // A single text isn't taken for a list of one.
    EXPECT_TRUE(paths_from_json("a.txt").empty());
    EXPECT_EQ(paths_to_json({"/a", "/b"})->dump(), R"(["/a","/b"])");
    // The byte FF can't occur in UTF-8, and JSON text has to be UTF-8. One such path makes the
    // whole list fail, where leaving it out would hide a file from the test.
    auto bad = paths_to_json({"/a", std::string("/b\xFF")});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(folder_json(fs::path(std::string("\xC0"))).has_value());
    // No folder is an answer, null, and not an error; the same goes for the lists below.
    EXPECT_EQ(folder_json(std::nullopt).value(), nullptr);
    EXPECT_EQ(file_lists_to_json(std::nullopt).value(), nullptr);
    EXPECT_FALSE(file_lists_to_json(std::vector<std::vector<fs::path>>{{"/ok"}, {std::string("\xFF")}}).has_value());
}

TEST(SelftestShapes, WindowsAnswerKeepsOnlyTheAlwaysMembersForAClosedWindow) {
    Fixture f(std::nullopt);
    f.host->windows["print-1"] = Rect{0, 0, 816, 1056};
    f.seat.window_style_flags = [](std::string label) -> Task<std::optional<Json>> {
        // No flags for a window, as when it closes between being listed and being asked. It then
        // keeps id, ignoreMouse, visible and bounds and loses the five style members.
        if (label != "main") co_return std::nullopt;
        co_return Json{{"protected", false}, {"level", 0}, {"panel", false}, {"keys", true}, {"through", false}};
    };
    f.seat.ignores_mouse = [](const std::string& label) { return label == "print-1"; };
    EXPECT_EQ(qf::testing::run_task(windows_answer(f.seat)).dump(),
              R"({"main":{"protected":false,"level":0,"panel":false,"keys":true,"through":false,"id":4242,)"
              R"("ignoreMouse":false,"visible":true,"bounds":{"x":10.0,"y":20.0,"width":1240.0,"height":800.0}},)"
              R"("print-1":{"id":4242,"ignoreMouse":true,"visible":true,)"
              R"("bounds":{"x":0.0,"y":0.0,"width":816.0,"height":1056.0}}})");
}

TEST(SelftestShapes, PdfPageCountAndTextLines) {
    struct Case {
        std::string pdf;
        std::uint64_t pages;
    };
    // A page marker counts when another byte follows it and that byte isn't the s of /Pages, so
    // the second case gives 2. A /Count too long for the number type is passed over and the 3
    // after it used. Three markers beat a /Count of 2.
    const std::vector<Case> cases = {
        {"", 0},
        {"/Type /Page /Type/Page /Type /Pages", 2},
        {"/Type /Page", 0},  // the marker must be followed by a byte
        {"/Type /Pages /Count   12 >>", 12},
        {"/Count 99999999999999999999999 /Count 3 ", 3},
        {"/Type /Page\n/Type /Page\n/Type /Page\n/Count 2", 3},
        {"/Count x /Count", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_pdf_pages(c.pdf), c.pages) << c.pdf;

    // Keeps lines that end in Tj, without their line ending and without anything up to the last
    // Tm: "q 1 Tm 2 Tm (Two) Tj" leaves "(Two) Tj". TJ is another operator and doesn't count, and
    // the last line needs no line break.
    EXPECT_EQ(text_show_lines("BT\r\n1 0 0 1 36 24 Tm (Left) Tj\r\n(Plain) Tj\nq 1 Tm 2 Tm (Two) Tj\n(No) TJ\n(End) Tj"),
              (std::vector<std::string>{"(Left) Tj", "(Plain) Tj", "(Two) Tj", "(End) Tj"}));
    // Shorter than the five bytes the head is cut to, so the head is the whole text.
    const Json short_pdf = make_pdf_json("%P");
    EXPECT_EQ(short_pdf["head"], "%P");
    EXPECT_EQ(short_pdf["bytes"], 2);
    // The fifth byte completes the two-byte letter, so it survives the cut.
    EXPECT_EQ(make_pdf_json("%PD\xC3\xA9x")["head"], "%PD\xC3\xA9");
    // Here the cut falls inside the letter and leaves its first byte alone, which becomes the
    // replacement character U+FFFD so that the answer is still valid JSON text.
    EXPECT_EQ(make_pdf_json("%PDF\xC3\xA9")["head"], "%PDF\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qf::app
