/*
 * Drives the page transport from request to answer without a window or a web view. Each fixture
 * test builds a PageRequest, hands it to PageTransport::serve and reads the response from a
 * future. Channel names starting with "$" end in a RecordingChannels, the "t:" names in a
 * TestModule found through the registry, and both keep a locked log of what reached them. The
 * tests compare the answer's JSON with those logs, so they check order and routing as well as
 * text. Some stop the runtime first, which separates work done on the calling thread from work
 * that was queued.
 */
#include "qf/app/transport.hpp"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "page_request.hpp"
#include "qf/ctx.hpp"
#include "qf/module.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;

using qf::test::header_of;
using qf::test::request_body;

// Records every host channel call as one line.
class RecordingChannels final : public PageChannels {
public:
    void page_ready(const std::string& l) override { add("ready " + l); }
    void drag_window(const std::string& l) override { add("drag " + l); }
    void toggle_maximize(const std::string& l) override { add("titlebar " + l); }
    void press_frame_button(const std::string& l, const std::string& w) override { add("button " + l + " " + w); }
    void close_from_page(const std::string& l) override { add("close " + l); }
    void play_media(const std::string& l, std::uint64_t id) override { add(qf::fill("play {} {}", l, id)); }
    // Both JSON values are dumped as text, so an argument the page left out shows up as "null":
    // the arguments [6] are recorded as "eval print-3 6 null null".
    void settle_eval(const std::string& l, std::uint64_t id, const Json& ok, const Json& v) override {
        add(qf::fill("eval {} {} {} {}", l, id, ok.dump(), v.dump()));
    }
    void log_page_line(const std::string& l, const std::string& level, const std::string& t) override {
        add("log " + l + " [" + level + "] [" + t + "]");
    }
    // Hands out a copy taken under the lock, so a test can compare it while calls are still being
    // recorded on the runtime's threads.
    std::vector<std::string> lines() {
        std::lock_guard g(m_lock);
        return m_lines;
    }

private:
    void add(std::string s) {
        std::lock_guard g(m_lock);
        m_lines.push_back(std::move(s));
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// "t:echo" answers its arguments, the blob sizes and the sender; "t:slow"
// waits for the given milliseconds first; "t:now" is answered at once with
// its first argument, "t:later" is offered at once but must wait. Starts
// are recorded in order.
class TestModule final : public Module {
public:
    std::string name() const override { return "t"; }
    std::vector<std::string> channels() const override {
        return {"t:echo", "t:slow", "t:fail", "t:now", "t:later"};
    }
    // Returning nullopt declines the offer, and the call then goes through handle like any other.
    // A call taken here is recorded with " at once" after it, which lets started() show which of
    // the two ways it went.
    std::optional<Result<Json>> answer_at_once(const std::string& channel, const Args& args,
                                               const std::string& sender) override {
        // Declines before anything is recorded, so a "t:later" call leaves one entry, the one
        // handle makes, and not two.
        if (channel != "t:now") return std::nullopt;
        {
            std::lock_guard g(m_lock);
            m_started.push_back(channel + " " + arg_text(args, 0) + " at once");
        }
        return Result<Json>(Json{{"now", arg_at(args, 0)}, {"sender", sender}});
    }
    Task<Result<Json>> handle(std::string channel, Args args, std::string sender) override {
        {
            // The block releases the lock before the first co_await. A mutex held across the wait
            // of "t:slow" would block the start of other calls, and the coroutine might resume on
            // a thread that doesn't own it.
            std::lock_guard g(m_lock);
            m_started.push_back(channel + " " + arg_text(args, 0));
        }
        if (channel == "t:fail") co_return qf::fail("That gadget isn't there any more.");
        if (channel == "t:slow") {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // The wait is the second argument in milliseconds: ["first",300] waits 300 ms, and a
            // missing or unusable number counts as 0.
            timer.expires_after(std::chrono::milliseconds(static_cast<int>(arg_number(args, 1).value_or(0))));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Only the blobs' lengths go into the answer: one blob "abc" gives "sizes":[3], a call
        // without blobs gives "sizes":[].
        Json sizes = Json::array();
        for (const auto& b : *args.blobs) sizes.push_back(b.size());
        co_return Json{{"args", args.values}, {"sizes", sizes}, {"sender", sender}};
    }
    std::vector<std::string> started() {
        std::lock_guard g(m_lock);
        return m_started;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_started;
};

// Gives each test a context, runtime, module and channel log of its own, so recorded lines and
// queues never carry over from one test to the next.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        m_ctx = std::make_shared<Ctx>();
        m_ctx->runtime = std::make_shared<Runtime>(2, 2);
        m_ctx->info = test_app_info();
        m_ctx->file_roots = std::make_shared<FileRoots>();
        m_ctx->registry = std::make_shared<RegistrySlot>();
        // A fatal failure here ends SetUp before the transport exists, and gtest then skips the
        // test body, so no test runs with a null m_transport.
        ASSERT_TRUE(register_modules(*m_ctx->registry, {m_module}).has_value());
        make_transport({});
    }
    void TearDown() override {
        // A test may have let the runtime go itself, as the last one does; then there is nothing
        // left to stop.
        if (!m_ctx->runtime) return;
        m_ctx->runtime->stop();
        // A stopped runtime keeps what was posted to it after it stopped, and
        // that holds the transport, which holds the context: let it go.
        m_ctx->runtime.reset();
    }

    // Replaces the current transport with one on the same context and channel log. SetUp passes an
    // empty handler, which leaves "$test" refused; a test that needs the command calls this again
    // with one.
    void make_transport(TestCommandHandler test) {
        auto pages = std::make_shared<PageSet>();
        pages->files = {{"index.html", "<p>"}};
        m_transport = std::make_shared<PageTransport>(TransportLinks{m_ctx, pages, m_channels, std::move(test), {}});
    }

    // Passes one request to the transport and returns at once. The defaults describe an ordinary
    // call from the app's own "main" page; the label is what handlers see as the sender.
    std::future<PageResponse> send(std::string path, std::string body, std::string label = "main",
                                   bool fire_and_forget = false, std::string method = "POST", bool ours = true) {
        PageRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.body = std::move(body);
        r.sender_label = std::move(label);
        r.from_app_page = ours;
        // The header's presence is what marks the message as sent without waiting; its value stays
        // empty.
        if (fire_and_forget) r.headers.emplace_back("x-qf-send", "");
        // The callback may run after this function has returned, so it shares ownership of the
        // promise. It must run exactly once: a second set_value would throw, and a callback
        // destroyed without being run leaves a future whose get() throws.
        auto promise = std::make_shared<std::promise<PageResponse>>();
        auto future = promise->get_future();
        m_transport->serve(std::move(r), [promise](PageResponse response) { promise->set_value(std::move(response)); });
        return future;
    }

    // Waits up to 5 s and returns the body. A failed call also has to come back with status 200,
    // because its error travels in the JSON; refusals with another status are read from the future
    // directly.
    static std::string answer(std::future<PageResponse> f) {
        if (f.wait_for(5s) != std::future_status::ready) return "<no answer>";
        auto r = f.get();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "Content-Type"), "application/json");
        return r.body;
    }

