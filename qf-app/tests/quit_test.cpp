/*
 * Checks how an app quits, and which child programs it picks to end on the way out. The Quit
 * fixture builds a context from a small runtime, an event bus, settings on disk and doubles; each
 * double appends a line to one shared Record, so a test can compare what happened, and in which
 * order, as plain text. Quits are started either through start_quit, then awaited by polling the
 * record, or by spawning run_quit_sequence on the runtime. The links that would end the process
 * just write lines, so a test outlives its own quit. The second fixture writes a fake /proc tree
 * and asks child_programs_to_end to choose from it.
 */
#include "qf/app/quit.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "qf/core_module.hpp"
#include "qf/ctx.hpp"
#include "qf/files.hpp"
#include "qf/json_text.hpp"
#include "qf/log.hpp"
#include "temp_dir.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;

// The line the recording links write for a pass over these program names.
std::string children_line(const std::vector<std::string>& names) {
    std::string s = "children";
    for (const auto& n : names) s += " " + n;
    return s;
}

// One list of what happened, in order, shared by every double.
struct Record {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(std::string s) {
        // Module stops, links and the watchdog can write from runtime threads while the test
        // thread reads, so both methods take the lock.
        std::lock_guard g(lock);
        lines.push_back(std::move(s));
    }
    // Hands out a copy, so a test can walk the lines without the lock while other threads go on
    // adding.
    std::vector<std::string> get() {
        std::lock_guard g(lock);
        return lines;
    }
};

// Writes its stop to the record first and then succeeds, throws or dawdles, so the order of stops
// is visible even for a module whose stop goes wrong.
class RecordingModule final : public Module {
public:
    // quick comes first so that an empty initializer, as in {"core", {}}, means a module that
    // stops at once.
    enum class Stop { quick, fails, slow };
    RecordingModule(std::string name, std::shared_ptr<Record> record, Stop how = Stop::quick)
        : m_name(std::move(name)), m_record(std::move(record)), m_how(how) {}
    std::string name() const override { return m_name; }
    std::vector<std::string> channels() const override { return {m_name + ":x"}; }
    Task<Result<Json>> handle(std::string, Args, std::string) override { co_return Json(); }
    Task<void> stop() override {
        m_record->add("stop " + m_name);
        if (m_how == Stop::fails) throw std::runtime_error("the disk went away");
        if (m_how == Stop::slow) {
            asio::steady_timer t(co_await asio::this_coro::executor);
            // 1500 ms outlasts both the 200 ms stop limit and the 300 ms watchdog used below, yet
            // is short enough for a test to wait out.
            t.expires_after(1500ms);
            co_await t.async_wait(asio::use_awaitable);
        }
    }

private:
    std::string m_name;
    std::shared_ptr<Record> m_record;
    Stop m_how;
};

class RecordingHost final : public Host {
public:
    explicit RecordingHost(std::shared_ptr<Record> r) : m_record(std::move(r)) {}
    // An event that gets through to a page would show up as a "page ..." line, which is how the
    // exact comparisons of the record notice one.
    void send(std::optional<std::string>, std::string channel, Json) override { m_record->add("page " + channel); }

private:
    std::shared_ptr<Record> m_record;
};

class Quit : public ::testing::Test {
protected:
    // The host has to exist before the event bus that is built on it. The runtime gets more than
    // one thread, so a sequence and its timers don't depend on the test thread.
    void SetUp() override {
        m_ctx = std::make_shared<Ctx>();
        m_ctx->runtime = std::make_shared<Runtime>(2, 2);
        m_ctx->info = test_app_info();
        m_ctx->busy = std::make_shared<BusyFlags>();
        m_ctx->host = std::make_shared<RecordingHost>(m_record);
        m_ctx->events = new_event_bus(m_ctx->host);
        m_ctx->registry = std::make_shared<RegistrySlot>();
        m_ctx->settings = open_json_file(m_dir / "settings.json", default_settings(), JsonFileOptions{});
    }
    void TearDown() override {
        m_ctx->runtime->stop();
    }

