// The power watcher against a login manager of the test's own: a small
// service on a private bus (the test's own session bus, named as the system
// bus) that hands out a delay inhibitor and sends the sleep, wake, lock,
// unlock and shut-down notices. The watcher turns them into "@power" and,
// for a shut-down, stops the modules and saves the settings before it lets
// the inhibitor go.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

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

constexpr const char* k_session_path = "/org/freedesktop/login1/session/_31";

constexpr const char* k_manager_xml = R"(<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="h" direction="out"/></method>
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
  <signal name="PrepareForShutdown"><arg type="b"/></signal>
</interface></node>)";

// The login manager as the watcher sees it: it owns the name, answers the
// two calls and sends signals when the test asks.
class FakeLogin {
public:
    FakeLogin() {
        m_thread = std::thread([this] { run(); });
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, 10s, [&] { return m_state != 0; });
    }
    ~FakeLogin() {
        if (m_loop) g_main_context_invoke(m_context, [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, m_loop);
        m_thread.join();
        if (m_held_read >= 0) ::close(m_held_read);
    }
    bool ready() {
        std::lock_guard guard(m_lock);
        return m_state == 1;
    }
    std::vector<std::string> inhibits() {
        std::lock_guard guard(m_lock);
        return m_inhibits;
    }
    // Whether every copy of the last inhibitor handed out has been closed.
    bool inhibitor_released() {
        int fd = -1;
        {
            std::lock_guard guard(m_lock);
            fd = m_held_read;
        }
        if (fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
    void send(const char* path, const char* interface, const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(m_bus, nullptr, path, interface, signal, parameters, nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }
    void manager(const char* signal, bool start) {
        send("/org/freedesktop/login1", "org.freedesktop.login1.Manager", signal, g_variant_new("(b)", start));
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FakeLogin*>(self);
        if (std::string(method) == "GetSessionByPID") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", k_session_path));
            return;
        }
        gchar* printed = g_variant_print(params, FALSE);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            g_free(printed);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
            return;
        }
        GUnixFDList* list = g_unix_fd_list_new();
        const int index = g_unix_fd_list_append(list, fds[1], nullptr);
        ::close(fds[1]);
        {
            std::lock_guard guard(me->m_lock);
            me->m_inhibits.push_back(printed);
            if (me->m_held_read >= 0) ::close(me->m_held_read);
            me->m_held_read = fds[0];
        }
        g_free(printed);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
        g_object_unref(list);
    }

    void run() {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        GDBusNodeInfo* node = m_bus ? g_dbus_node_info_new_for_xml(k_manager_xml, nullptr) : nullptr;
        static const GDBusInterfaceVTable k_vtable = {on_call, nullptr, nullptr, {}};
        bool owned = node && g_dbus_connection_register_object(m_bus, "/org/freedesktop/login1", node->interfaces[0],
                                                               &k_vtable, this, nullptr, nullptr) != 0;
        if (owned) {
            GVariant* reply = g_dbus_connection_call_sync(
                m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            owned = answer == 1;
        }
        if (owned) m_loop = g_main_loop_new(m_context, FALSE);
        {
            std::lock_guard guard(m_lock);
            m_state = owned ? 1 : 2;
        }
        m_changed.notify_all();
        if (m_loop) {
            g_main_loop_run(m_loop);
            g_main_loop_unref(m_loop);
        }
        if (node) g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(m_context);
    }

    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_state = 0;  // 1 ready, 2 failed
    std::vector<std::string> m_inhibits;
    int m_held_read = -1;
};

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

    FakeLogin login;
    ASSERT_TRUE(login.ready());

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

    login.manager("PrepareForSleep", true);
    login.manager("PrepareForSleep", false);
    login.send(k_session_path, "org.freedesktop.login1.Session", "Lock", nullptr);
    login.send(k_session_path, "org.freedesktop.login1.Session", "Unlock", nullptr);
    // Another session's lock is not ours.
    login.send("/org/freedesktop/login1/session/_99", "org.freedesktop.login1.Session", "Lock", nullptr);
    ASSERT_TRUE(wait_until([&] { return heard_words().size() >= 4; }));
    std::this_thread::sleep_for(100ms);  // room for a wrong fifth word to arrive
    EXPECT_EQ(heard_words(), (std::vector<std::string>{"suspend", "resume", "lock", "unlock"}));

    // A shut-down: the settings change is saved once the modules stopped,
    // and only then is the inhibitor let go.
    ASSERT_TRUE(ctx->settings->apply_patch(Json{{"theme", "dark"}}).has_value());
    EXPECT_FALSE(login.inhibitor_released());
    login.manager("PrepareForShutdown", true);
    ASSERT_TRUE(wait_until([&] { return login.inhibitor_released(); })) << "the inhibitor was never let go";
    EXPECT_TRUE(slow->stopped.load());
    EXPECT_EQ(endings.load(), 1);
    EXPECT_NE(qf::test::read_text(dir / "settings.json").find("\"dark\""), std::string::npos);

    heard.end();
    ctx->runtime->stop();
}

}  // namespace
}  // namespace qf::app
