// The tray icon of an app that declares one, docked in a real X11 tray
// (trayer) on a virtual display with a window manager, clicked the way a
// person clicks it (xdotool): the words of "@tray", the declared menu under
// the icon, picked from or dismissed with the keyboard, and the icon's
// rectangle on the screen.
//
// The test runs in a second run of this program on a display and a session
// bus of its own; without Xvfb, openbox, trayer or xdotool it is skipped.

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
#include <glib.h>
#include <gtk/gtk.h>

#include "main_loop.hpp"
#include "programs.hpp"
#include "qf/app/shell.hpp"
#include "qf/app/tray.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/glib.hpp"
#include "qf/runtime.hpp"
#include "test_pages.hpp"
#include "virtual_display.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;
using qf::test::end_program;
using qf::test::pump_until;
using qf::test::start_program;

constexpr int k_screen_width = 1280;
constexpr int k_screen_height = 800;

// Runs xdotool with the arguments while the UI loop turns (the app has to
// answer what it does); whether it ended well within 10 s.
bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const GPid pid = start_program(std::move(args));
    if (pid <= 0) return false;
    int status = -1;
    if (!pump_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The popup menu on the screen, once it shows; null while there is none.
GtkWidget* shown_menu() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* at = all; at; at = at->next) {
        auto* window = GTK_WIDGET(at->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(window)) found = window;
    }
    g_list_free(all);
    return found;
}

// A square PNG of one colour.
std::string png_of_size(int side) {
    glib::Ref<GdkPixbuf> picture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side));
    gdk_pixbuf_fill(picture.get(), 0xC62828FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, "png", nullptr, nullptr)) return {};
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

// The colour (0xRRGGBB) the screen shows in the middle of the rectangle.
std::uint32_t colour_at_middle(const Rect& r) {
    glib::Ref<GdkPixbuf> shot(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), int(r.x + r.width / 2),
                                                         int(r.y + r.height / 2), 1, 1));
    if (!shot) return 0xFFFFFFFF;
    const guint8* p = gdk_pixbuf_read_pixels(shot.get());
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

Point origin_of(GtkWidget* window) {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_get_origin(gdk, &x, &y);
    return Point{double(x), double(y)};
}