    void register_modules_named(std::vector<std::pair<std::string, RecordingModule::Stop>> list) {
        std::vector<std::shared_ptr<Module>> modules;
        for (auto& [name, how] : list) modules.push_back(std::make_shared<RecordingModule>(name, m_record, how));
        ASSERT_TRUE(register_modules(*m_ctx->registry, std::move(modules)).has_value());
    }

    // The default watchdog of 60 s is far beyond any test's length, so it stays out of the way
    // unless a test passes a short one. The links hold the record by shared pointer rather than
    // through the fixture, so a late call still finds it alive.
    QuitLinks recording_links(std::chrono::milliseconds watchdog = 60s, std::chrono::milliseconds limit = 4000ms) {
        auto r = m_record;
        QuitLinks l;
        l.end_app_shell = [r](int code) { r->add(qf::fill("shell ends {}", code)); };
        l.end_process = [r](int code) { r->add(qf::fill("process ends {}", code)); };
        l.end_child_programs = [r](const std::vector<std::string>& names) {
            std::string s = "children";
            for (const auto& n : names) s += " " + n;
            r->add(s);
        };
        l.state_changed = [r](QuitState s) { r->add(qf::fill("state {}", static_cast<int>(s))); };
        l.watchdog_delay = watchdog;
        // Bounds the watchdog's own try at saving; the hanging-save test needs this to be well
        // under its 3 s wait.
        l.watchdog_save_limit = 200ms;
        l.stop_limit = limit;
        return l;
    }

    // Blocks until the sequence has finished, so its whole record can be compared straight
    // afterwards. An exception leaving the sequence would be thrown again here by get().
    void run_sequence(QuitControl& control, int code) {
        asio::co_spawn(m_ctx->runtime->executor(), control.run_quit_sequence(m_ctx, code), asio::use_future).get();
    }

    // Looks for a whole line, not a part of one, every 5 ms. False means the limit passed; it ends
    // no test by itself, so callers that depend on the line assert on it.
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = 3s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& l : m_record->get())
                if (l == line) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Matches a part of a line, since log lines can carry more than the words looked for.
    static bool logged(const std::string& line) {
        for (const auto& l : recent_log_lines())
            if (l.find(line) != std::string::npos) return true;
        return false;
    }

    // Declared before m_dir, which is initialized from its path; members are set up in the order
    // they are declared.
    qf::test::TempDir m_temp{"qf-quit"};
    std::filesystem::path m_dir = m_temp.path();
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
    std::shared_ptr<Ctx> m_ctx;
};

TEST_F(Quit, SequenceRunsInItsOrderAndSavesThePendingSettings) {
    register_modules_named({{"core", {}}, {"gadgets", {}}, {"updates", {}}});
    ASSERT_TRUE(m_ctx->settings->apply_patch(Json{{"theme", "dark"}}).has_value());
    auto heard = m_ctx->events->subscribe("app:note", [r = m_record](const Json&) { r->add("subscriber app:note"); });

    QuitControl control(recording_links());
    control.start_quit(m_ctx);
    ASSERT_TRUE(wait_for("shell ends 0"));
    EXPECT_EQ(control.state(), QuitState::done);
    EXPECT_TRUE(m_ctx->busy->busy_flags().quitting);
    // The modules were registered as core, gadgets, updates and stop in reverse, so a later one
    // ends before those it was registered after. Helper programs are ended after the last stop,
    // and the shell goes last. The state lines carry the enum's numbers.
    EXPECT_EQ(m_record->get(), (std::vector<std::string>{"state 1", "state 2", "stop updates", "stop gadgets",
                                                         "stop core", children_line(quit_program_names()),
                                                         "state 3", "shell ends 0"}));
    // On disk at once, not 250 ms later.
    EXPECT_EQ(read_json_object(m_dir / "settings.json").value().value("theme", ""), "dark");

    // Events no longer reach pages; module subscribers still hear them.
    m_ctx->events->emit("app:note", Json("late"));
    // Read right after emit with no waiting, so the subscriber has to be called before emit
    // returns.
    EXPECT_EQ(m_record->get().back(), "subscriber app:note");
}

