// The app in the desktop session: a toolkit application object registered
// with the session manager (it hears the log-off question and holds the
// keep-awake request), and the stop signals on the main loop.

#include <glib-unix.h>
#include <signal.h>

#include <utility>

#include "qf/app/desktop_session.hpp"
#include "qf/app/host_forms.hpp"
#include "qf/log.hpp"
#include "session.hpp"
#include "ui.hpp"

namespace qf::app {

namespace {

using namespace std::chrono_literals;

struct Session {
    GtkApplication* app = nullptr;  // never freed: it lasts as long as the process
    SessionLinks links;
    guint awake_cookie = 0;
    guint busy_cookie = 0;
    guint busy_timer = 0;
};

Session& session() {
    static auto* s = new Session();
    return *s;
}

// The busy reason is asked again every 500 ms; once it is gone the log-off
// may go on.
gboolean ask_busy_again(gpointer) {
    auto& s = session();
    const auto reason = s.links.busy_reason ? s.links.busy_reason() : std::nullopt;
    if (reason) return G_SOURCE_CONTINUE;
    if (s.busy_cookie) gtk_application_uninhibit(s.app, s.busy_cookie);
    s.busy_cookie = 0;
    s.busy_timer = 0;
    return G_SOURCE_REMOVE;
}

void on_query_end(GApplication*, gpointer) {
    auto& s = session();
    const auto reason = s.links.busy_reason ? s.links.busy_reason() : std::nullopt;
    if (!reason) {
        if (s.links.save_settings) s.links.save_settings();
        return;
    }
    if (s.busy_cookie) gtk_application_uninhibit(s.app, s.busy_cookie);
    s.busy_cookie = gtk_application_inhibit(s.app, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT, reason->c_str());
    if (!s.busy_timer) s.busy_timer = g_timeout_add(500, glib::guarded<&ask_busy_again>, nullptr);
}

gboolean on_stop_signal(gpointer data) {
    auto* quit = static_cast<std::function<void()>*>(data);
    log("app", "asked to stop");
    (*quit)();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void join_desktop_session(const std::string& app_id, SessionLinks links) {
    auto& s = session();
    if (s.app) return;
    s.links = std::move(links);
    if (!g_application_id_is_valid(app_id.c_str())) {
        log("app", fill("the desktop won't ask before logging off: {} isn't an application name it takes", app_id));
        return;
    }
    // One running copy is kept by the app itself; the session only needs to
    // know this one.
    s.app = gtk_application_new(app_id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_object_set(s.app, "register-session", TRUE, nullptr);
    g_signal_connect(s.app, "query-end", G_CALLBACK(glib::guarded<&on_query_end>), nullptr);
    glib::Error error;
    if (!g_application_register(G_APPLICATION(s.app), nullptr, error.out())) {
        log("app", fill("the desktop won't ask before logging off: {}", error.message("no session bus")));
        glib::Ref<GtkApplication> unused(std::exchange(s.app, nullptr));
    }
}

void quit_on_signals(std::function<void()> quit) {
    auto* kept = new std::function<void()>(std::move(quit));  // lives as long as the process
    g_unix_signal_add(SIGTERM, glib::guarded<&on_stop_signal>, kept);
    g_unix_signal_add(SIGHUP, glib::guarded<&on_stop_signal>, kept);
}

namespace gtk {

std::optional<bool> desktop_prefers_dark() {
    glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return std::nullopt;
    // Not started for this question: a desktop without a portal has no
    // preference to tell.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* outer = nullptr;
    g_variant_get(reply, "(v)", &outer);
    g_variant_unref(reply);
    // The value comes wrapped once more by some portal versions.
    GVariant* value = outer;
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<bool> dark;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) dark = color_scheme_is_dark(g_variant_get_uint32(value));
    if (value) g_variant_unref(value);
    return dark;
}

void session_keep_awake(bool on) {
    auto& s = session();
    if (!on) {
        if (s.awake_cookie && s.app) gtk_application_uninhibit(s.app, s.awake_cookie);
        s.awake_cookie = 0;
        return;
    }
    if (s.awake_cookie) return;
    if (s.app) {
        GtkWindow* main = nullptr;
        if (UiWindow* w = find_window("main")) main = w->window;
        s.awake_cookie = gtk_application_inhibit(
            s.app, main, GtkApplicationInhibitFlags(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
            "Keeping the screen on");
    }
    if (!s.awake_cookie) log("host", "Windows wouldn't keep the screen on");
}

}  // namespace gtk

}  // namespace qf::app
