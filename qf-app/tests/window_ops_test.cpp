// The window host's operations on real windows, under a virtual display with
// a window manager (maximizing needs one): closing, maximizing, a real save
// window answered as the person would, cut, copy and paste through the page
// browser's own commands, and in a self-test the doubles' answers.
//
// The tests run in a second run of this program on a virtual display and a
// session bus of its own; without Xvfb or openbox they are skipped.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "fake_bus.hpp"
#include "main_loop.hpp"
#include "programs.hpp"
#include "qf/app/desktop_session.hpp"
#include "qf/app/shell.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/runtime.hpp"
#include "qf/testing.hpp"
#include "temp_dir.hpp"
#include "test_pages.hpp"
#include "virtual_display.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qf::test::pump_until;

// The tests select by position in the first field: 0 to 8 is "resistor" and 9 to 13 is "pack", the
// end not included. The second field starts empty and receives the paste.
constexpr const char* k_page = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<input id="from" value="resistor pack"><input id="to" value="">
</body></html>)";

// The toolkit's dialog titled `title`, once it shows; null before.
GtkDialog* shown_dialog(const std::string& title) {
    // The caller owns the list but not the windows in it, so only the list itself is freed at the
    // end and the dialog returned is borrowed from the toolkit.
    GList* all = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* at = all; at; at = at->next) {
        auto* window = GTK_WINDOW(at->data);
        const gchar* t = gtk_window_get_title(window);
        // A window may have no title, so t is checked before the comparison. Requiring it to be
        // mapped keeps a dialog that is built but not yet on screen from being answered too early.
        if (GTK_IS_DIALOG(window) && t && title == t && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = GTK_DIALOG(window);
    }
    g_list_free(all);
    return found;
}

TEST(WindowOpsOnDisplay, RunsUnderAWindowManager) {
    // The variable marks the inner run, so that this test never starts a further run from inside
    // one.
    if (std::getenv("QF_WINDOW_OPS_INNER")) GTEST_SKIP() << "this is the inner run";
    for (const char* program : {"Xvfb", "openbox", "dbus-run-session"})
        if (!qf::test::have(program)) GTEST_SKIP() << program << " isn't installed";
    // A display of the run's own, never the person's: a window manager is
    // started on it.
    qf::test::VirtualDisplay display("1600x1000x24");
    // An empty text means the display started; anything else is the reason it didn't, shown with
    // the skip.
    if (auto why = display.start(); !why.empty()) GTEST_SKIP() << why;
    // The filter needs a dot right after "WindowOps", so it picks the fixture's tests below and
    // not this one. The display is a local object and has to stay in scope until the inner run has
    // ended.
    EXPECT_EQ(qf::test::run_self_again({{"QF_WINDOW_OPS_INNER", "1"}, {"DISPLAY", display.name()}}, "WindowOps.*",
                                       {"dbus-run-session", "--"}),
              0)
        << "the run on a display of its own failed (its output is above)";
}