TEST_F(Quit, RunsAtMostOnce) {
    register_modules_named({{"core", {}}});
    QuitControl control(recording_links());
    run_sequence(control, 1);
    const auto after_first = m_record->get();
    control.start_quit(m_ctx);
    run_sequence(control, 0);
    // start_quit doesn't report when it is finished, so a second sequence gets a moment to write
    // lines before the record is compared. The first exit code, 1, has to stay the last word.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_record->get(), after_first);
    EXPECT_EQ(after_first.back(), "shell ends 1");
}

TEST_F(Quit, StopsThatFailOrOverrunAreLoggedAndTheSequenceGoesOn) {
    register_modules_named({{"core", {}}, {"gadgets", RecordingModule::Stop::slow}, {"updates", RecordingModule::Stop::fails}});
    // A 200 ms stop limit against a 1500 ms stop: gadgets overruns while the watchdog is still a
    // minute away. updates, stopped first, throws, and the other stops must still follow.
    QuitControl control(recording_links(60s, 200ms));
    const auto start = std::chrono::steady_clock::now();
    run_sequence(control, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows the limit was really waited for, with some slack for timers; the upper
    // one lies below the 1500 ms the slow stop needs.
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 1200ms);  // not held up by the slow stop
    EXPECT_TRUE(logged("[quit] updates didn't end well: the disk went away"));
    EXPECT_TRUE(logged("[quit] gadgets took too long to end"));
    EXPECT_EQ(m_record->get().back(), "shell ends 0");
}

TEST_F(Quit, WatchdogEndsTheProcessWithTheExitCodeWhenTheSequenceHangs) {
    register_modules_named({{"core", RecordingModule::Stop::slow}});
    // The watchdog fires at 300 ms, while core's stop still has about 1200 ms to go and its 10 s
    // limit is far off.
    QuitControl control(recording_links(300ms, 10s));
    asio::co_spawn(m_ctx->runtime->executor(), control.run_quit_sequence(m_ctx, 7), asio::detached);
    ASSERT_TRUE(wait_for("process ends 7"));
    const auto lines = m_record->get();
    // A missing line gives lines.size(), behind every real position, so the chain of comparisons
    // below fails if any of the three lines is absent.
    auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) - lines.begin(); };
    EXPECT_LT(at(children_line(quit_program_names())), at(children_line(watchdog_program_names())));
    EXPECT_LT(at(children_line(watchdog_program_names())), at("process ends 7"));
    EXPECT_TRUE(logged("quitting took too long: ending the app now"));
    wait_for("shell ends 7");  // let the sequence finish before the runtime goes
}

