/*
 * Tests the Linux platform layer against real desktop machinery: the autostart entry, and the
 * D-Bus calls behind notifications and showing a file in its folder. The autostart test launches
 * its own entry through GIO, and the started copy of this binary writes its arguments to a file
 * the parent waits for. The bus tests run in another copy under dbus-run-session, where
 * FakeBusService plays the desktop's side on its own thread and records the calls. Environment
 * variables tell a copy which role it has, so a plain run skips those tests.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "programs.hpp"
#include "qf/app_info.hpp"
#include "qf/linux_platform.hpp"
#include "qf/log.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using qf::test::have;
using qf::test::self_path;

const qf::test::TempDir k_temp("qf-session");
const fs::path& k_root = k_temp.path();

// --- Start at login ----------------------------------------------------------

TEST(DesktopExecLine, QuotesAndEscapesEachWord) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The argument C:\x first becomes C:\\x inside its quotes, then C:\\\\x as an entry value, so
    // one backslash ends up as four. A line break goes through the value layer alone, hence a
    // single backslash and n. A lone percent sign would start a field code such as %f, so it is
    // doubled. An empty argument keeps its quotes or it would vanish.
    const Case cases[] = {
        {{}, "\"/opt/Partwise/partwise\""},
        {{"--hidden"}, "\"/opt/Partwise/partwise\" --hidden"},
        {{"a b"}, "\"/opt/Partwise/partwise\" \"a b\""},
        {{"50%"}, "\"/opt/Partwise/partwise\" 50%%"},
        {{"%f"}, "\"/opt/Partwise/partwise\" %%f"},
        {{""}, "\"/opt/Partwise/partwise\" \"\""},
        // Inside quotes ", `, $ and \ get a backslash; the value escaping
        // then doubles every backslash.
        {{"say \"hi\""}, "\"/opt/Partwise/partwise\" \"say \\\\\"hi\\\\\"\""},
        {{"C:\\x"}, "\"/opt/Partwise/partwise\" \"C:\\\\\\\\x\""},
        {{"$HOME"}, "\"/opt/Partwise/partwise\" \"\\\\$HOME\""},
        {{"a;b"}, "\"/opt/Partwise/partwise\" \"a;b\""},
        {{"two\nlines"}, "\"/opt/Partwise/partwise\" \"two\\nlines\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qf::desktop_exec_line("/opt/Partwise/partwise", c.args), c.line) << c.line;
    EXPECT_EQ(qf::desktop_exec_line("/opt/Part wise/$bin", {}), "\"/opt/Part wise/\\\\$bin\"");
}

// Started from the autostart entry below: writes down the arguments it got.
TEST(AutostartChild, RecordArguments) {
    // The variable holds the path to write to and reaches this process through the launch context
    // of the test below, so an ordinary run of the suite skips here.
    const char* out = std::getenv("QF_AUTOSTART_RECORD");
    if (!out) GTEST_SKIP() << "runs only when started from the test's autostart entry";
    const std::string cmdline = qf::test::read_text("/proc/self/cmdline");
    ASSERT_FALSE(cmdline.empty());
    {
        std::ofstream record(std::string(out) + ".tmp", std::ios::binary);
        record << cmdline;
        ASSERT_TRUE(record.flush()) << "the arguments couldn't be written down";
    }
    // The parent polls for the final name. Renaming after the stream has closed lets that name
    // appear with its whole content, not half written.
    fs::rename(std::string(out) + ".tmp", out);
}

TEST(StartAtLogin, EntryStartsThisProgramWithTheSameArguments) {
    // If quoting broke the filter argument, the started copy would run the whole suite and launch
    // a further copy from here; this check ends that chain.
    if (std::getenv("QF_AUTOSTART_RECORD")) GTEST_SKIP() << "inside the started copy";
    const fs::path config = k_root / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto platform = qf::new_linux_platform();
    const fs::path entry = config / "autostart" / (qf::app_info().identifier + ".desktop");
    EXPECT_EQ(qf::autostart_entry_path(), entry);

    EXPECT_FALSE(platform->starts_at_login());
    EXPECT_TRUE(platform->set_start_at_login(false, {})) << "off when it was never on";

    // The first word limits the started copy to the recording test. The others are easily spoiled
    // by quoting: a field code, a closing backslash, shell syntax, a line break, an empty word.
    const std::vector<std::string> args = {
        "--gtest_filter=AutostartChild.RecordArguments",
        "a b", "50%", "%u", "say \"hi\"", "C:\\x\\", "$HOME", "it's", "`id`", "tab\there", "new\nline", "", "*"};
    auto on = platform->set_start_at_login(true, args);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(platform->starts_at_login());

    const std::string text = qf::test::read_text(entry);
    // Searching backwards from position 0 can match at the start alone, so this tests that the
    // entry begins with exactly these lines in this order.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Test App\nExec=\"" + self_path() + "\" ", 0), 0u)
        << text;

    // The desktop's own reading of the entry must give back exactly these
    // arguments: launch it and let the started copy say what it got.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << text;
    const fs::path record = k_root / "record";
    GAppLaunchContext* context = g_app_launch_context_new();
    g_app_launch_context_setenv(context, "QF_AUTOSTART_RECORD", record.c_str());
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, context, &error);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    g_object_unref(context);
    g_object_unref(info);
    // The launch hands back no process to wait for, so the record file is the sign that the copy
    // has done its part. 200 rounds of 50 ms give it 10 seconds.
    for (int i = 0; i < 200 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(record)) << "the started copy wrote nothing";
    std::vector<std::string> got;
    const std::string cmdline = qf::test::read_text(record);
    // Every argument, the last one too, ends in a NUL, and the loop steps past it. For the bytes
    // a, NUL, NUL it takes "a" from 0 to 1, then an empty word at 2, and stops at 3.
    for (std::size_t at = 0; at < cmdline.size();) {
        const auto end = cmdline.find('\0', at);
        got.push_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], self_path());
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), args);

    ASSERT_TRUE(platform->set_start_at_login(false, {}));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(platform->starts_at_login());
}

// A bell character has no escape in a desktop entry, so the call is refused as a whole instead of
// dropping the argument. The fresh config folder keeps entries of other tests out.
TEST(StartAtLogin, UnwritableArgumentChangesNothing) {
    ::setenv("XDG_CONFIG_HOME", (k_root / "config-2").c_str(), 1);
    auto platform = qf::new_linux_platform();
    auto r = platform->set_start_at_login(true, {std::string("bell\a")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Windows wouldn't change the start-at-login setting (22).");
    EXPECT_FALSE(platform->starts_at_login());
}

TEST(StartAtLogin, AnEntryThatIsNoFileDoesNotCount) {
    const fs::path config = k_root / "config-3";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    fs::create_directories(qf::autostart_entry_path());  // a folder in its place
    EXPECT_FALSE(qf::new_linux_platform()->starts_at_login());
}

// --- Notifications -----------------------------------------------------------

// A service on the session bus with one object, run on a thread of its own,
// keeping the printed parameters of every call and answering each with the
// same reply (GVariant text form).
class FakeBusService {
public:
    FakeBusService(std::string name, std::string path, std::string xml, std::string reply)
        : m_name(std::move(name)), m_path(std::move(path)), m_xml(std::move(xml)), m_reply(std::move(reply)) {
        // Started in the body, not in the initializer list: m_lock, m_state and the other members
        // declared after m_thread must exist before run() touches them.
        m_thread = std::thread([this] { run(); });
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_state != State::starting; });
    }
    // Waits for the thread, which uses this object until it returns. The quit is queued on the
    // service's own context, so it works even if the loop has not begun to turn yet; a direct quit
    // before g_main_loop_run would be lost. After a failed start m_loop is null and only the join
    // remains.
    ~FakeBusService() {
        if (m_loop) {
            g_main_context_invoke(m_context, [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, m_loop);
        }
        m_thread.join();
    }
    bool ready() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_state == State::ready;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

private:
    enum class State { starting, ready, failed };

    void set_state(State s) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_state = s;
        }
        m_changed.notify_all();
    }

    // Connects, publishes the object, claims the name and serves until the destructor quits the
    // loop. Each of these steps needs the one before it; a break leads to State::failed and the
    // same cleanup.
    void run() {
        m_context = g_main_context_new();
        // GIO delivers method calls to the context that is the thread default when the object is
        // registered, so this must come first, and the loop must run this same context.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A private connection, not the shared one from g_bus_get_sync: it is closed at the end,
        // and closing the shared one would cut off its other users in this process.
        GDBusConnection* bus =
            address ? g_dbus_connection_new_for_address_sync(
                          address,
                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &error)
                    : nullptr;
        g_free(address);
        GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(m_xml.c_str(), nullptr) : nullptr;
        static const GDBusInterfaceVTable k_vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer self) {
                auto* server = static_cast<FakeBusService*>(self);
                gchar* printed = g_variant_print(params, FALSE);
                {
                    std::lock_guard<std::mutex> guard(server->m_lock);
                    server->m_calls.push_back(printed);
                }
                g_free(printed);
                // The parsed reply is a floating reference, which the return call takes over. The
                // text must be a tuple: "(uint32 7,)" holds one value, "()" none.
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_parse(nullptr, server->m_reply.c_str(), nullptr, nullptr, nullptr));
            },
            nullptr, nullptr, {}};
        // The object goes up before the name is claimed, so nobody can reach the name while
        // nothing behind it answers. A registration id of 0 means failure.
        const bool registered =
            node && g_dbus_connection_register_object(bus, m_path.c_str(), node->interfaces[0],
                                                      &k_vtable, this, nullptr, &error) != 0;
        bool owned = false;
        if (registered) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", m_name.c_str(), 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (reply) {
                guint32 answer = 0;
                g_variant_get(reply, "(u)", &answer);
                owned = answer == 1;  // primary owner
                g_variant_unref(reply);
            }
        }
        g_clear_error(&error);
        if (!owned) {
            set_state(State::failed);
        } else {
            // Assigned before ready is reported, so a destructor that runs right after the
            // constructor finds the loop to quit.
            m_loop = g_main_loop_new(m_context, FALSE);
            g_main_context_invoke(m_context, [](gpointer self) {
                static_cast<FakeBusService*>(self)->set_state(State::ready);
                return G_SOURCE_REMOVE;
            }, this);
            g_main_loop_run(m_loop);
            g_main_loop_unref(m_loop);
        }
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            // Closing the connection makes the bus release the name, so a later service can claim
            // it.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    const std::string m_name, m_path, m_xml, m_reply;
    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    // Guards m_state and m_calls, which the service thread writes and the test thread reads.
    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::starting;
    std::vector<std::string> m_calls;
};

std::size_t notify_lines() {
    std::size_t n = 0;
    for (const auto& line : qf::recent_log_lines())
        if (line.rfind("[notify] ", 0) == 0) ++n;
    return n;
}

// The tests that talk to the session bus run again under dbus-run-session,
// on a bus of their own, also where a desktop's bus is there: they never
// show a notification or open a folder on a real desktop.
TEST(SessionBus, TestsRunOnABusOfTheirOwn) {
    if (!have("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is missing";
    // The extra variable is what the fixture below looks for, and the filter picks out its tests.
    // The -- ends the options of dbus-run-session, so what follows is the command to run.
    EXPECT_EQ(qf::test::run_self_again({{"QF_ON_OWN_BUS", "1"}}, "OnOwnBusChild.*", {"dbus-run-session", "--"}), 0)
        << "the run on its own session bus failed (its output is above)";
}

// Whether the session bus would start a service of that name on demand.
bool activatable(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* each = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &each)) found = found || std::string(each) == name;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

class OnOwnBusChild : public ::testing::Test {
protected:
    void SetUp() override {
        // Never show a notification or open a folder on a real desktop.
        if (!std::getenv("QF_ON_OWN_BUS") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "runs only on a session bus of the test's own";
        platform = qf::new_linux_platform();
    }
    std::shared_ptr<qf::Platform> platform;
};

TEST_F(OnOwnBusChild, NotificationIsSilentOrOneLoggedLine) {
    // Nobody serves notifications yet: the caller learns nothing, the log does.
    const std::size_t before = notify_lines();
    platform->notify("Nobody", "listens");
    EXPECT_EQ(notify_lines(), before + 1);

    FakeBusService server(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>",
        "(uint32 7,)");
    ASSERT_TRUE(server.ready());
    // The body is the person's text, never markup; the hint names the app's
    // desktop entry.
    platform->notify("Parts arrived", "All 12 parts \"in\" <b> & 'wires'");
    // Read without polling: this relies on notify returning no earlier than the service's answer,
    // which is sent after the call is stored.
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The five markup characters come out as entities. With the apostrophe replaced too, GVariant
    // prints the body between single quotes; double quotes around it would mean an apostrophe got
    // through. Numbers carry no type because the service prints without annotations.
    EXPECT_EQ(calls[0], "('Test App', 0, '', 'Parts arrived', 'All 12 parts &quot;in&quot; &lt;b&gt; &amp; &apos;wires&apos;', "
                        "[], {'suppress-sound': <true>, 'desktop-entry': <'" +
                            qf::app_info().identifier + "'>}, -1)");
    EXPECT_EQ(notify_lines(), before + 1);
}

TEST_F(OnOwnBusChild, ShowInFolderAsksTheFileManagerToSelectTheItem) {
    FakeBusService manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                           "<arg type='as' direction='in'/><arg type='s' direction='in'/>"
                           "</method></interface></node>",
                           "()");
    ASSERT_TRUE(manager.ready());
    fs::create_directories(k_root / "Guides");
    const fs::path guide = k_root / "Guides" / "guide 1.pdf";
    std::ofstream(guide) << "pdf";

    const auto started = std::chrono::steady_clock::now();
    platform->show_in_folder(guide);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "returns at once";
    for (int i = 0; i < 100 && manager.calls().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The path travels as a file URI, so the space in "guide 1.pdf" becomes %20. k_root goes in
    // unchanged, so its path must hold no character a URI would escape.
    EXPECT_EQ(calls[0], "(['file://" + k_root.string() + "/Guides/guide%201.pdf'], '')");
}

TEST_F(OnOwnBusChild, ShowInFolderOfTheRootOnlyLogsWhenNothingSelects) {
    // No file manager on this bus, and "/" has no folder to open instead.
    if (activatable("org.freedesktop.FileManager1")) GTEST_SKIP() << "a file manager would be started";
    auto reveal_lines = [] {
        std::size_t n = 0;
        for (const auto& line : qf::recent_log_lines())
            if (line.rfind("[reveal] ", 0) == 0) ++n;
        return n;
    };
    const std::size_t before = reveal_lines();
    platform->show_in_folder("/");
    // The log line may come after show_in_folder has returned. The loop ends at the first new line
    // or after 5 seconds, and the exact count then catches a missing one.
    for (int i = 0; i < 100 && reveal_lines() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reveal_lines(), before + 1);
}

}  // namespace