    // Polls for about a second (500 turns of 2 ms) and gives up silently, so the caller still has
    // to check the lines.
    void wait_for_lines(std::size_t n) {
        for (int i = 0; i < 500 && m_channels->lines().size() < n; ++i) std::this_thread::sleep_for(2ms);
    }

    std::shared_ptr<Ctx> m_ctx;
    std::shared_ptr<TestModule> m_module = std::make_shared<TestModule>();
    std::shared_ptr<RecordingChannels> m_channels = std::make_shared<RecordingChannels>();
    std::shared_ptr<PageTransport> m_transport;
};

TEST(IpcChannelOf, Table) {
    // The name is percent-decoded once after the exact, case-sensitive prefix, and a query is cut
    // off. "+" stays a plus. "/__ipc/" is a message with an empty name, while "/__ipc" is none at
    // all. A malformed escape, a NUL and a byte that isn't valid UTF-8 each make the path no
    // message.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/__ipc/gadgets%3Asave", "gadgets:save"},
        {"/__ipc/", ""},
        {"/__ipc/%24log", "$log"},
        {"/__ipc/a%2Fb", "a/b"},
        {"/__ipc/a+b", "a+b"},
        {"/__ipc/x?y=1", "x"},
        {"/__ipc", std::nullopt},
        {"/__IPC/x", std::nullopt},
        {"/x/__ipc/y", std::nullopt},
        {"/__ipc/%zz", std::nullopt},
        {"/__ipc/%00", std::nullopt},
        {"/__ipc/%ff", std::nullopt},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(ipc_channel_of(path), want) << path;
}