// A save that hangs holds the save lock; the watchdog's own save must not
// wait for it, or nothing would end the process.
TEST_F(Quit, WatchdogEndsTheProcessInTimeWhileASaveHangs) {
    register_modules_named({{"core", {}}});
    // Three parties meet here: the stuck thread reports through entered that it is inside the
    // write, the test lets it go through release, and the shared future lets more than one write
    // wait for that.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    JsonFileOptions options;
    // The flag sits behind a shared pointer because a once_flag can't be copied, and the lambda
    // must stay copyable.
    options.write = [released, entered, first = std::make_shared<std::once_flag>()](
                        const std::filesystem::path& target, std::string_view bytes) -> FileStatus {
        // The writer can be called again by the quit's own save, and setting a promise twice
        // throws, so just the first call reports.
        std::call_once(*first, [&] { entered->set_value(); });
        released.wait();  // the disk doesn't answer
        return write_file_atomically(target, bytes);
    };
    m_ctx->settings = open_json_file(m_dir / "settings.json", default_settings(), std::move(options));
    std::thread stuck([settings = m_ctx->settings] { (void)settings->save_now(); });
    // Quitting starts once the write is under way; sooner, the quit's save could get in first and
    // nothing would hang.
    ASSERT_EQ(entered->get_future().wait_for(5s), std::future_status::ready);

    QuitControl control(recording_links(300ms, 10s));
    asio::co_spawn(m_ctx->runtime->executor(), control.run_quit_sequence(m_ctx, 7), asio::detached);
    // Kept in a variable instead of asserted on the spot: leaving the test while the thread is
    // still joinable would end the whole test program.
    const bool ended = wait_for("process ends 7", 3s);
    release->set_value();
    stuck.join();
    EXPECT_TRUE(ended) << "the watchdog waited for the hanging save";
    EXPECT_TRUE(logged("another save of the file is still running"));
    wait_for("shell ends 7");  // let the sequence finish before the runtime goes
    m_ctx->settings->stop_saver();
}

TEST_F(Quit, BeforeQuitHookCanCallTheQuitOff) {
    register_modules_named({{"core", {}}});
    QuitControl control(recording_links());
    // The hook runs on a runtime thread while the test reads and changes these, hence atomics,
    // shared with the hook's copies.
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto answer = std::make_shared<std::atomic<bool>>(false);
    control.set_quit_hooks(
        [asked, answer](std::shared_ptr<Ctx>) -> Task<bool> {
            ++*asked;
            co_return answer->load();
        },
        {});
    control.start_quit(m_ctx);
    // Waiting for the return to state 0 makes sure the hook's refusal has been acted on before the
    // checks below.
    ASSERT_TRUE(wait_for("state 0"));
    EXPECT_EQ(control.state(), QuitState::running);
    EXPECT_EQ(asked->load(), 1);
    EXPECT_FALSE(m_ctx->busy->busy_flags().quitting);

    // Asked again next time; this time it goes ahead.
    answer->store(true);
    control.start_quit(m_ctx);
    ASSERT_TRUE(wait_for("shell ends 0"));
    EXPECT_EQ(asked->load(), 2);
}

TEST_F(Quit, BeforeQuitHookIsNotAskedOnceQuitting) {
    QuitControl control(recording_links());
    bool asked = false;
    control.set_quit_hooks([&asked](std::shared_ptr<Ctx>) -> Task<bool> {
        asked = true;
        co_return false;
    }, {});
    // With the quitting flag already up there is nothing left to call off, so the hook's false
    // must not count. No modules are registered either: an empty registry still reaches the end.
    m_ctx->busy->mark_quitting();
    control.start_quit(m_ctx);
    ASSERT_TRUE(wait_for("shell ends 0"));
    EXPECT_FALSE(asked);
}

TEST_F(Quit, BusyReasonIsNoneWhileLeaving) {
    QuitControl control(recording_links());
    control.set_quit_hooks({}, [](std::shared_ptr<Ctx>) { return std::optional<std::string>("saving a guide"); });
    EXPECT_EQ(control.current_busy_reason(m_ctx), "saving a guide");
    // After this the hook would still give its reason, but a quit that has run must not be held up
    // by it.
    run_sequence(control, 0);
    EXPECT_EQ(control.current_busy_reason(m_ctx), std::nullopt);
}

