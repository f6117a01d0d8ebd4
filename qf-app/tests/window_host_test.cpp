// The window host in real windows: readiness, events and scripts into
// pages, evaluations, the navigation rule, closing. Uses the display in
// DISPLAY, or starts a private virtual display of its own when there is
// none and Xvfb is installed; skipped when neither can be had.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/Xrandr.h>

#include "main_loop.hpp"
#include "run_task.hpp"
#include "qf/app/shell.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/runtime.hpp"
#include "virtual_display.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;
using qf::testing::run_task;
using qf::test::pump_until;

// A small stand-in for the page shim: the same outer shape, the bridge the
// host's window script uses, and page globals that record what arrives.
constexpr const char* k_test_shim = R"JS((function (boot) {
const bridge = {
  plays: new Map(),
  call: (channel, args) => fetch('/__ipc/' + encodeURIComponent(channel),
                                 { method: 'POST', body: JSON.stringify(args || []) }),
};
window.got = [];
window.boot = boot;
window.errors = [];
const ownError = console.error.bind(console);
console.error = (...items) => { window.errors.push(String(items[0])); ownError(...items); };
Object.defineProperty(window, '__qf', { value: Object.freeze({
  deliver: (channel, text) => window.got.push([channel, JSON.parse(text)]),
  answer: (id, ok, value) => bridge.call('$eval', [id, ok, value]),
  play: (id) => { const start = bridge.plays.get(id); if (start) start(); },
}) });
document.addEventListener('DOMContentLoaded', () => setTimeout(() => bridge.call('$ready', []), 0));
(function () {)JS";

// Served for both page paths, so differences that tests see between windows come from the shim and
// the host, not from the markup.
constexpr const char* k_page = "<!doctype html><html><head><title>t</title></head><body>page</body></html>";

// Answers page files and the few "$" channels these tests need, the way
// the transport would.
class TestServer : public PageServer {
public:
    // Weak, so that the server doesn't keep a test's host alive. A request that comes after the
    // host is gone finds no owner and falls through to the 404.
    std::weak_ptr<WindowHost> host;
    // Guards the records below, which `serve` writes while tests read them.
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> senders;  // label, from the app's page
    // One entry for each "$ready" call, repeats included, so a reload can be told by a count of 2.
    std::vector<std::string> readies;
    int page_loads = 0;

    // Records the sender, then routes by path: the two pages, the channel left unanswered, the "$"
    // channels passed on to the host, and 404 for the rest. The lock is released before the host
    // or `done` is called, so neither runs while it is held.
    void serve(PageRequest request, PageDone done) override {
        {
            std::lock_guard g(lock);
            senders.emplace_back(request.sender_label, request.from_app_page);
        }
        auto h = host.lock();
        if (request.path == "/index.html" || request.path == "/print.html") {
            {
                std::lock_guard g(lock);
                ++page_loads;
            }
            done(PageResponse{200, "text/html", {}, k_page});
            return;
        }
        if (request.path == "/__ipc/never") return;  // nobody answers: the host must still finish it
        if (request.path.starts_with("/__ipc/") && h) {
            // The prefix is seven characters long. The rest is still percent-encoded, as the shim
            // encodes the channel, so "$ready" has to be compared as "%24ready".
            const std::string channel = request.path.substr(7);
            // Parsing without exceptions: a malformed body gives a discarded value, which isn't an
            // array and so can't reach `settle_eval`.
            Json args = Json::parse(request.body, nullptr, false);
            if (channel == "%24ready") {
                {
                    std::lock_guard g(lock);
                    // Noted before the host is told, so finding the label here doesn't prove that
                    // the window is on screen yet. Tests that need it visible poll for that
                    // separately.
                    readies.push_back(request.sender_label);
                }
                h->page_ready(request.sender_label);
            } else if (channel == "%24eval" && args.is_array() && args.size() == 3) {
                // The three arguments are the evaluation's id, whether it succeeded, and its value
                // or error, in the order in which the shim's `answer` sends them.
                h->settle_eval(request.sender_label, args[0].get<std::uint64_t>(), args[1], args[2]);
            } else if (channel == "%24close") {
                h->close_from_page(request.sender_label);
            }
            // Answered from another thread, as the transport does.
            std::thread([done] { done(PageResponse{200, "application/json", {}, "{\"ok\":null}"}); }).detach();
            return;
        }
        done(PageResponse{404, "text/plain", {}, "no"});
    }
};

// A 24 x 24 PNG for the windows' icon.
std::string icon_png() {
    // With alpha and eight bits per sample; the fill colour below is read as red, green, blue,
    // alpha, so FF at its end makes it opaque.
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 24, 24);
    gdk_pixbuf_fill(picture, 0x2080C0FF);
    gchar* data = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(picture, &data, &size, "png", nullptr, nullptr);
    // An empty string stands for a failed save. The bytes are copied with their length, since a
    // PNG contains zeros, and GLib's buffer is freed afterwards.
    std::string png = saved ? std::string(data, size) : std::string();
    g_free(data);
    g_object_unref(picture);
    return png;
}