TEST(TrayIconOnDisplay, RunsInARealTray) {
    if (std::getenv("QF_TRAY_ICON_INNER")) GTEST_SKIP() << "this is the inner run";
    for (const char* program : {"Xvfb", "openbox", "trayer", "xdotool", "dbus-run-session"})
        if (!qf::test::have(program)) GTEST_SKIP() << program << " isn't installed";
    // A display of the run's own, never the person's: a window manager and a
    // tray are started on it and the pointer is moved.
    qf::test::VirtualDisplay display(std::to_string(k_screen_width) + "x" + std::to_string(k_screen_height) + "x24");
    if (auto why = display.start(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(qf::test::run_self_again({{"QF_TRAY_ICON_INNER", "1"}, {"DISPLAY", display.name()}}, "TrayIcon.*",
                                       {"dbus-run-session", "--"}),
              0)
        << "the run on a display of its own failed (its output is above)";
}

class TrayIcon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("QF_TRAY_ICON_INNER")) return;
        s_window_manager = start_program({"openbox"});
        // The tray along the top edge, its icons from the left, so the menu
        // under an icon has room to open where it is asked to.
        s_tray = start_program({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                                "32", "--SetDockType", "true", "--SetPartialStrut", "true"});
        if (s_window_manager <= 0 || s_tray <= 0) return;
        s_shell = new_gtk_shell("qf-tray-test", "Tray Test");
    }
    static void TearDownTestSuite() {
        end_program(s_tray);
        end_program(s_window_manager);
    }

    void SetUp() override {
        if (!s_shell) GTEST_SKIP() << "runs on a display of its own (see TrayIconOnDisplay)";
        WindowHostConfig config;
        config.kinds =
            build_window_kinds("Tray Test", {{"main", window_kind("index.html", "Main", 400, 300, 300, 200)}});
        config.scheme = "qftray";
        config.shim = qf::test::k_test_shim;
        host = new_window_host(config);
        server = std::make_shared<qf::test::TestPageServer>("<!doctype html><html><body>main</body></html>");
        server->host = host;
        s_shell->register_page_scheme(config.scheme, server);
        ctx = std::make_shared<Ctx>();
        ctx->runtime = std::make_shared<Runtime>(2, 2);
        ctx->info.name = "Tray Test";
        ctx->events = new_event_bus(host);
        ctx->host = host;
        subscription = ctx->events->subscribe("@tray", [h = heard](const Json& args) {
            std::lock_guard guard(h->lock);
            h->words.push_back(args.dump());
        });
        WindowHostLinks links;
        links.ctx = ctx;
        links.keep_running = [] { return false; };
        links.start_quit = [] {};
        attach_window_host(host, s_shell, links);
    }

    void TearDown() override {
        if (!host) return;
        for (const auto& label : host->window_labels()) host->close_window(label);
        pump_until([] { return false; }, 200ms);
        ctx->runtime->stop();
    }

    template <class T>
    T run(Task<T> task, std::chrono::milliseconds limit = 20s) {
        return qf::test::run_pumping(ctx->runtime->executor(), std::move(task), limit);
    }

    TrayDeclaration declaration() {
        TrayDeclaration d;
        d.width = 22;
        d.height = 22;
        for (std::uint32_t i = 0; i < d.width * d.height; ++i) d.rgba.insert(d.rgba.end(), {0x2E, 0x7D, 0x32, 0xFF});
        d.tooltip = "Tray Test";
        TrayMenu menu;
        menu.items = [](std::shared_ptr<Ctx>) {
            return std::vector<MenuItem>{{false, "open", "Open Tray Test"}, MenuItem::make_separator(),
                                         {false, "new", "New Gadget"}};
        };
        menu.picked = [h = heard](std::shared_ptr<Ctx>, std::string id) {
            std::lock_guard guard(h->lock);
            h->picked.push_back(std::move(id));
        };
        d.menu = std::move(menu);
        return d;
    }

    std::vector<std::string> words() {
        std::lock_guard guard(heard->lock);
        return heard->words;
    }
    std::vector<std::string> picked() {
        std::lock_guard guard(heard->lock);
        return heard->picked;
    }

    // Clicks the button in the middle of the icon.
    bool click(const Rect& icon, int button) {
        return xdotool({"mousemove", std::to_string(int(icon.x + icon.width / 2)),
                        std::to_string(int(icon.y + icon.height / 2)), "click", std::to_string(button)});
    }

    struct Heard {
        std::mutex lock;
        std::vector<std::string> words;
        std::vector<std::string> picked;
    };

    static inline std::shared_ptr<Shell> s_shell;
    static inline pid_t s_window_manager = 0;
    static inline pid_t s_tray = 0;
    std::shared_ptr<WindowHost> host;
    std::shared_ptr<qf::test::TestPageServer> server;
    std::shared_ptr<Ctx> ctx;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    Subscription subscription;
};