// Runs a real window host on the shared shell. The test's own thread turns the UI loop while host
// tasks run on the runtime's threads, so a wait in here has to pump the loop; simply blocking
// would hold up the windows it waits for. Each test calls make_host first and then opens the
// windows it needs.
class WindowOps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving early keeps s_shell null, which SetUp takes as the sign to skip. The same
        // happens when the window manager can't be started.
        if (!std::getenv("QF_WINDOW_OPS_INNER")) return;
        s_window_manager = qf::test::start_program({"openbox"});
        if (s_window_manager <= 0) return;
        std::this_thread::sleep_for(500ms);  // it takes the screen over
        s_shell = new_gtk_shell();
    }
    static void TearDownTestSuite() {
        qf::test::end_program(s_window_manager);
    }

    void SetUp() override {
        if (!s_shell) GTEST_SKIP() << "runs on a display of its own (see WindowOpsOnDisplay)";
    }

    void TearDown() override {
        // googletest calls TearDown even after SetUp has skipped, and then there is no host to
        // close.
        if (!host) return;
        for (const auto& label : host->window_labels()) host->close_window(label);
        // The condition never holds, so this turns the loop for the full time; the tests use it
        // wherever they need a pause in which events are still handled. Here the closes get their
        // turn before the runtime stops.
        pump_until([] { return false; }, 200ms);
        ctx->runtime->stop();
    }

    // Builds everything one test needs. The host comes first because the page server, the event
    // bus and the context are all given it, and attaching comes last, when the context is filled
    // in. Only a self-test gets a platform, the fake one.
    void make_host(bool selftest) {
        WindowHostConfig config;
        config.selftest = selftest;
        config.kinds = build_window_kinds("Test", {{"main", window_kind("index.html", "Main", 500, 400, 300, 200)},
                                                   {"w", window_kind("index.html", "W", 500, 400, 300, 200)}});
        config.scheme = "qfops";
        config.shim = qf::test::k_test_shim;
        host = new_window_host(config);
        server = std::make_shared<qf::test::TestPageServer>(k_page);
        server->host = host;
        s_shell->register_page_scheme(config.scheme, server);
        ctx = std::make_shared<Ctx>();
        ctx->runtime = std::make_shared<Runtime>(2, 2);
        ctx->info.name = "Partwise";
        ctx->events = new_event_bus(host);
        ctx->host = host;
        if (selftest) ctx->platform = std::make_shared<FakePlatform>(m_dir / "trash");
        words = std::make_shared<Words>();
        // The handler holds the words by shared pointer and not through the fixture, so a late
        // event still has somewhere to write. The lock is needed because the test reads the list
        // while events may be arriving.
        subscription = ctx->events->subscribe("@window", [w = words](const Json& args) {
            std::lock_guard guard(w->lock);
            // Label and word are joined with a space, which gives entries such as "w closed", the
            // form that count looks for.
            w->heard.push_back(args.at(0).get<std::string>() + " " + args.at(1).get<std::string>());
        });
        WindowHostLinks links;
        links.ctx = ctx;
        // Nothing asks to keep the app running, so closing main leads to start_quit. That only
        // counts here, so no real quit follows and the window stays.
        links.keep_running = [] { return false; };
        links.start_quit = [this] { ++quits; };
        attach_window_host(host, s_shell, links);
    }

    // Runs a task on the runtime and turns the UI loop until the result is there or the limit is
    // reached. It can't be used for a task that waits for something this same thread must do next;
    // start is for that.
    template <class T>
    T run(Task<T> task, std::chrono::milliseconds limit = 60s) {
        return qf::test::run_pumping(ctx->runtime->executor(), std::move(task), limit);
    }

    // Opens a window of that label, shown, and waits until its page answers.
    void open(const std::string& label) {
        host->open_window(label, {Rect{100, 80, 500, 400}, {}, ShowMode::shown});
        // The script's own limit of 30 seconds is shorter than the 40 for the whole task, so a
        // page that never answers comes back as an error with a text, not as a pumping timeout.
        auto loaded = run(host->eval_and_wait(label, "document.readyState", 30s), 40s);
        // An assertion in a helper leaves only the helper, which is why the tests wrap open in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(pump_until([&] { return visible(label); }, 10s));
        pump_until([] { return false; }, 300ms);  // the window manager places it
    }

    // Starts a host task on the runtime; `wait` turns the UI loop until it answers.
    template <class T>
    std::shared_ptr<std::promise<T>> start(Task<T> task) {
        // Shared between the caller and the completion handler, so it lives until the task has
        // ended even if the test has already given up.
        auto promise = std::make_shared<std::promise<T>>();
        // An exception in the task is stored in the promise and thrown again when the test calls
        // get on the future.
        asio::co_spawn(ctx->runtime->executor(), std::move(task), [promise](std::exception_ptr e, T r) {
            if (e)
                promise->set_exception(e);
            else
                promise->set_value(std::move(r));
        });
        return promise;
    }

    // Answers the dialog titled `title` as the person would, once it shows.
    bool answer_dialog(const std::string& title, int response) {
        GtkDialog* dialog = nullptr;
        // The condition also stores the dialog, so the pointer is set once pumping succeeds. False
        // means it didn't show within 30 seconds.
        if (!pump_until([&] { return (dialog = shown_dialog(title)) != nullptr; }, 30s)) return false;
        pump_until([] { return false; }, 300ms);  // its folder is read
        gtk_dialog_response(dialog, response);
        return true;
    }

    // The host's questions, answered while the UI loop turns here.
    bool visible(const std::string& label) { return run(host->is_window_visible(label), 15s); }
    bool maximized(const std::string& label) { return run(host->is_window_maximized(label), 15s); }
    std::optional<Rect> bounds(const std::string& label) { return run(host->window_bounds(label), 15s); }
    std::optional<Rect> normal(const std::string& label) { return run(host->normal_window_bounds(label), 25s); }
    std::optional<Json> flags(const std::string& label) { return run(host->window_style_flags(label), 15s); }

    // A failed script comes back as a text starting with "failed: ", so a comparison with the
    // expected value simply fails and the reason can be printed.
    Json eval(const std::string& label, const std::string& script) {
        auto r = run(host->eval_and_wait(label, script, 10s), 20s);
        return r ? *r : Json("failed: " + r.error());
    }

    // Returns a copy made under the lock, so callers can walk it while more events come in.
    std::vector<std::string> heard() {
        std::lock_guard guard(words->lock);
        return words->heard;
    }
    // Counts entries equal to the whole text, so "w closed" and "main close" are never mixed up.
    std::size_t count(const std::string& word) {
        std::size_t n = 0;
        for (const auto& w : heard()) n += w == word;
        return n;
    }

    struct Words {
        std::mutex lock;
        std::vector<std::string> heard;
    };

    static inline std::shared_ptr<Shell> s_shell;
    static inline pid_t s_window_manager = 0;
    // Declared first and so destroyed last among these members: the fake platform's trash folder
    // lies inside it.
    qf::test::TempDir m_dir{"qf-window-ops"};
    std::shared_ptr<WindowHost> host;
    std::shared_ptr<qf::test::TestPageServer> server;
    std::shared_ptr<Ctx> ctx;
    std::shared_ptr<Words> words;
    // Declared after ctx and words, so it is given up before the fixture lets go of either.
    Subscription subscription;
    std::atomic<int> quits{0};
};