// Gives each test a fresh host, page server, context and event bus, attached to one shell that the
// whole suite shares. The test's thread is also the UI thread, so nothing in a window moves on
// unless a test pumps the loop.
class WindowHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returns a reason when no display can be had. The shell then stays null, and `SetUp`
        // skips each test with that reason.
        s_no_display = qf::test::ensure_display("1600x1000x24");
        if (!s_no_display.empty()) return;
        s_shell = new_gtk_shell();
    }

    void SetUp() override {
        if (!s_shell) GTEST_SKIP() << (s_no_display.empty() ? "no display" : s_no_display);
        WindowHostConfig config;
        WindowKind print = window_kind("print.html", "Print", 400, 300, 200, 200);
        // Without a button point the print window gets no frame buttons drawn into its page; the
        // page script test relies on this difference from main.
        print.button_point.reset();
        // Labels such as "print-1" belong to this kind, while "printer" doesn't match it and opens
        // nothing.
        config.kinds = build_window_kinds("Test", {{"print", print}});
        config.scheme = "qftest";
        config.shim = k_test_shim;
        // The first script throws on purpose and the second leaves a mark, so a test can see that
        // a failure doesn't stop the ones after it.
        config.page_scripts = {{"broken", "throw new Error('broken on purpose');"}, {"after", "window.after = 1;"}};
        config.icon_png = icon_png();
        host = new_window_host(config);
        server = std::make_shared<TestServer>();
        server->host = host;
        // The scheme is registered before the host is attached, so a window's first page load
        // already finds this test's server.
        s_shell->register_page_scheme(config.scheme, server);
        ctx = std::make_shared<Ctx>();
        ctx->runtime = std::make_shared<Runtime>(1, 1);
        ctx->events = new_event_bus(host);
        ctx->host = host;
        // Captures the fixture itself, so `TearDown` has to end this subscription before the
        // fixture goes away. The lock is there because words may be published from another thread
        // than the one reading them.
        watch = ctx->events->subscribe("@window", [this](const Json& args) {
            std::lock_guard g(words_lock);
            words.push_back(args.dump());
        });
        WindowHostLinks links;
        links.ctx = ctx;
        // Tells the host that the app outlives its main window, so closing main hides it until
        // `set_exiting` is called.
        links.keep_running = [] { return true; };
        attach_window_host(host, s_shell, links);
    }

    void TearDown() override {
        // `TearDown` runs after a skipped `SetUp` too, and then there is no host to take down.
        if (!host) return;
        for (const auto& label : host->window_labels()) host->close_window(label);
        // The condition stays false, so this just turns the loop for 100 ms and lets the closes
        // finish while the subscription and the runtime still exist.
        pump_until([] { return false; }, 100ms);
        watch.end();
        ctx->runtime->stop();
    }

    // Runs the evaluation on the runtime and pumps the UI loop until its result is there. Waiting
    // on the future directly would hang, since the page's answer needs that loop. Call it from the
    // test's own thread.
    Result<Json> eval(const std::string& label, const std::string& script, std::chrono::milliseconds limit = 5s) {
        // Shared with the completion callback, which may still run after this method has given up
        // and returned.
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        asio::co_spawn(ctx->runtime->executor(), host->eval_and_wait(label, script, limit),
                       [promise](std::exception_ptr e, Result<Json> r) {
                           promise->set_value(e ? Result<Json>(fail("exception")) : std::move(r));
                       });
        // Far above the default limit of 5 s, so the host's own timeout error normally arrives
        // before this one.
        if (!pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, 40s))
            return fail("the test waited too long");
        return future.get();
    }

    // True as soon as the label has been ready once in this test. After a reload or a reopening it
    // would pass on the old entry, so those tests count the entries instead.
    bool wait_ready(const std::string& label) {
        return pump_until(
            [&] {
                std::lock_guard g(server->lock);
                return std::count(server->readies.begin(), server->readies.end(), label) > 0;
            },
            20s);
    }

    std::vector<std::string> window_words() {
        std::lock_guard g(words_lock);
        return words;
    }

    // Made once for the suite and used again by each test's host.
    static inline std::shared_ptr<Shell> s_shell;
    static inline std::string s_no_display;  // why there is no display, when there is none
    std::shared_ptr<WindowHost> host;
    std::shared_ptr<TestServer> server;
    std::shared_ptr<Ctx> ctx;
    Subscription watch;
    std::mutex words_lock;
    std::vector<std::string> words;
};