class ChildPrograms : public ::testing::Test {
protected:
    // A /proc entry: its stat line (name with a space and a parenthesis, as
    // the kernel writes them), its short name, and its place in the
    // children list of the parent's thread that started it.
    void process(int pid, int parent, unsigned long long start, const std::string& comm, int thread = 0) {
        auto dir = m_proc / std::to_string(pid);
        std::filesystem::create_directories(dir / "task" / std::to_string(pid));
        // The parent is the 4th field and the start time the 22nd. Because the name holds a space
        // and a closing parenthesis, a reader has to count fields from the last parenthesis, not
        // from the first space.
        std::ofstream(dir / "stat") << pid << " (" << comm << " x)) S " << parent
                                    << " 1 1 0 -1 4194560 100 0 0 0 1 1 0 0 20 0 1 0 " << start << " 1000 100\n";
        std::ofstream(dir / "comm") << comm << "\n";
        // Opening for append creates an empty list and keeps one that is already there.
        std::ofstream(dir / "task" / std::to_string(pid) / "children", std::ios::app);
        if (m_without_lists) std::filesystem::remove_all(dir / "task");
        // Parents 0 and 1 get no list, and without lists the stat line is the sole trace of who
        // started whom.
        if (parent <= 1 || m_without_lists) return;
        const auto list = m_proc / std::to_string(parent) / "task" / std::to_string(thread ? thread : parent);
        std::filesystem::create_directories(list);
        // The kernel writes the ids on one line with a space after each, so another child is
        // simply appended.
        std::ofstream(list / "children", std::ios::app) << pid << " ";
    }
    bool m_without_lists = false;
    qf::test::TempDir m_temp{"qf-proc"};
    std::filesystem::path m_proc = m_temp.path();
};

// Found through the parent's own children lists (any of its threads), or,
// where the system keeps none, by looking through every process: the same
// children either way.
TEST_F(ChildPrograms, OnlyOurOwnLaterStartedChildrenWithTheNamesAndNotKept) {
    for (const bool without_lists : {false, true}) {
        m_without_lists = without_lists;
        std::filesystem::remove_all(m_proc);
        std::filesystem::create_directories(m_proc);
        process(100, 1, 5000, "partwise");
        // Process 100 plays the app and started at 5000. 201 started at 6000 and sits in the list
        // of thread 101, so reading the main thread's list alone would miss it.
        process(201, 100, 6000, "WHISPER-CLI", 101);  // ended: case doesn't matter, started by another thread
        process(202, 100, 6000, "whisper-cli");       // kept
        process(203, 201, 7000, "whisper-cli");       // a grandchild
        process(204, 100, 4000, "whisper-cli");       // parent id reused: started before us
        process(205, 100, 6000, "bash");
        // Looking through every process also meets entries that aren't numbers; these have to be
        // passed over.
        std::ofstream(m_proc / "self") << "not a process";
        auto found = child_programs_to_end(m_proc.string(), 100, quit_program_names(),
                                           [](std::uint32_t pid) { return pid == 202; });
        ASSERT_EQ(found.size(), 1u) << without_lists;
        EXPECT_EQ(found[0].pid, 201);
        // The answer carries the name as it was asked for, not the process's own capitals.
        EXPECT_EQ(found[0].name, "whisper-cli");
    }

    // A list a moment old names a process that has gone to another parent.
    m_without_lists = false;
    process(206, 300, 6000, "whisper-cli");
    std::ofstream(m_proc / "100" / "task" / "100" / "children", std::ios::app) << "206 ";
    auto found = child_programs_to_end(m_proc.string(), 100, quit_program_names(), {});
    ASSERT_EQ(found.size(), 2u);
    // With no keep rule 202 is chosen too. The sum, 403, accepts the two in either order.
    EXPECT_EQ(found[0].pid + found[1].pid, 201 + 202);
}

// The quit ends what this app starts here, by this platform's names: its
// own program (run again by the update check), never the Windows names.
TEST(QuitPrograms, NameThisPlatformsHelpers) {
    // The app's own name is taken from the running program, which in this test is the test binary
    // itself.
    const auto names = quit_program_names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "qf_app_quit_test") << "this test program is the app here";
    EXPECT_EQ(names[1], "whisper-cli");
    for (const auto& n : names) EXPECT_FALSE(n.ends_with(".exe")) << n;
}

}  // namespace
}  // namespace qf::app