TEST_F(WindowOps, CloseTakesTheRecordFirstAndSaysClosedOnce) {
    make_host(false);
    ASSERT_NO_FATAL_FAILURE(open("w"));
    host->close_window("nobody");
    pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(visible("w")) << "a close without a record touched another window";

    host->close_window("w");
    // Asked before the loop turns again, so this shows what close_window does at once. The
    // "closed" word is waited for separately, with the loop turning.
    EXPECT_FALSE(host->is_window_open("w")) << "the record goes before the window";
    ASSERT_TRUE(pump_until([&] { return count("w closed") > 0; }, 5s));
    pump_until([] { return false; }, 400ms);  // room for a second word
    EXPECT_EQ(count("w closed"), 1u);
    EXPECT_FALSE(visible("w"));
    // The record is already gone, so this close finds nothing and must not announce the window a
    // second time.
    host->close_window("w");
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(count("w closed"), 1u);
}

TEST_F(WindowOps, ClosingMainGoesByItsCloseRule) {
    make_host(false);
    ASSERT_NO_FATAL_FAILURE(open("main"));
    host->close_window("main");
    ASSERT_TRUE(pump_until([&] { return quits.load() == 1; }, 5s)) << "closing main didn't start the quit";
    // For main the word is "close", a request, and not "closed": the window is still there.
    EXPECT_EQ(count("main close"), 1u);
    EXPECT_TRUE(host->is_window_open("main")) << "the quit closes main, not the close itself";
}

TEST_F(WindowOps, MaximizingTwiceKeepsTheBoundsFromBeforeTheFirst) {
    make_host(false);
    ASSERT_NO_FATAL_FAILURE(open("w"));
    const auto before = bounds("w");
    ASSERT_TRUE(before);
    host->maximize_window("w");
    ASSERT_TRUE(pump_until([&] { return maximized("w"); }, 5s)) << "no window manager?";
    pump_until([] { return false; }, 600ms);  // later moves must not replace the kept bounds
    // The window already fills the screen at this point. If this call stored the current bounds
    // again, the normal bounds would become the maximized ones and the comparison below would
    // fail.
    host->maximize_window("w");
    pump_until([] { return false; }, 300ms);
    const auto during = bounds("w");
    ASSERT_TRUE(during);
    EXPECT_GT(during->width, before->width);
    EXPECT_EQ(normal("w"), before);

    host->unmaximize_window("w");
    // The window manager acts in its own time, so the state and then the bounds are each polled
    // instead of read once.
    ASSERT_TRUE(pump_until([&] { return !maximized("w"); }, 5s));
    ASSERT_TRUE(pump_until([&] { return bounds("w") == before; }, 5s))
        << "after: " << bounds("w")->width;
    EXPECT_EQ(normal("w"), before);
}