// Before attachment there is no UI thread to answer, so questions must get an empty answer at once
// and commands must do nothing.
TEST(WindowHostBeforeAttach, AnswersNoneAtOnceAndOpensNothing) {
    WindowHostConfig config;
    config.kinds = build_window_kinds("Test", {});
    config.scheme = "qftest";
    auto host = new_window_host(config);
    // One clock runs over all the calls below: if a single one waited for a UI thread, the total
    // would pass the limit of 1 s.
    const auto started = std::chrono::steady_clock::now();
    host->open_window("main", {std::nullopt, {}, ShowMode::focused});
    EXPECT_FALSE(host->is_window_open("main"));
    EXPECT_TRUE(host->window_labels().empty());
    EXPECT_FALSE(run_task(host->is_window_visible("main")));
    EXPECT_FALSE(run_task(host->window_bounds("main")));
    EXPECT_FALSE(run_task(host->normal_window_bounds("main")));
    EXPECT_TRUE(run_task(host->displays()).empty());
    EXPECT_FALSE(run_task(host->primary_display()));
    // The pointer's position has no "none" form, so the origin stands in for it.
    EXPECT_EQ(run_task(host->cursor_position()), (Point{0, 0}));
    host->send(std::nullopt, "x", Json::array());
    host->page_ready("main");
    host->close_window("main");
    host->quit();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(host->fake_host());
    EXPECT_EQ(host->page_origin(), "qftest://localhost");

    // The same configuration with the self-test switched on, to compare the two hosts side by
    // side.
    config.selftest = true;
    auto test_host = new_window_host(config);
    EXPECT_TRUE(test_host->fake_host());
    // Page lines are kept only in a self-test.
    host->log_page_line("main", "error", "one");
    test_host->log_page_line("main", "warn", "two");
    EXPECT_TRUE(host->page_lines().empty());
    ASSERT_EQ(test_host->page_lines().size(), 1u);
    EXPECT_EQ(test_host->page_lines()[0].dump(), R"({"window":"main","level":"warn","text":"two"})");
}

