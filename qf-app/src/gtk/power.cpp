// The power watcher: a thread named "power" with a main context of its own
// that hears the login manager on the system bus. Sleep and wake, and the
// lock and unlock of this session, become "@power"; a coming shut-down is
// held off (a delay inhibitor) until the modules have stopped and the
// settings are saved.

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "qf/app/desktop_session.hpp"
#include "qf/app/host_forms.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/glib.hpp"
#include "qf/log.hpp"

namespace qf::app {

namespace {

constexpr const char* k_login = "org.freedesktop.login1";
constexpr const char* k_manager_path = "/org/freedesktop/login1";
constexpr const char* k_manager = "org.freedesktop.login1.Manager";
constexpr const char* k_session = "org.freedesktop.login1.Session";

// There is one per process. The power thread fills `context` and `bus` before it publishes the
// pointer in `g_watcher`, so whoever loads a non-null pointer can read both without a lock.
struct Watcher {
    std::shared_ptr<Ctx> ctx;
    SessionEnding ending;
    GMainContext* context = nullptr;  // the power thread's own
    GDBusConnection* bus = nullptr;
    // Guards `delay_fd` alone: the power thread takes the inhibitor, while the callback handed to
    // `ending` may release it from another thread.
    std::mutex inhibit_lock;
    int delay_fd = -1;  // held while a shut-down must wait for us
};

// Filled once the thread's context runs; never freed (the process end takes it).
std::atomic<Watcher*> g_watcher{nullptr};
// Set by the first start and never cleared, so a second watcher can't come up beside the first.
std::atomic<bool> g_started{false};

// Runs on the power thread for real and simulated words alike. Listeners get an array with the one
// word in it, such as ["suspend"].
void say(Watcher& w, const std::string& word) {
    log("power", word);
    if (w.ctx && w.ctx->events) w.ctx->events->emit("@power", Json::array({word}));
}

// The login manager counts the delay as held for as long as the descriptor it hands out stays
// open. The call blocks the power thread for at most 5 s, and a failure only means that a
// shut-down won't wait for the app.
void take_delay_inhibitor(Watcher& w) {
    if (!w.bus) return;
    GUnixFDList* fds_out = nullptr;
    glib::Error error;
    const std::string who = w.ctx ? w.ctx->info.name : std::string("app");
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        w.bus, k_login, k_manager_path, k_manager, "Inhibit",
        g_variant_new("(ssss)", "shutdown", who.c_str(), "Saving settings", "delay"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds_out, nullptr, error.out());
    glib::Ref<GUnixFDList> fds(fds_out);
    if (!reply) {
        log("power", fill("the app won't be asked before the computer shuts down: {}", error.message("no answer")));
        return;
    }
    // The reply carries an index into the descriptor list that came with it, not a descriptor.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The list gives out a duplicate, which is ours to close and outlives the list; on failure it
    // gives -1, which reads as nothing held.
    const int fd = fds ? g_unix_fd_list_get(fds.get(), index, nullptr) : -1;
    std::lock_guard lock(w.inhibit_lock);
    // The old descriptor is closed only once the new one is here, so a renewal leaves no gap in
    // the delay.
    if (w.delay_fd >= 0) ::close(w.delay_fd);
    w.delay_fd = fd;
}

// Closing the descriptor is what lets the shut-down go on. A second call finds -1 and does
// nothing.
void release_delay_inhibitor(Watcher& w) {
    std::lock_guard lock(w.inhibit_lock);
    if (w.delay_fd >= 0) ::close(w.delay_fd);
    w.delay_fd = -1;
}

void on_manager_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    // The subscription names no signal, so everything the manager says arrives here; those that
    // don't carry exactly one boolean are dropped.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    const std::string name = signal;
    if (name == "PrepareForSleep") {
        // The same signal comes twice: with true before the sleep and with false after the wake.
        say(w, starting ? "suspend" : "resume");
    } else if (name == "PrepareForShutdown") {
        if (!starting) {
            // The shut-down was called off: be asked again next time.
            take_delay_inhibitor(w);
            return;
        }
        log("power", "the computer is shutting down");
        // With nobody to wait for, holding on would only slow the shut-down.
        if (!w.ending) {
            release_delay_inhibitor(w);
            return;
        }
        // The descriptor stays open until `ending` calls this back, though the login manager waits
        // no longer than its own limit. The bare pointer stays good because the watcher is never
        // freed.
        w.ending([watcher = &w] { release_delay_inhibitor(*watcher); });
    }
}

void on_session_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                       gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    const std::string name = signal;
    if (name == "Lock") say(w, "lock");
    if (name == "Unlock") say(w, "unlock");
}