TEST(ArgId, TruncatedAndClamped) {
    // As a double, 18446744073709551615.0 rounds up to 2^64, one more than the type holds, so it
    // has to be clamped like 1e30 and not cast. There are eight arguments and nine expected
    // values: the last asks for an index past the end and gets 0.
    auto args = args_from_value(Json::parse(R"([-3, "7", "word", 7.9, 1e30, null, 18446744073709551615.0, " 12 "])"));
    const std::uint64_t want[] = {0, 7, 0, 7, UINT64_MAX, 0, UINT64_MAX, 12, 0};
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(arg_id(args, i), want[i]) << i;
}

TEST(AnswerDocument, CompactOkOrError) {
    EXPECT_EQ(answer_document(Json(nullptr)), R"({"ok":null})");
    EXPECT_EQ(answer_document(Json{{"a", 1}, {"b", "x"}}), R"({"ok":{"a":1,"b":"x"}})");
    EXPECT_EQ(answer_document(qf::fail("No.")), R"({"error":"No."})");
    // The lone byte 0xff isn't valid UTF-8 and comes out as U+FFFD (ef bf bd), so the document
    // stays readable to the page.
    EXPECT_EQ(answer_document(Json("a\xff")), "{\"ok\":\"a\xef\xbf\xbd\"}");
}

TEST_F(Transport, HostChannelsGetTheSendersLabelAndTheirArguments) {
    struct Case {
        const char* path;
        const char* args;
        const char* line;
    };
    // The label in each line comes from the request, never from the arguments. Missing texts
    // become empty, missing JSON values null, and the id -3 is clamped to 0.
    const Case cases[] = {
        {"/__ipc/%24log", R"(["error","boom"])", "log print-3 [error] [boom]"},
        {"/__ipc/%24log", R"([])", "log print-3 [] []"},
        {"/__ipc/$drag", "[]", "drag print-3"},
        {"/__ipc/$play", "[-3]", "play print-3 0"},
        {"/__ipc/$play", R"(["7"])", "play print-3 7"},
        {"/__ipc/$eval", R"([5,true,{"v":1}])", R"(eval print-3 5 true {"v":1})"},
        {"/__ipc/$eval", "[6]", "eval print-3 6 null null"},
        {"/__ipc/$ready", "[]", "ready print-3"},
        {"/__ipc/$close", "[]", "close print-3"},
        {"/__ipc/$button", R"(["min"])", "button print-3 min"},
        {"/__ipc/$titlebar", "[]", "titlebar print-3"},
    };
    for (const auto& c : cases) {
        const auto before = m_channels->lines().size();
        EXPECT_EQ(answer(send(c.path, request_body(std::string(R"({"args":)") + c.args + "}"), "print-3")), R"({"ok":null})")
            << c.path;
        // Exactly one line must have been added by the time the answer is there, so the channel is
        // called before the page hears "ok". The assertion also keeps back() off an empty list.
        ASSERT_EQ(m_channels->lines().size(), before + 1) << c.path;
        EXPECT_EQ(m_channels->lines().back(), c.line);
    }
}