// A runtime worker awaits the UI thread's answers and is free meanwhile:
// with one worker, other work runs while the answers are still pending.
TEST_F(WindowHostTest, AnsweredOperationsLeaveTheRuntimeFree) {
    host->open_window("main", {std::nullopt, {}, ShowMode::shown});
    ASSERT_TRUE(wait_ready("main"));
    ASSERT_TRUE(pump_until([&] { return run_task(host->is_window_visible("main")); }, 5s));

    // Both flags start as the opposite of the expected answer, so an answer that was never stored
    // fails the test.
    struct Seen {
        bool visible = false;
        bool nowhere = true;
        std::optional<Rect> bounds;
        std::vector<DisplayInfo> displays;
    };
    auto asked = std::make_shared<std::promise<Seen>>();
    auto answers = asked->get_future();
    // The host and the promise are passed as parameters, which are copied into the coroutine's
    // frame. Captures would live in the temporary lambda, which is gone before the coroutine
    // resumes.
    asio::co_spawn(
        ctx->runtime->executor(),
        [](std::shared_ptr<WindowHost> h, std::shared_ptr<std::promise<Seen>> out) -> Task<void> {
            Seen seen;
            auto visible = h->is_window_visible("main");
            seen.visible = co_await std::move(visible);
            auto bounds = h->window_bounds("main");
            seen.bounds = co_await std::move(bounds);
            auto displays = h->displays();
            seen.displays = co_await std::move(displays);
            auto nowhere = h->is_window_visible("nowhere");
            seen.nowhere = co_await std::move(nowhere);
            out->set_value(std::move(seen));
        }(host, asked),
        asio::detached);
    // The UI thread isn't turning its loop yet, so the answers are pending;
    // the one worker still runs other work.
    std::promise<void> other;
    auto other_done = other.get_future();
    asio::post(ctx->runtime->executor(), [&other] { other.set_value(); });
    // A plain wait that doesn't turn the loop, which is what keeps the UI thread's answers
    // pending. If the coroutine held the one worker while waiting, the posted work couldn't run.
    EXPECT_EQ(other_done.wait_for(3s), std::future_status::ready) << "the worker is blocked on the UI thread";
    EXPECT_EQ(answers.wait_for(0s), std::future_status::timeout) << "answered without the UI thread";

    // Now the loop turns, and the four questions are answered one after another.
    ASSERT_TRUE(pump_until([&] { return answers.wait_for(0s) == std::future_status::ready; }, 15s));
    const Seen seen = answers.get();
    EXPECT_TRUE(seen.visible);
    EXPECT_FALSE(seen.nowhere);
    ASSERT_TRUE(seen.bounds);
    EXPECT_GT(seen.bounds->width, 0);
    EXPECT_FALSE(seen.displays.empty());
}

TEST_F(WindowHostTest, ShownOnlyWhenReadyAndEventsKeepTheirOrder) {
    host->send(std::nullopt, "early", Json::array({1}));  // no window yet: goes nowhere
    host->open_window("main", {std::nullopt, {}, ShowMode::focused});
    EXPECT_TRUE(host->is_window_open("main"));
    // Sent before the page is ready, so the host has to hold it. The keys z and y are out of
    // alphabetical order on purpose, to show that their order survives.
    host->send("main", "before", Json::array({"a", Json{{"z", 1}, {"y", 2}}}));
    host->send(std::nullopt, "before-all", Json::array());
    // The window is open but its page hasn't reported ready, so it must not be on screen yet.
    EXPECT_FALSE(run_task(host->is_window_visible("main")));

    ASSERT_TRUE(wait_ready("main"));
    ASSERT_TRUE(pump_until([&] { return run_task(host->is_window_visible("main")); }, 5s));
    host->send("main", "after", Json::array({2}));

    // The 50 ms timer gives deliveries still under way time to arrive before the list is read.
    auto got = eval("main", "new Promise((r) => setTimeout(() => r(window.got), 50))");
    ASSERT_TRUE(got) << got.error();
    // The two held events come first, in the order they were sent, then the later one. "early" is
    // missing because no window was open at the time.
    EXPECT_EQ(got->dump(), R"([["before",["a",{"z":1,"y":2}]],["before-all",[]],["after",[2]]])");

    auto boot = eval("main", "window.boot");
    ASSERT_TRUE(boot) << boot.error();
    EXPECT_EQ(boot->dump(), R"({"platform":"win32","window":"main","selftest":false})");

    const auto w = window_words();
    const auto ready = std::find(w.begin(), w.end(), R"(["main","ready"])");
    const auto shown = std::find(w.begin(), w.end(), R"(["main","show"])");
    // Both words must be found before their positions are compared; a missing "show" would
    // otherwise look like a later one.
    ASSERT_NE(ready, w.end());
    ASSERT_NE(shown, w.end());
    EXPECT_LT(ready - w.begin(), shown - w.begin());

    std::lock_guard g(server->lock);
    // Page loads and bridge calls alike have to carry the window's label and count as coming from
    // the app's page.
    for (const auto& [label, from_app] : server->senders) {
        EXPECT_EQ(label, "main");
        EXPECT_TRUE(from_app);
    }
}