TEST_F(WindowOps, ARealSaveWindowAnswersWhatThePersonDid) {
    make_host(false);
    ASSERT_NO_FATAL_FAILURE(open("w"));
    const fs::path folder = m_dir / "guides";
    fs::create_directories(folder);
    FileDialogOptions options = add_file_filter(new_file_dialog_options("Save a copy"), "PDF", {"pdf"});
    // A full path: its folder is where the dialog opens and its last part is the proposed name.
    options.start = folder / "Desk lamp.pdf";

    // Accepting takes the proposed name in the start folder.
    auto saving = start(host->save_file_dialog("w", options));
    // Started with start and not with run, because run would wait for an answer that this very
    // thread has yet to give through answer_dialog.
    auto saved = saving->get_future();
    ASSERT_TRUE(answer_dialog("Save a copy", GTK_RESPONSE_ACCEPT)) << "the save window never showed";
    // A wait of zero only looks whether the result is there, so the loop keeps turning between
    // looks.
    ASSERT_TRUE(pump_until([&] { return saved.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(saved.get(), folder / "Desk lamp.pdf");

    // Cancelling (Escape, the close button) answers none.
    saving = start(host->save_file_dialog("w", options));
    // A promise hands out its future once and a future its value once, so the second dialog needs
    // a new pair.
    saved = saving->get_future();
    ASSERT_TRUE(answer_dialog("Save a copy", GTK_RESPONSE_CANCEL)) << "the save window never showed";
    ASSERT_TRUE(pump_until([&] { return saved.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(saved.get(), std::nullopt);

    // No window: none at once, and nothing shows.
    EXPECT_EQ(run(host->save_file_dialog("nobody", options), 5s), std::nullopt);
}

TEST_F(WindowOps, CopyAndPasteGoThroughTheSystemClipboard) {
    make_host(false);
    ASSERT_NO_FATAL_FAILURE(open("w"));
    eval("w", "(() => { const f = document.getElementById('from'); f.focus(); f.setSelectionRange(0, 8); "
              "return true; })()");
    host->press_key("w", EditCommand::copy);
    // The key press returns before the copy has gone through; moving the focus too early could
    // change what is copied.
    pump_until([] { return false; }, 300ms);
    eval("w", "(() => { document.getElementById('to').focus(); return true; })()");
    host->press_key("w", EditCommand::paste);
    // The paste also arrives later, so the field is read again and again until it holds the eight
    // selected characters.
    ASSERT_TRUE(pump_until([&] { return eval("w", "document.getElementById('to').value") == Json("resistor"); }, 5s))
        << eval("w", "document.getElementById('to').value");
    // A label with no window does nothing.
    host->press_key("nobody", EditCommand::copy);
}

TEST_F(WindowOps, InASelfTestTheDoublesAnswer) {
    make_host(true);
    ASSERT_NO_FATAL_FAILURE(open("w"));
    auto fake = host->fake_host();
    ASSERT_TRUE(fake);
    // One pick for two menus: the first call gets "b", the second gets none, and both menus are
    // recorded.
    fake->queue_menu_pick("b");
    const std::vector<MenuItem> items{MenuItem{false, "a", "A", {}, {}, true}, MenuItem::make_separator(),
                                      MenuItem{false, "b", "B", {}, "Ctrl+B", true}};
    EXPECT_EQ(run(host->show_menu("w", items, Point{10, 20})), "b");
    EXPECT_EQ(run(host->show_menu("w", items, std::nullopt)), std::nullopt);
    ASSERT_EQ(fake->recorded_menus().size(), 2u);
    EXPECT_EQ(fake->recorded_menus()[0], items);

    // The same with questions: the first call gets the queued 1 and the second, asked without a
    // window, gets 0. Both are recorded.
    fake->queue_question_answer(1);
    const Question q{"Save the guide?", "", {"Save", "Don't save", "Cancel"}, 2};
    EXPECT_EQ(run(host->ask_question("w", q)), 1u);
    EXPECT_EQ(run(host->ask_question(std::nullopt, q)), 0u);
    EXPECT_EQ(fake->recorded_questions().size(), 2u);

    // Copy reads the page's selection onto the test clipboard.
    eval("w", "(() => { const f = document.getElementById('from'); f.focus(); f.setSelectionRange(9, 13); "
              "return true; })()");
    host->press_key("w", EditCommand::copy);
    auto& platform = fake_platform_of(*ctx->platform);
    // The selection is fetched from the page after press_key returns, so the clipboard is polled.
    ASSERT_TRUE(pump_until([&] { return platform.read_fake_clipboard().text == "pack"; }, 5s));
    // The selection from the copy still stands, so the cut removes "pack" and leaves "resistor "
    // with the space at its end.
    host->press_key("w", EditCommand::cut);
    ASSERT_TRUE(pump_until([&] { return eval("w", "document.getElementById('from').value") == Json("resistor "); }, 5s));

    host->keep_awake(true);
    host->keep_awake(false);
    host->request_attention(true);
    host->start_file_drag("w", {m_dir / "a.pdf"}, {});
    // Read without pumping in between: the doubles record during the call itself.
    EXPECT_EQ(fake->recorded_keep_awake(), (std::vector<bool>{true, false}));
    EXPECT_EQ(fake->recorded_attention(), std::vector<bool>{true});
    EXPECT_EQ(fake->recorded_file_drags().size(), 1u);
    EXPECT_TRUE(run(host->other_platform_window_op("w", {}, {}, {}, Json())));
}

TEST_F(WindowOps, StyleMembersFollowTheOperations) {
    make_host(false);
    ASSERT_NO_FATAL_FAILURE(open("w"));
    // Compared as text, so the order of the members is checked as well as their values.
    EXPECT_EQ(flags("w")->dump(),
              R"({"protected":false,"level":0,"panel":false,"keys":true,"through":false})");
    host->set_always_on_top("w", true);
    host->set_ignore_mouse("w", true);
    host->set_content_protected("w", true);
    pump_until([] { return false; }, 200ms);
    // Each operation changes one member: on top raises level from 0 to 1, ignoring the mouse sets
    // through, and protection sets protected. The other two stay as they were.
    EXPECT_EQ(flags("w")->dump(),
              R"({"protected":true,"level":1,"panel":false,"keys":true,"through":true})");
    // Answered directly by the host, without a task, and must agree with the through member.
    EXPECT_TRUE(host->ignores_mouse("w"));
    host->set_ignore_mouse("w", false);
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(flags("w")->at("through"), false);
    EXPECT_EQ(flags("nobody"), std::nullopt);
}

TEST_F(WindowOps, TheSessionKeepsTheScreenOnAndAsksBeforeLoggingOff) {
    // The desktop's session manager, on the run's own session bus.
    qf::test::FakeSessionManager manager;
    ASSERT_TRUE(manager.ready()) << manager.failure();
    make_host(false);
    ASSERT_NO_FATAL_FAILURE(open("main"));
    std::atomic<int> saves{0};
    // The manager has to be on the bus before this call, and the registration is expected as soon
    // as it returns, since the next check doesn't pump. A busy reason of none means the app has
    // nothing against logging off.
    join_desktop_session("local.quillfen.partwise", SessionLinks{.busy_reason = [] { return std::nullopt; },
                                                                 .save_settings = [&saves] { ++saves; }});
    // Counts calls by how they begin, so "Inhibit" covers all inhibit requests but no "Uninhibit".
    auto has = [&](const std::string& start) {
        std::size_t n = 0;
        for (const auto& call : manager.calls()) n += call.starts_with(start);
        return n;
    };
    ASSERT_EQ(has("RegisterClient('local.quillfen.partwise'"), 1u);

    // Idle (8) and suspend (4) in one request, held once however often asked.
    host->keep_screen_awake(true);
    host->keep_screen_awake(true);
    ASSERT_TRUE(pump_until([&] { return has("Inhibit") > 0; }, 5s));
    // Gives a second request time to turn up, so that the count of 1 means something.
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(has("Inhibit"), 1u);
    EXPECT_EQ(has("Inhibit('local.quillfen.partwise', "), 1u);
    for (const auto& call : manager.calls()) {
        if (call.starts_with("Inhibit")) {
            // 12 is 8 + 4, both kinds in one request. 41 is the number the manager hands back, and
            // the release below has to name it.
            EXPECT_TRUE(call.ends_with("'Keeping the screen on', 12) -> 41")) << call;
        }
    }
    host->keep_screen_awake(false);
    ASSERT_TRUE(pump_until([&] { return has("Uninhibit(41,)") == 1; }, 5s));
    // Nothing is held any more, so this must not send a second release.
    host->keep_screen_awake(false);
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(has("Uninhibit"), 1u);

    // Before the session ends the settings are saved and the log-off allowed
    // (other clients of the bus, such as the accessibility bus, answer too:
    // the answer that counts is the app's own).
    manager.ask_before_ending();
    // The question and the answer both cross the bus, so the loop turns until the settings were
    // saved exactly once and the answer is in. It is true with an empty reason, because
    // busy_reason gave none.
    ASSERT_TRUE(pump_until(
        [&] { return saves.load() == 1 && has("EndSessionResponse(true, '') from local.quillfen.partwise") == 1; },
        5s))
        << saves.load() << " " << testing::PrintToString(manager.calls());
}

}  // namespace
}  // namespace qf::app