TEST_F(Transport, FailuresAreAnsweredAsErrors) {
    // An unknown "$" name is refused as a host channel and any other unknown name as a module's.
    // The empty name falls in the second group, hence the gap before the full stop.
    const std::pair<std::string, std::string> cases[] = {
        {"/__ipc/$nope", R"({"error":"$nope isn't one of Test App's."})"},
        {"/__ipc/$test", R"({"error":"$test isn't one of Test App's."})"},
        {"/__ipc/", R"({"error":"No part of Test App answers ."})"},
        {"/__ipc/t%3Afail", R"({"error":"That gadget isn't there any more."})"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(answer(send(path, request_body(R"({"args":[]})"))), want) << path;
    // Three ways to be unreadable: bytes without the framing request_body adds, "args" that isn't
    // an array, and a document that isn't an object.
    for (const std::string& body : {std::string("abc"), request_body(R"({"args":1})"), request_body("[]")})
        EXPECT_EQ(answer(send("/__ipc/t%3Aecho", body)), R"({"error":"Test App couldn't read that message."})");
    EXPECT_TRUE(m_channels->lines().empty());
}

TEST_F(Transport, ModuleCallCarriesBlobsAndTheSender) {
    // {"$bytes":0} stands for the first blob, and "sizes" tells how many of the bytes after the
    // JSON belong to it. The placeholder reaches the module unchanged, with the three bytes beside
    // it in the blobs.
    auto r = answer(send("/__ipc/t%3Aecho", request_body(R"({"args":[{"$bytes":0},"x"],"sizes":[3]})", "abc"), "main"));
    EXPECT_EQ(r, R"({"ok":{"args":[{"$bytes":0},"x"],"sizes":[3],"sender":"main"}})");
}

TEST_F(Transport, FireAndForgetIsAnsweredAtOnceAndStillHandled) {
    // The channel doesn't exist, yet the answer is the plain "{}": the sender isn't waiting, so
    // the error isn't reported to it.
    auto f = send("/__ipc/$nope", request_body(R"({"args":[]})"), "main", true);
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);  // before any queue work
    auto r = f.get();
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(header_of(r, "Content-Length"), "2");
    EXPECT_EQ(header_of(r, "Cache-Control"), "no-cache");
    EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff");
    // The returned future is dropped on purpose. One that comes from a promise doesn't block when
    // destroyed, so only the recorded line can show that the message was handled.
    send("/__ipc/$ready", request_body(R"({"args":[]})"), "main", true);
    wait_for_lines(1);
    EXPECT_EQ(m_channels->lines(), std::vector<std::string>{"ready main"});
}

TEST_F(Transport, MessagesStartInOrderButASlowCallHoldsNothingBack) {
    auto slow = send("/__ipc/t%3Aslow", request_body(R"({"args":["first",300]})"));
    auto fast = send("/__ipc/t%3Aecho", request_body(R"({"args":["second"]})"));
    auto ready = send("/__ipc/$ready", request_body(R"({"args":[]})"));
    ASSERT_EQ(fast.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ready.wait_for(5s), std::future_status::ready);
    // The slow call has to be still inside its 300 ms when the two sent after it are answered.
    // That shows the queue orders the starts of calls, not their ends.
    EXPECT_NE(slow.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(m_module->started(), (std::vector<std::string>{"t:slow first", "t:echo second"}));
    EXPECT_EQ(answer(std::move(slow)).substr(0, 14), R"({"ok":{"args":)");
}

// With the runtime stopped nothing queued ever starts: what is answered
// was answered at once, on the thread that asked.
TEST_F(Transport, ModuleAnswersAtOnceComeInTheirTurnWithoutTheRuntime) {
    m_ctx->runtime->stop();
    auto now = send("/__ipc/t%3Anow", request_body(R"({"args":["a"]})"), "main");
    ASSERT_EQ(now.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(answer(std::move(now)), R"({"ok":{"now":"a","sender":"main"}})");
    // An unreadable message is refused on the calling thread too, without reaching the module, so
    // it leaves no entry in started().
    auto unreadable = send("/__ipc/t%3Anow", request_body(R"({"args":1})"), "main");
    ASSERT_EQ(unreadable.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(answer(std::move(unreadable)), R"({"error":"Test App couldn't read that message."})");

    // Not at once: a call its module can't answer so, a large message, one
    // sent without waiting, a host channel, and any call behind those of
    // its own window; another window's calls aren't held back by them.
    const std::string large(20000, 'x');
    std::vector<std::future<PageResponse>> held;
    held.push_back(send("/__ipc/t%3Alater", request_body(R"({"args":[]})"), "print-1"));
    held.push_back(send("/__ipc/t%3Anow", request_body(R"({"args":["b"]})"), "print-1"));
    held.push_back(send("/__ipc/t%3Anow", request_body(R"({"args":[")" + large + R"("]})"), "print-2"));
    held.push_back(send("/__ipc/%24ready", request_body(R"({"args":[]})"), "print-3"));
    held.push_back(send("/__ipc/t%3Anow", request_body(R"({"args":["c"]})"), "print-3"));
    for (auto& f : held) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
    // "{}" comes back at once even here, but the call itself is only queued: "d" is missing from
    // the started calls below.
    auto sent = send("/__ipc/t%3Anow", request_body(R"({"args":["d"]})"), "print-4", true);
    EXPECT_EQ(answer(std::move(sent)), "{}");
    auto other = send("/__ipc/t%3Anow", request_body(R"({"args":["e"]})"), "print-5");
    EXPECT_EQ(other.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(m_module->started(), (std::vector<std::string>{"t:now a at once", "t:now e at once"}));
    EXPECT_TRUE(m_channels->lines().empty());
}

// With the runtime running, a declined call must be queued before the next one from its window.
// "t:later first" without " at once" shows that it ran through handle, once and ahead of the echo.
TEST_F(Transport, CallsTriedAtOnceThatMustWaitStillRunAndKeepTheirOrder) {
    auto later = send("/__ipc/t%3Alater", request_body(R"({"args":["first"]})"));
    auto echo = send("/__ipc/t%3Aecho", request_body(R"({"args":["second"]})"));
    EXPECT_EQ(answer(std::move(later)), R"({"ok":{"args":["first"],"sizes":[],"sender":"main"}})");
    EXPECT_EQ(answer(std::move(echo)), R"({"ok":{"args":["second"],"sizes":[],"sender":"main"}})");
    EXPECT_EQ(m_module->started(), (std::vector<std::string>{"t:later first", "t:echo second"}));
}

TEST_F(Transport, OnlyPostsFromOurOwnPagesAreMessages) {
    auto foreign = send("/__ipc/t%3Aecho", request_body(R"({"args":[]})"), "main", false, "POST", false).get();
    EXPECT_EQ(foreign.status, 403);
    // A GET is looked up as a page file even under the message prefix, and no file has that name,
    // hence 404.
    auto get = send("/__ipc/t%3Aecho", "", "main", false, "GET").get();
    EXPECT_EQ(get.status, 404);
    auto bad = send("/__ipc/%zz", request_body(R"({"args":[]})")).get();
    EXPECT_EQ(bad.status, 405);  // not a message: a POST to a page file
    EXPECT_EQ(send("/index.html", "", "main", false, "GET").get().body, "<p>");
    EXPECT_TRUE(m_module->started().empty());
}

TEST_F(Transport, DroppedQueueFinishesItsMessagesAndANewOneStarts) {
    auto a = send("/__ipc/t%3Aslow", request_body(R"({"args":["a",100]})"), "print-1");
    // The queue is counted as soon as send returns, so no waiting is needed here or after the
    // second send.
    EXPECT_EQ(m_transport->queue_count(), 1u);
    // Dropping forgets the queue under that label but not its work: "a" is still answered, and the
    // next message from "print-1" gets a new queue.
    m_transport->drop_request_queue("print-1");
    EXPECT_EQ(m_transport->queue_count(), 0u);
    auto b = send("/__ipc/t%3Aecho", request_body(R"({"args":["b"]})"), "print-1");
    EXPECT_EQ(m_transport->queue_count(), 1u);
    EXPECT_NE(answer(std::move(a)), "<no answer>");
    EXPECT_NE(answer(std::move(b)), "<no answer>");
}

TEST_F(Transport, SelfTestCommandsOnlyWithAHandler) {
    // The same channel is refused in FailuresAreAnsweredAsErrors, where the transport has an empty
    // handler.
    make_transport([](Args args) -> Task<Result<Json>> { co_return Json{{"cmd", arg_text(args, 0)}}; });
    EXPECT_EQ(answer(send("/__ipc/%24test", request_body(R"({"args":["windows"]})"))), R"({"ok":{"cmd":"windows"}})");
}

TEST_F(Transport, RequestLeftUnansweredWhenTheRuntimeGoesIsStillAnswered) {
    // Stopping first makes sure the echo is queued and never starts. Letting go of the transport
    // and then the runtime destroys that queued work, and its destruction has to produce the
    // answer.
    m_ctx->runtime->stop();
    auto f = send("/__ipc/t%3Aecho", request_body(R"({"args":[]})"));
    m_transport.reset();
    m_ctx->runtime.reset();  // the queued work goes with the runtime
    ASSERT_EQ(f.wait_for(1s), std::future_status::ready);
    // Readiness alone proves little, since a promise destroyed without an answer also makes its
    // future ready; get() would then throw instead of returning this text.
    EXPECT_EQ(f.get().body, R"({"error":"Test App is closing."})");
}

}  // namespace
}  // namespace qf::app