TEST_F(WindowHostTest, EvaluationAnswersAndFailures) {
    host->open_window("main", {});
    ASSERT_TRUE(wait_ready("main"));
    struct Case {
        const char* script;
        std::optional<std::string> value;  // compact JSON
        // Just the beginning, because a thrown error's text goes on after the message with a stack
        // that differs from run to run.
        std::optional<std::string> error_start;
    };
    // `undefined` has no JSON form and becomes null, and a promise is awaited. The script that
    // ends in a comment checks that code following it isn't swallowed by the comment. A BigInt and
    // an object containing itself can't be turned into JSON, so they have to give an error.
    const Case cases[] = {
        {"1 + 2", "3", std::nullopt},
        {"undefined", "null", std::nullopt},
        {"({b: 1, a: [true, 'x']})", R"({"b":1,"a":[true,"x"]})", std::nullopt},
        {"Promise.resolve('later')", "\"later\"", std::nullopt},
        {"40 + 2 // a comment at the end", "42", std::nullopt},
        {"(() => { throw new TypeError('boom'); })()", std::nullopt, "TypeError: boom\n"},
        {"Promise.reject('plain')", std::nullopt, "plain"},
        {"10n", std::nullopt, "The page's answer couldn't be sent back"},
        {"(() => { const o = {}; o.o = o; return o; })()", std::nullopt, "The page's answer couldn't be sent back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto started = std::chrono::steady_clock::now();
        auto got = eval("main", c.script);
        // Shorter than the 5 s limit in `eval`, so a case that is lost and merely times out can't
        // pass for a prompt failure.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
        if (c.value) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->dump(), *c.value);
        } else {
            ASSERT_FALSE(got) << got->dump();
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(got.error().rfind(*c.error_start, 0), 0u) << got.error();
        }
    }

    auto missing = eval("nowhere", "1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "There's no window called nowhere.");

    // This promise never settles, so the 300 ms limit must end the wait, with an error that names
    // the window and quotes the script.
    auto slow = eval("main", "new Promise(() => {})", 300ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "main didn't answer: new Promise(() => {})");
}

TEST_F(WindowHostTest, PagesStayOnTheAppsOrigin) {
    host->open_window("main", {});
    ASSERT_TRUE(wait_ready("main"));
    // A refused window gives the page null, the same as a blocked popup.
    auto opened = eval("main", "window.open('https://example.com/') === null");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, true);
    // The comma expression makes the script's value 1, so the evaluation has something simple to
    // answer while the navigation is being refused.
    ASSERT_TRUE(eval("main", "(location.href = 'https://example.com/', 1)"));
    // This address begins with the very text of the app's origin but names another host, so
    // comparing prefixes alone would let it through.
    ASSERT_TRUE(eval("main", "(location.href = '" + host->page_origin() + ".evil.example/', 1)"));
    // Time for a navigation to take effect, if one had been let through, before the location is
    // read.
    pump_until([] { return false; }, 300ms);
    auto where = eval("main", "location.href");
    ASSERT_TRUE(where) << where.error();
    EXPECT_EQ(*where, host->page_origin() + "/index.html");
    EXPECT_EQ(host->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowHostTest, AReloadHoldsEventsUntilTheNewPageIsReady) {
    host->open_window("main", {});
    ASSERT_TRUE(wait_ready("main"));
    // The reload is put off to a timer so that the evaluation can answer first; reloading at once
    // could take the page away before its answer was sent.
    ASSERT_TRUE(eval("main", "(setTimeout(() => location.reload(), 0), 1)"));
    // Wait for the second "$ready"; what is sent meanwhile must not be lost.
    const auto readies = [&] {
        std::lock_guard g(server->lock);
        return std::count(server->readies.begin(), server->readies.end(), "main");
    };
    // The second load has been requested at this point, so the old page is on its way out. The
    // event sent next is meant for the gap before the new page says it is ready.
    ASSERT_TRUE(pump_until(
        [&] {
            std::lock_guard g(server->lock);
            return server->page_loads >= 2;
        },
        10s));
    host->send("main", "during", Json::array({1}));
    ASSERT_TRUE(pump_until([&] { return readies() >= 2; }, 20s));
    auto got = eval("main", "new Promise((r) => setTimeout(() => r(window.got), 50))");
    ASSERT_TRUE(got) << got.error();
    // `window.got` belongs to the new page, so finding the event there shows that it was held and
    // not delivered to the old one.
    EXPECT_EQ(got->dump(), R"([["during",[1]]])");
}

