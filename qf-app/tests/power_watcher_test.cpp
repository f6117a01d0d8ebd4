// The power watcher against a login manager of the test's own on a private
// bus (the test's own session bus, named as the system bus): it hands out a
// delay inhibitor and sends the sleep, wake, lock, unlock and shut-down
// notices. The watcher turns them into "@power" and,
// for a shut-down, stops the modules and saves the settings before it lets
// the inhibitor go.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "fake_bus.hpp"
#include "programs.hpp"
#include "qf/app/desktop_session.hpp"
#include "qf/app/session_end.hpp"
#include "qf/core_module.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/json_file.hpp"
#include "qf/module.hpp"
#include "qf/runtime.hpp"
#include "temp_dir.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;

template <class P>
bool wait_until(P done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A module whose stop the shut-down must wait for.
class SlowStop final : public Module {
public:
    std::atomic<bool> stopped{false};
    std::string name() const override { return "slow"; }
    std::vector<std::string> channels() const override { return {}; }
    Task<Result<void>> start() override { co_return Result<void>{}; }
    Task<Result<Json>> handle(std::string, Args, std::string) override { co_return Json(nullptr); }
    Task<void> stop() override {
        asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
        co_await timer.async_wait(asio::use_awaitable);
        stopped = true;
    }
};

// Without a bus of its own the test runs again on one.
TEST(PowerWatcher, HearsTheLoginManager) {
    if (!std::getenv("QF_POWER_OWN_BUS")) {
        if (!qf::test::have("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is missing";
        EXPECT_EQ(qf::test::run_self_again({{"QF_POWER_OWN_BUS", "1"}}, "PowerWatcher.*", {"dbus-run-session", "--"}),
                  0)
            << "the run on a bus of its own failed (its output is above)";
        return;
    }
    // The test's own bus stands in for the system bus.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);

    EXPECT_EQ(simulate_power_event("resume").error(), "The window that hears the computer sleep isn't there.");

    qf::test::FakeLogin login;
    ASSERT_TRUE(login.ready()) << login.failure();
    // Another peer on the bus, which may send the same notices.
    qf::test::BusService stranger(G_BUS_TYPE_SYSTEM, "", "", {}, {});
    ASSERT_TRUE(stranger.ready()) << stranger.failure();

    qf::test::TempDir dir("qf-power");
    auto ctx = std::make_shared<Ctx>();
    ctx->runtime = std::make_shared<Runtime>(2, 2);
    ctx->info.name = "Partwise";
    ctx->host = std::make_shared<Host>();
    ctx->events = new_event_bus(ctx->host);
    ctx->registry = std::make_shared<RegistrySlot>();
    ctx->settings = open_json_file(dir / "settings.json", default_settings(), JsonFileOptions{});
    auto slow = std::make_shared<SlowStop>();
    ASSERT_TRUE(register_modules(*ctx->registry, {slow}).has_value());

    std::mutex lock;
    std::vector<std::string> words;
    Subscription heard = ctx->events->subscribe("@power", [&](const Json& args) {
        std::lock_guard guard(lock);
        words.push_back(args.at(0).get<std::string>());
    });
    auto heard_words = [&] {
        std::lock_guard guard(lock);
        return words;
    };

    std::atomic<int> endings{0};
    start_power_watcher(ctx, [ctx, &endings](std::function<void()> done) {
        ++endings;
        end_session(ctx, std::move(done));
    });
    start_power_watcher(ctx, [](std::function<void()>) { ADD_FAILURE() << "a second watcher started"; });
    ASSERT_TRUE(wait_until([&] { return !login.inhibits().empty(); })) << "the watcher took no inhibitor";
    EXPECT_EQ(login.inhibits(), std::vector<std::string>{"('shutdown', 'Partwise', 'Saving settings', 'delay')"});

    // A simulated word is sent by the time the call answers.
    ASSERT_TRUE(wait_until([] { return simulate_power_event("lock").has_value(); }));
    EXPECT_EQ(heard_words().back(), "lock");
    EXPECT_EQ(simulate_power_event("Lock").error(), "There's no power word Lock.");
    {
        std::lock_guard guard(lock);
        words.clear();
    }

    // Only the login manager is heard: a stranger's notices, also one of a
    // shut-down that would stop the modules, count for nothing.
    stranger.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                  g_variant_new("(b)", TRUE));
    stranger.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                  g_variant_new("(b)", TRUE));
    stranger.emit(qf::test::FakeLogin::k_session_path, "org.freedesktop.login1.Session", "Lock", nullptr);
    login.prepare_for_sleep(true);
    login.prepare_for_sleep(false);
    login.lock_session();
    login.unlock_session();
    // Another session's lock is not ours.
    login.send("/org/freedesktop/login1/session/_99", "org.freedesktop.login1.Session", "Lock", nullptr);
    ASSERT_TRUE(wait_until([&] { return heard_words().size() >= 4; }));
    std::this_thread::sleep_for(100ms);  // room for a wrong fifth word to arrive
    EXPECT_EQ(heard_words(), (std::vector<std::string>{"suspend", "resume", "lock", "unlock"}));

    // A shut-down: the settings change is saved once the modules stopped,
    // and only then is the inhibitor let go.
    ASSERT_TRUE(ctx->settings->apply_patch(Json{{"theme", "dark"}}).has_value());
    EXPECT_EQ(endings.load(), 0) << "a stranger's shut-down was heard";
    EXPECT_FALSE(login.released(0));
    login.prepare_for_shutdown(true);
    ASSERT_TRUE(wait_until([&] { return login.released(0); })) << "the inhibitor was never let go";
    EXPECT_TRUE(slow->stopped.load());
    EXPECT_EQ(endings.load(), 1);
    EXPECT_NE(qf::test::read_text(dir / "settings.json").find("\"dark\""), std::string::npos);

    // A shut-down called off: the next one is to be asked about again.
    login.prepare_for_shutdown(false);
    ASSERT_TRUE(wait_until([&] { return login.inhibits().size() == 2; })) << "no new inhibitor after the call-off";
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(login.released(1));

    heard.end();
    ctx->runtime->stop();
}

}  // namespace
}  // namespace qf::app