// The object path of the session this process belongs to, or empty.
std::string own_session_path(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(bus, k_login, k_manager_path, k_manager, "GetSessionByPID",
                                                  g_variant_new("(u)", guint32(::getpid())),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    // A process started outside a session, for example by the user's service manager, isn't found
    // by its process number, so the login manager is asked to pick the session itself.
    if (!reply)
        reply = g_dbus_connection_call_sync(bus, k_login, k_manager_path, k_manager, "GetSession",
                                            g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return {};
    const gchar* path = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied before the reply is let go.
    g_variant_get(reply, "(&o)", &path);
    std::string out = path ? path : "";
    g_variant_unref(reply);
    return out;
}

void power_watcher_thread(Watcher* w) {
    pthread_setname_np(pthread_self(), "power");
    w->context = g_main_context_new();
    // Must come before the subscriptions: GDBus delivers signals to the context that is the
    // thread's default when subscribing.
    g_main_context_push_thread_default(w->context);
    GMainLoop* loop = g_main_loop_new(w->context, FALSE);

    glib::Error error;
    w->bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out());  // kept for the life of the process
    if (!w->bus) {
        log("power", fill("the app won't hear the computer sleep: {}", error.message("no system bus")));
    } else {
        // Subscribed before the inhibitor is taken, so a shut-down that begins in between is still
        // heard; its signal waits in the context until the loop runs.
        g_dbus_connection_signal_subscribe(w->bus, k_login, k_manager, nullptr, k_manager_path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, glib::guarded<&on_manager_signal>, w, nullptr);
        const std::string session = own_session_path(w->bus);
        if (!session.empty())
            g_dbus_connection_signal_subscribe(w->bus, k_login, k_session, nullptr, session.c_str(), nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, glib::guarded<&on_session_signal>, w, nullptr);
        take_delay_inhibitor(*w);
    }
    // Simulated words reach the watcher through its context, also without a bus.
    g_watcher.store(w);
    // Nothing quits this loop, so the thread lasts as long as the process.
    g_main_loop_run(loop);
}

gboolean run_simulated(gpointer data) {
    auto* job = static_cast<std::pair<std::string, std::promise<void>>*>(data);
    // The word is sent before the promise is kept, so a waiting caller knows the event has gone
    // out. The job itself is freed by the source's destroy notice, not here.
    if (auto* w = g_watcher.load()) say(*w, job->first);
    job->second.set_value();
    return G_SOURCE_REMOVE;
}

}  // namespace

void start_power_watcher(std::shared_ptr<Ctx> ctx, SessionEnding ending) {
    // A later call changes nothing, and its `ctx` and `ending` are dropped.
    if (g_started.exchange(true)) return;
    auto* w = new Watcher();
    w->ctx = std::move(ctx);
    w->ending = std::move(ending);
    try {
        std::thread(power_watcher_thread, w).detach();
    } catch (const std::exception& e) {
        log("power", fill("no thread to hear the computer sleep: {}", e.what()));
    }
}

// Hands the word to the power thread and waits for it to be sent. It fails until that thread has
// finished its bus calls, and it must not be called on the power thread, which would then wait for
// itself.
Result<void> simulate_power_event(const std::string& word) {
    if (auto known = check_power_word(word); !known) return known;
    Watcher* w = g_watcher.load();
    if (!w) return fail("The window that hears the computer sleep isn't there.");
    // The source owns the job, so a caller that gives up after 10 s leaves nothing dangling: the
    // job lives until the source is destroyed.
    auto* job = new std::pair<std::string, std::promise<void>>(word, std::promise<void>());
    auto done = job->second.get_future();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source, glib::guarded<&run_simulated>, job, [](gpointer data) { delete static_cast<std::pair<std::string, std::promise<void>>*>(data); });
    g_source_attach(source, w->context);
    // The context holds its own reference once the source is attached.
    g_source_unref(source);
    // The watcher's loop runs nothing but these notices, so this is short.
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return fail("The window that hears the computer sleep isn't there.");
    return {};
}

}  // namespace qf::app