TEST_F(WindowHostTest, ClosingSendsClosedOnceAndEndsItsEvaluations) {
    host->open_window("print-1", {});
    host->open_window("printer", {});  // no such kind: nothing opens
    host->open_window("main", {});
    // The labels come back sorted and not in the order of opening: main was opened last.
    EXPECT_EQ(host->window_labels(), (std::vector<std::string>{"main", "print-1"}));
    ASSERT_TRUE(wait_ready("print-1"));

    // A page request nobody answers is still finished, with an error.
    auto dropped = eval("print-1", "fetch('/__ipc/never', {method: 'POST'}).then(() => 'answered', () => 'failed')");
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(*dropped, "failed");

    host->close_window("print-1");
    // The label is given up at once, before the loop has had a chance to take the real window
    // down.
    EXPECT_FALSE(host->is_window_open("print-1"));
    pump_until([] { return false; }, 200ms);
    const auto w = window_words();
    // Counted after the loop has turned, so that a second "closed" sent during the teardown would
    // show up.
    EXPECT_EQ(std::count(w.begin(), w.end(), R"(["print-1","closed"])"), 1);
    auto gone = eval("print-1", "1");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "There's no window called print-1.");

    // The page's own window.close of a window other than main closes it.
    ASSERT_TRUE(wait_ready("main"));
    host->open_window("print-2", {});
    ASSERT_TRUE(wait_ready("print-2"));
    // The delay of 20 ms lets the evaluation's answer leave before the page closes its own window.
    ASSERT_TRUE(eval("print-2", "(setTimeout(() => window.close(), 20), 1)"));
    ASSERT_TRUE(pump_until([&] { return !host->is_window_open("print-2"); }, 5s));
}

// Counts GTK's toplevels, whoever made them, so callers compare with an earlier count. The list is
// freed but not the windows in it, which it merely points to.
int toplevel_count() {
    GList* list = gtk_window_list_toplevels();
    const int n = static_cast<int>(g_list_length(list));
    g_list_free(list);
    return n;
}

TEST_F(WindowHostTest, ClosingAndOpeningAgainFromAnotherThread) {
    const int before = toplevel_count();
    // Closed before its window was made: no window is left behind.
    std::thread([&] {
        host->open_window("print-1", {});
        host->close_window("print-1");
    }).join();
    pump_until([] { return false; }, 300ms);
    EXPECT_FALSE(host->is_window_open("print-1"));
    EXPECT_EQ(toplevel_count(), before);

    // Closed and opened again at once: the new window keeps its record.
    host->open_window("print-2", {});
    ASSERT_TRUE(wait_ready("print-2"));
    std::thread([&] {
        host->close_window("print-2");
        host->open_window("print-2", {std::nullopt, {}, ShowMode::shown});
    }).join();
    // Waits for a second "$ready": the first came from the window just closed, so `wait_ready`
    // would return at once.
    ASSERT_TRUE(pump_until(
        [&] {
            std::lock_guard g(server->lock);
            return std::count(server->readies.begin(), server->readies.end(), "print-2") >= 2;
        },
        20s));
    EXPECT_TRUE(host->is_window_open("print-2"));
    ASSERT_TRUE(pump_until([&] { return run_task(host->is_window_visible("print-2")); }, 5s));
    // One more than at the start: the old window is gone and the new one is there. The count would
    // be two higher if the old one had been left behind.
    EXPECT_EQ(toplevel_count(), before + 1);
    auto alive = eval("print-2", "2 * 21");
    ASSERT_TRUE(alive) << alive.error();
    EXPECT_EQ(*alive, 42);
}