TEST_F(TrayIcon, ClicksAreHeardAndOpenTheDeclaredMenuUnderTheIcon) {
    // The menu's owner is "main".
    host->open_window("main", {Rect{300, 200, 400, 300}, {}, ShowMode::shown});
    auto loaded = run(host->eval_and_wait("main", "document.readyState", 30s), 40s);
    ASSERT_TRUE(loaded) << loaded.error();

    // Without an icon (as in an app that declares none) the tray's menu
    // opens at the pointer and answers the line chosen.
    EXPECT_EQ(run(host->tray_rect()), std::nullopt) << "no icon yet, and this is no self-test";
    ASSERT_TRUE(xdotool({"mousemove", "600", "500"}));
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answered = answer->get_future();
    asio::co_spawn(ctx->runtime->executor(), host->show_tray_menu(declaration().menu->items(ctx)),
                   [answer](std::exception_ptr, std::optional<std::string> id) { answer->set_value(std::move(id)); });
    GtkWidget* at_pointer = nullptr;
    ASSERT_TRUE(pump_until([&] { return (at_pointer = shown_menu()) != nullptr; }, 10s)) << "no menu at the pointer";
    EXPECT_EQ(origin_of(at_pointer), (Point{600, 500}));
    ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
    ASSERT_TRUE(pump_until([&] { return answered.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(answered.get(), "open");
    ASSERT_TRUE(pump_until([] { return shown_menu() == nullptr; }, 10s));

    TrayDeclaration short_picture = declaration();
    short_picture.rgba.resize(short_picture.rgba.size() - 4);
    const auto refused = s_shell->make_tray_icon(short_picture, {});
    ASSERT_FALSE(refused) << "a picture one pixel short";
    EXPECT_EQ(refused.error(), "its picture has 1932 bytes, not 22 × 22 RGBA pixels");
    ASSERT_TRUE(s_shell->make_tray_icon(declaration(), tray_event_handler(ctx, declaration().menu)));
    EXPECT_FALSE(s_shell->make_tray_icon(declaration(), {})) << "an app has one tray icon";

    // Docking into the tray takes a moment, and the tray places and sizes
    // the icon after it has docked: wait until its place holds still.
    std::optional<Rect> icon;
    int same = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            const auto now = run(host->tray_rect());
            same = now && now == icon ? same + 1 : 0;
            icon = now;
            if (same < 5) pump_until([] { return false; }, 100ms);
            return same >= 5;
        },
        20s))
        << "the icon never docked in the tray, or never held still";
    EXPECT_GT(icon->width, 0);
    EXPECT_GT(icon->height, 0);
    EXPECT_LE(icon->height, 32) << "the tray is 32 pixels high";
    EXPECT_GE(icon->x, 0);
    EXPECT_LT(icon->x + icon->width, k_screen_width);
    EXPECT_LT(icon->y, 32) << "the tray runs along the top edge";

    // The middle button means nothing.
    ASSERT_TRUE(click(*icon, 2));
    pump_until([] { return false; }, 700ms);
    EXPECT_TRUE(words().empty());
    EXPECT_EQ(shown_menu(), nullptr);

    // A left click: "click", and the menu opens 4 points under the icon;
    // Escape dismisses it without a choice.
    ASSERT_TRUE(click(*icon, 1));
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()) != nullptr; }, 10s)) << "the menu didn't open";
    EXPECT_EQ(words(), (std::vector<std::string>{R"(["click"])"}));
    const Point at = origin_of(menu);
    EXPECT_EQ(at.x, icon->x);
    EXPECT_EQ(at.y, icon->y + icon->height + 4);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(pump_until([] { return shown_menu() == nullptr; }, 10s)) << "Escape didn't close the menu";
    pump_until([] { return false; }, 300ms);
    EXPECT_TRUE(picked().empty()) << "a dismissed menu calls no handler";

    // A right click: "menu", and the same menu; the second line is picked
    // with the keyboard (the separator between is passed over).
    ASSERT_TRUE(click(*icon, 3));
    ASSERT_TRUE(pump_until([] { return shown_menu() != nullptr; }, 10s)) << "the menu didn't open";
    EXPECT_EQ(words(), (std::vector<std::string>{R"(["click"])", R"(["menu"])"}));
    ASSERT_TRUE(xdotool({"key", "Down", "Down", "Return"}));
    ASSERT_TRUE(pump_until([&] { return !picked().empty(); }, 10s)) << "the choice never reached the handler";
    EXPECT_EQ(picked(), (std::vector<std::string>{"new"}));
    EXPECT_TRUE(pump_until([] { return shown_menu() == nullptr; }, 10s));

    // The setters reach the docked icon and leave it where it is (the tray
    // may have sized it anew meanwhile).
    EXPECT_EQ(colour_at_middle(*icon), 0x2E7D32u) << "the tray shows the declared picture";
    host->set_tray_tooltip("Tray Test: 3 gadgets");
    host->set_tray_title("Tray Test");
    host->set_tray_icon(png_of_size(32), false);
    EXPECT_TRUE(pump_until([&] { return colour_at_middle(*icon) == 0xC62828u; }, 5s))
        << "the tray doesn't show the new picture: " << std::hex << colour_at_middle(*icon);
    const auto after = run(host->tray_rect());
    ASSERT_TRUE(after) << "the icon left the tray";
    EXPECT_EQ(after->x, icon->x);
    EXPECT_EQ(after->y, icon->y);
}

}  // namespace
}  // namespace qf::app