TEST_F(WindowHostTest, TheHostsPageScriptsRunInEveryPage) {
    host->open_window("main", {});
    host->open_window("print-1", {});
    ASSERT_TRUE(wait_ready("main"));
    ASSERT_TRUE(wait_ready("print-1"));
    // One failing script is only reported; the ones after it still run.
    for (const char* label : {"main", "print-1"}) {
        SCOPED_TRACE(label);
        // One evaluation checks three things: the script after the failing one ran, the failure
        // was reported with the script's name as the first argument, and `window.close` has been
        // replaced by one that uses the "$close" channel.
        auto got = eval(label, "[window.after, window.errors, /\\$close/.test(String(window.close))]");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->dump(), R"([1,["broken"],true])");
    }
    // The frame buttons: only in a window whose page draws its own top bar.
    const std::string probe =
        "(() => { const el = document.documentElement.lastElementChild; const s = getComputedStyle(el);"
        " return [el.tagName, s.position, s.getPropertyValue('--app-region').trim(), s.top]; })()";
    auto main_bar = eval("main", probe);
    ASSERT_TRUE(main_bar) << main_bar.error();
    EXPECT_EQ(main_bar->dump(), R"(["DIV","fixed","no-drag","3px"])");
    auto print_bar = eval("print-1", probe);
    ASSERT_TRUE(print_bar) << print_bar.error();
    EXPECT_EQ((*print_bar)[0], "BODY");
}

TEST_F(WindowHostTest, ClosingTheMainWindowFollowsTheCloseRule) {
    host->open_window("main", {std::nullopt, {}, ShowMode::shown});
    ASSERT_TRUE(wait_ready("main"));
    ASSERT_TRUE(pump_until([&] { return run_task(host->is_window_visible("main")); }, 5s));
    // The page's close goes through the "$close" channel to `close_from_page`, where the close
    // rule decides between hiding and closing.
    ASSERT_TRUE(eval("main", "(setTimeout(() => window.close(), 20), 1)"));
    // This app keeps running: the window hides and stays open.
    ASSERT_TRUE(pump_until([&] { return !run_task(host->is_window_visible("main")); }, 5s));
    EXPECT_TRUE(host->is_window_open("main"));
    const auto w = window_words();
    EXPECT_NE(std::find(w.begin(), w.end(), R"(["main","close"])"), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), R"(["main","hide"])"), w.end());
    // A hidden main window must not be announced as closed, since its label and its page live on.
    EXPECT_EQ(std::find(w.begin(), w.end(), R"(["main","closed"])"), w.end());

    // During the quit it closes for real.
    host->set_exiting();
    ASSERT_TRUE(eval("main", "(setTimeout(() => window.close(), 20), 1)"));
    ASSERT_TRUE(pump_until([&] { return !host->is_window_open("main"); }, 5s));
}

// Names the X server's first output primary (or none) for one test.
class PrimaryOutput {
public:
    // On a display that isn't X11 `m_x` stays null, and both the constructor and the destructor
    // then do nothing.
    explicit PrimaryOutput(bool first) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return;
        m_x = GDK_DISPLAY_XDISPLAY(display);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_x, DefaultRootWindow(m_x));
        if (!resources) return;
        // Output 0 is X's "none", so passing false clears the primary output.
        if (resources->noutput > 0) set(first ? resources->outputs[0] : 0);
        XRRFreeScreenResources(resources);
    }
    // Leaves the server with no primary output, whichever one was named before the test.
    ~PrimaryOutput() {
        if (m_x) set(0);
    }
    PrimaryOutput(const PrimaryOutput&) = delete;
    PrimaryOutput& operator=(const PrimaryOutput&) = delete;

private:
    void set(RROutput output) {
        XRRSetOutputPrimary(m_x, DefaultRootWindow(m_x), output);
        // Waits until the server has handled the request. Without it the change could still sit in
        // Xlib's buffer while the loop is pumped.
        XSync(m_x, False);
        // GDK hears of the change through its own events.
        pump_until([] { return false; }, 100ms);
    }
    ::Display* m_x = nullptr;
};

TEST_F(WindowHostTest, WindowsCarryTheAppsIcon) {
    host->open_window("print-1", {std::nullopt, {}, ShowMode::hidden});
    GtkWindow* made = nullptr;
    // The window is made on the UI loop, so the list is fetched anew on each try. The window is
    // recognised by the title of its kind, "Print".
    ASSERT_TRUE(pump_until(
        [&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* it = all; it; it = it->next)
                if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), "Print") == 0) made = GTK_WINDOW(it->data);
            g_list_free(all);
            return made != nullptr;
        },
        5s));
    // The icon still belongs to the window, so it is not unreferenced here.
    GdkPixbuf* icon = gtk_window_get_icon(made);
    ASSERT_NE(icon, nullptr);
    // The width of the picture from `icon_png`, which shows that the configured bytes were
    // decoded.
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 24);
}

// The chooser of apps for a file nothing opens comes up on the UI thread,
// asked from another thread too.
TEST_F(WindowHostTest, TheAppChooserComesUpForAFile) {
    // Counts the visible choosers only, so a dialog that was made but not shown doesn't pass.
    auto choosers = [] {
        int n = 0;
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it; it = it->next)
            if (GTK_IS_APP_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) ++n;
        g_list_free(all);
        return n;
    };
    // An ending and contents that no installed app should claim, so the chooser is the only way to
    // open the file.
    const std::string file = std::string(g_get_tmp_dir()) + "/qf-chooser-test.qfnone";
    g_file_set_contents(file.c_str(), "\x01\x02", 2, nullptr);
    auto chooser = gtk_open_with_chooser();
    std::promise<Result<void>> asked;
    auto shown = asked.get_future();
    // The worker may block until the UI thread has shown the dialog. That is why the loop is
    // pumped first and the thread joined only after its answer is in.
    std::thread worker([&] { asked.set_value(chooser(file)); });
    ASSERT_TRUE(pump_until([&] { return shown.wait_for(0s) == std::future_status::ready; }, 10s));
    worker.join();
    const auto r = shown.get();
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(choosers(), 1);
    // The list is GTK's copy, so dialogs that close in answer to the response don't disturb the
    // walk through it.
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next)
        if (GTK_IS_APP_CHOOSER_DIALOG(it->data)) gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
    g_list_free(all);
    // Checked without pumping, so the dialog has to go away within the response itself.
    EXPECT_EQ(choosers(), 0);
    g_remove(file.c_str());
}

TEST_F(WindowHostTest, NoDisplayIsPrimaryUntilTheSystemNamesOne) {
    // Lives to the end of the test, so both questions below are asked while no output is primary.
    PrimaryOutput none(false);
    const auto displays = run_task(host->displays());
    ASSERT_FALSE(displays.empty());
    for (const auto& d : displays) EXPECT_FALSE(d.primary) << d.id;
    // The first display stands in for the primary one.
    const auto primary = run_task(host->primary_display());
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->id, displays.front().id);
}

TEST_F(WindowHostTest, PlacedOnThePrimaryDisplay) {
    PrimaryOutput first(true);
    const auto displays = run_task(host->displays());
    ASSERT_FALSE(displays.empty());
    EXPECT_TRUE(displays.front().primary);
    host->open_window("print-1", {std::nullopt, {}, ShowMode::shown});
    ASSERT_TRUE(wait_ready("print-1"));
    ASSERT_TRUE(pump_until([&] { return run_task(host->is_window_visible("print-1")); }, 5s));
    // The expected place is worked out from the size of the print kind, 400 × 300, and the
    // displays as the host reports them.
    const auto want = centred_bounds({400, 300}, displays);
    ASSERT_TRUE(want);
    // A window manager may still move or frame the window after it is shown, so the loop turns a
    // little before the bounds are read.
    pump_until([] { return false; }, 300ms);
    const auto got = run_task(host->window_bounds("print-1"));
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->x, want->x, 2);
    EXPECT_NEAR(got->y, want->y, 40);  // a frame the window manager adds may shift it
    EXPECT_NEAR(got->width, 400, 10);

    host->set_window_bounds("print-1", {10, 20, 500, 350});
    // Moving and resizing take effect some time after the request, so the bounds are polled. Being
    // within 2 points on the checked sides is enough.
    ASSERT_TRUE(pump_until(
        [&] {
            auto b = run_task(host->window_bounds("print-1"));
            return b && std::abs(b->width - 500) < 2 && std::abs(b->x - 10) < 2 && std::abs(b->y - 20) < 2;
        },
        5s));
}

}  // namespace
}  // namespace qf::app
