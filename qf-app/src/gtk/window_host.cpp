// The window host on GTK3 + WebKitGTK. The registry of windows (records by
// label) lives here under one lock and may be read from any thread; the
// toolkit's windows and webviews (ui.hpp) are touched on the UI thread only.

#include "qf/app/window_host.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gdk/gdkx.h>

#include "qf/app/host_forms.hpp"
#include "qf/app/shell.hpp"
#include "qf/app/window_pages.hpp"
#include "qf/ctx.hpp"
#include "qf/glib.hpp"
#include "qf/log.hpp"
#include "qf/testing.hpp"
#include "qf/url.hpp"
#include "session.hpp"
#include "styles.hpp"
#include "ui.hpp"

namespace qf::app {

using namespace std::chrono_literals;
using gtk::UiWindow;

namespace {

constexpr auto k_answer_wait = 10s;
// Used for a kind of window whose background type is none. The light one is also the colour a view
// starts with there, until apply_background picks by theme.
constexpr std::uint32_t k_default_light = 0xF4F8F9;
constexpr std::uint32_t k_default_dark = 0x1B1B1B;

// What the host knows of one label, kept from open_window until the window is closed or destroyed.
// It exists before the toolkit's window does, so a label counts as open, and its events are
// queued, while the window is still to be made.
struct WindowRecord {
    // The bounds to go back to, written by keep_normal_bounds after a move or resize and by
    // maximize_window just before the window grows. normal_window_bounds hands them out while the
    // window is maximized and otherwise reads the live frame.
    std::optional<Rect> normal_bounds;
    std::vector<std::string> queued;  // event scripts, oldest first
    std::vector<std::function<void()>> ready_waiters;  // told once the page is ready
    // Goes up with each scheduled move or resize, and when maximize_window stores bounds itself. A
    // waiting keep_normal_bounds compares its own number with this to see whether something newer
    // has come.
    std::uint64_t move_count = 0;
    // Set by page_ready and cleared when a load starts. It decides whether send runs a script or
    // queues it, and whether an evaluation may begin.
    bool is_ready = false;
    // The wish as last given, which may differ from the toolkit's window: a self-test can record
    // it here without applying it.
    bool ignore_mouse = false;
    // Used up by page_ready, which sets it back to hidden, so a page that reloads doesn't bring up
    // a window that was hidden since.
    ShowMode show_when_ready = ShowMode::hidden;
    // Which opening of the label this record belongs to: a window being
    // destroyed must not take the record of a new window under its label.
    std::uint64_t window_id = 0;
};

// Unpacks 0xRRGGBB into the toolkit's 0 to 1 channels. 0xF4F8F9 gives 244/255, 248/255 and
// 249/255, about 0.957, 0.973 and 0.976.
GdkRGBA rgba_of(std::uint32_t rgb, double alpha = 1.0) {
    return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

}  // namespace

// The window host's own files reach its state through this.
struct WindowHostInside {
    using State = WindowHost::Impl;
    static State& of(WindowHost& host) { return host.impl(); }
};

namespace {
using HostState = WindowHostInside::State;
HostState& state_of(WindowHost& host) { return WindowHostInside::of(host); }
}  // namespace

// The host's state, under three kinds of rule: the registry and the page lines each have their own
// lock, the flags and the id counter are atomic, and the last group belongs to the UI thread.
// Shell and links have no lock; attach_window_host fills them before it stores `attached`, so code
// that has seen `attached` true may read them.
struct WindowHost::Impl {
    explicit Impl(WindowHostConfig c) : config(std::move(c)) {}

    WindowHostConfig config;
    // Null outside a self-test. Callers test this pointer to choose between writing a request down
    // and carrying it out.
    std::shared_ptr<FakeHost> fake;
    std::string origin;

    std::atomic<bool> attached{false};
    std::shared_ptr<Shell> shell;
    WindowHostLinks links;

    // Not recursive, so nothing run while it is held may take it again. Window events are emitted
    // and ready waiters called after it is released, because they may come back into the host.
    mutable std::mutex registry_lock;
    std::map<std::string, WindowRecord> registry;

    // Evaluations still waiting for an answer, by id. An entry ends by an answer, by a script that
    // fails to start, by its window being destroyed or by the time limit in eval_and_wait.
    PendingEvals evals;

    mutable std::mutex lines_lock;
    std::vector<Json> lines;

    // Once set, on_delete no longer holds the main window back, so the quit can close it.
    std::atomic<bool> exiting{false};
    // True while a task is waiting out a burst of monitor changes; on_monitors_changed starts no
    // second one meanwhile.
    std::atomic<bool> displays_pending{false};
    // Starts at 1 because 0 in SignalData means the signal belongs to no single window.
    std::atomic<std::uint64_t> next_window_id{1};

    // UI thread only.
    glib::Ref<GdkPixbuf> icon;  // the windows' icon, from the config's PNG
    std::string theme = "system";
    bool system_dark = false;
};

namespace {

// Answered work: inline on the UI thread, else awaited for at most 10 s;
// none when the host isn't attached or nothing came back.
template <class T, class F>
Task<T> answered(bool attached, T none, F fn) {
    // Nothing is posted before the host is attached; the caller gets `none`, the same answer as
    // for work that failed. A caller that must tell the two apart can't do it from this value.
    if (!attached) co_return none;
    auto ask = glib::on_ui(std::move(fn));
    auto got = co_await std::move(ask);
    if (!got) co_return none;
    co_return std::move(*got);
}

bool dark_theme(const HostState& impl) {
    return theme_is_dark(theme_choice(impl.theme), impl.system_dark);
}

// Windows without a pair, the transparent and the black ones, are passed over, so a theme change
// leaves their background as open_on_ui set it.
void apply_background(const HostState& impl, UiWindow& w) {
    if (!w.theme_pair || !w.view) return;
    const std::uint32_t rgb = dark_theme(impl) ? w.theme_pair->second : w.theme_pair->first;
    const GdkRGBA colour = rgba_of(rgb);
    webkit_web_view_set_background_color(w.view, &colour);
}

// A window that isn't realized has no GdkWindow and gives 0, so each flag tested on the result
// reads as not set.
GdkWindowState window_state(const UiWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The outer frame in points (the toolkit's logical coordinates).
std::optional<Rect> outer_rect(const UiWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    // The frame extents take in the window manager's title bar and borders, but mean something
    // only for a window on the screen. A hidden one falls through to the toolkit's remembered
    // position and size, without a frame.
    if (gdk && gtk_widget_get_visible(GTK_WIDGET(w.window))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        return Rect{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
    }
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w.window, &x, &y);
    gtk_window_get_size(w.window, &width, &height);
    return Rect{double(x), double(y), double(width), double(height)};
}

// Must run on the UI thread. With an inner size of 800 × 600 inside a frame of 810 × 640 the
// extras are 10 and 40, so asking for an outer 1000 × 700 resizes the inside to 990 × 660. For a
// hidden window the extras stay 0 and the bounds are taken as the inner size.
void apply_window_bounds(UiWindow& w, const Rect& r) {
    // Outer bounds: take off what the frame adds around the inner size.
    int inner_w = 0, inner_h = 0;
    gtk_window_get_size(w.window, &inner_w, &inner_h);
    int extra_w = 0, extra_h = 0;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (gdk && gtk_widget_get_visible(GTK_WIDGET(w.window))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        // Held at 0 so that a frame reported smaller than the inside can't make the window grow
        // beyond what was asked.
        extra_w = std::max(0, frame.width - inner_w);
        extra_h = std::max(0, frame.height - inner_h);
    }
    const PixelRect p = rect_to_pixels({}, r);
    gtk_window_move(w.window, p.x, p.y);
    // The toolkit refuses a width or height below 1, which bounds smaller than the frame would
    // otherwise give.
    gtk_window_resize(w.window, std::max(1, p.width - extra_w), std::max(1, p.height - extra_h));
}

}  // namespace

std::vector<DisplayInfo> gtk::list_displays() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    // X11 names the primary output (or none); other displays say it themselves.
    GdkMonitor* primary = nullptr;
    if (GDK_IS_X11_DISPLAY(display)) {
        if (const auto name = gtk::x11_primary_output(display)) {
            // The search ends at the first monitor whose model matches the output's name; when
            // none matches, `primary` stays null and no display is marked by origin below.
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n && !primary; ++i) {
                GdkMonitor* m = gdk_display_get_monitor(display, i);
                const char* model = m ? gdk_monitor_get_model(m) : nullptr;
                if (model && *name == model) primary = m;
            }
        }
    } else {
        primary = gdk_display_get_primary_monitor(display);
    }
    // Stays empty when no primary monitor was found, and displays_from_monitors is told so.
    std::optional<std::pair<std::int32_t, std::int32_t>> primary_origin;
    std::vector<MonitorPixels> monitors;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m) continue;
        GdkRectangle geometry{}, work{};
        gdk_monitor_get_geometry(m, &geometry);
        gdk_monitor_get_workarea(m, &work);
        const int s = std::max(1, gdk_monitor_get_scale_factor(m));
        // The toolkit already counts in logical units: a display's origin
        // stays put and its insides are scaled, as the Host's points are.
        MonitorPixels px;
        const char* model = gdk_monitor_get_model(m);
        px.device_name = model ? model : "";
        // Example: a monitor at (1920, 0) of 1280 × 720 units with scale 2 becomes (1920, 0) and
        // 2560 × 1440 pixels. A work area starting 30 units down and 690 high becomes y 60 and
        // height 1380, because its offset is measured from the monitor's own origin before it is
        // scaled.
        px.monitor = PixelRect{geometry.x, geometry.y, geometry.width * s, geometry.height * s};
        px.work = PixelRect{geometry.x + (work.x - geometry.x) * s, geometry.y + (work.y - geometry.y) * s,
                            work.width * s, work.height * s};
        px.scale = s;
        // Compared by pointer, which works because GDK hands out the same monitor object on both
        // lookups; the origin is passed on since MonitorPixels carries no mark for the primary.
        if (m == primary) primary_origin = std::pair{geometry.x, geometry.y};
        monitors.push_back(std::move(px));
    }
    return displays_from_monitors(monitors, primary_origin);
}

namespace {

using gtk::list_displays;

// A default Point stands for no display or no pointer device, so callers can't tell that case from
// a pointer that is really there.
Point pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return {};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{double(x), double(y)};
}

}  // namespace

// The page origin is worked out once from the scheme and doesn't change, so any thread may read it
// without a lock. The fake host is made here too, so a self-test can record requests before the
// host is attached.
WindowHost::WindowHost(WindowHostConfig config) : m_impl(std::make_unique<Impl>(std::move(config))) {
    m_impl->origin = qf::page_origin(m_impl->config.scheme);
    if (m_impl->config.selftest) m_impl->fake = new_fake_host();
}

// Defined here because the unique_ptr needs the complete Impl to delete it, and Impl is defined in
// this source.
WindowHost::~WindowHost() = default;

// The host has to be owned by a shared_ptr: posted work takes weak_from_this and coroutines take
// shared_from_this, which throws for an object no shared_ptr owns.
std::shared_ptr<WindowHost> new_window_host(WindowHostConfig config) {
    return std::make_shared<WindowHost>(std::move(config));
}

bool WindowHost::selftest() const { return m_impl->config.selftest; }
bool WindowHost::attached() const { return m_impl->attached.load(); }
// Null until the host is attached, so callers must check it; `links` isn't touched before that.
std::shared_ptr<Ctx> WindowHost::ctx() const { return m_impl->attached.load() ? m_impl->links.ctx : nullptr; }

// Records the wish without touching the toolkit's window, which set_ignore_mouse does as a
// separate step. False means the label has no record and nothing was kept.
bool WindowHost::keep_ignore_mouse(const std::string& label, bool on) {
    std::lock_guard lock(m_impl->registry_lock);
    auto it = m_impl->registry.find(label);
    if (it == m_impl->registry.end()) return false;
    it->second.ignore_mouse = on;
    return true;
}
const WindowKinds& WindowHost::kinds() const { return m_impl->config.kinds; }
std::string WindowHost::page_origin() const { return m_impl->origin; }
std::shared_ptr<FakeHost> WindowHost::fake_host() const { return m_impl->fake; }
void WindowHost::set_exiting() { m_impl->exiting.exchange(true); }
bool WindowHost::exiting() const { return m_impl->exiting.load(); }

// Events are dropped when there is no context or event bus yet. Callers don't hold the registry
// lock here, so that a listener can ask the host about its windows.
void WindowHost::emit_window_event(const std::string& label, const std::string& word) {
    const auto& ctx = m_impl->links.ctx;
    if (!ctx || !ctx->events) return;
    ctx->events->emit("@window", Json::array({label, word}));
}


// ---- Window events (UI thread) -------------------------------------------

namespace {

// One is allocated for each connected signal and freed with its closure. The weak pointer lets the
// host go away while toolkit objects still have handlers, so each handler that needs the host
// locks it first.
struct SignalData {
    std::weak_ptr<WindowHost> host;
    std::string label;
    std::uint64_t window_id = 0;  // 0: not one window's
};

// The toolkit window of this signal's own opening, or null.
UiWindow* own_window(const SignalData* d) {
    // The label alone isn't enough, as it may have been opened again. If opening 3 still sends
    // signals while opening 4 holds the label, the ids differ and the handler of 3 gets null.
    UiWindow* w = gtk::find_window(d->label);
    return w && w->window_id == d->window_id ? w : nullptr;
}

// Called by GObject when the closure is dropped, at the latest when the object it is connected to
// is finalized.
void free_signal_data(gpointer data, GClosure*) { delete static_cast<SignalData*>(data); }

// Connects a signal whose handler gets the SignalData; nothing it throws
// reaches the toolkit.
template <auto Handler>
void connect(gpointer instance, const char* signal, WindowHost& host, const std::string& label,
             std::uint64_t window_id = 0) {
    g_signal_connect_data(instance, signal, G_CALLBACK(glib::guarded<Handler>),
                          new SignalData{host.weak_from_this(), label, window_id}, free_signal_data,
                          GConnectFlags(0));
}

// The moves and resizes of one window: its normal bounds are kept 400 ms
// after the last one, while it is neither maximized nor full screen.
Task<void> keep_normal_bounds(std::shared_ptr<WindowHost> host, std::string label, std::uint64_t n) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, 400ms);
    co_await timer.async_wait(asio::use_awaitable);
    auto& impl = state_of(*host);
    {
        std::lock_guard lock(impl.registry_lock);
        auto it = impl.registry.find(label);
        // Each move starts its own wait and the newest one gets through. Moves at 0, 100 and 200
        // ms carry 1, 2 and 3; the waits ending at 400 and 500 ms find the count at 3 and stop,
        // and the third reads the bounds at 600 ms.
        if (it == impl.registry.end() || it->second.move_count != n) co_return;
    }
    // One trip to the UI thread for both questions.
    auto ask = answered<std::optional<Rect>>(impl.attached.load(), std::nullopt, [label]() -> std::optional<Rect> {
        UiWindow* w = gtk::find_window(label);
        if (!w) return std::nullopt;
        // No answer for a maximized or full-screen window, so the bounds kept earlier stay as they
        // are instead of being replaced by the size of the screen.
        if ((window_state(*w) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return std::nullopt;
        return outer_rect(*w);
    });
    auto bounds = co_await std::move(ask);
    if (!bounds) co_return;
    std::lock_guard lock(impl.registry_lock);
    // Looked up again, because the lock was let go during the trip to the UI thread and the window
    // may have closed meanwhile; an iterator from before could be dangling.
    auto it = impl.registry.find(label);
    if (it != impl.registry.end()) it->second.normal_bounds = bounds;
}

void schedule_normal_bounds(WindowHost& host, const std::string& label) {
    auto& impl = state_of(host);
    const auto& ctx = impl.links.ctx;
    if (!ctx || !ctx->runtime) return;
    // The spawned task holds the host by a strong pointer, so it lives at least until the 400 ms
    // wait and the read are over.
    auto self = host.shared_from_this();
    std::uint64_t n = 0;
    {
        std::lock_guard lock(impl.registry_lock);
        auto it = impl.registry.find(label);
        if (it == impl.registry.end()) return;
        // Raised under the lock, so no two waits for one record share a number.
        n = ++it->second.move_count;
    }
    asio::co_spawn(ctx->runtime->executor(), keep_normal_bounds(std::move(self), label, n), asio::detached);
}

// The toolkit sends one signal for both moves and resizes; comparing with the values last seen
// tells them apart. A change from 800 × 600 at (10, 10) to 900 × 600 at (10, 10) counts as a
// resize alone.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    auto host = d->host.lock();
    UiWindow* w = own_window(d);
    if (!host || !w) return FALSE;
    const bool moved = !w->configured || w->x != event->x || w->y != event->y;
    const bool resized = !w->configured || w->width != event->width || w->height != event->height;
    const bool first = !w->configured;
    w->configured = true;
    w->x = event->x;
    w->y = event->y;
    w->width = event->width;
    w->height = event->height;
    // The first report is the place the window was given, not something the person did. It is kept
    // as the baseline and no event goes out.
    if (first) return FALSE;
    if (resized) {
        host->emit_window_event(d->label, "resized");
        schedule_normal_bounds(*host, d->label);
    }
    // When both changed, "resized" goes out before "moved" and two waits are started; the first
    // finds a newer count and stores nothing.
    if (moved) {
        host->emit_window_event(d->label, "moved");
        schedule_normal_bounds(*host, d->label);
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    if (UiWindow* w = own_window(d)) w->state = event->new_window_state;
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    if (auto host = d->host.lock()) host->emit_window_event(d->label, "focus");
    // FALSE lets the signal go on to later handlers. The attention code in styles.cpp connects its
    // own to the same signal, and TRUE here would keep it from clearing the urgency hint.
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    if (auto host = d->host.lock()) host->emit_window_event(d->label, "blur");
    return FALSE;
}

// The person (or the page) asks to close a window. Closing the main window
// quits the app unless it is set to keep running; during the quit it closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    auto host = d->host.lock();
    // FALSE lets the toolkit go on and destroy the window, which leads to on_destroy. That is the
    // path for windows other than "main", for "main" during the quit, and for a host that is gone.
    if (!host || d->label != "main" || host->exiting() || !own_window(d)) return FALSE;
    host->emit_window_event("main", "close");
    const auto& links = state_of(*host).links;
    // The window is hidden rather than closed when the app is to keep running, and also when there
    // is no context or nothing to start the quit with.
    if (!links.ctx || (links.keep_running && links.keep_running()) || !links.start_quit)
        host->hide_window("main");
    else
        links.start_quit();
    // TRUE stops the toolkit's own destroy. The main window stays until the quit has set `exiting`
    // and closes it again.
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    const std::string label = d->label;
    auto& state = gtk::ui();
    // Checked by id, since the label's entry may already belong to a newer opening, which must
    // stay.
    if (auto it = state.windows.find(label); it != state.windows.end() && it->second->window_id == d->window_id) {
        // The view's label goes first: the erase after it frees the UiWindow that holds the view
        // pointer used as the key.
        state.view_labels.erase(it->second->view);
        state.windows.erase(it);
    }
    auto host = d->host.lock();
    if (!host) return;
    auto& impl = state_of(*host);
    bool had_record = false;
    {
        std::lock_guard lock(impl.registry_lock);
        auto it = impl.registry.find(label);
        // close_window takes the record away before it destroys the widget and then sends "closed"
        // itself. Finding the record here means the window went another way, so the event is sent
        // from here. Between them each closing is told once.
        if (it != impl.registry.end() && it->second.window_id == d->window_id) {
            impl.registry.erase(it);
            had_record = true;
        }
    }
    if (had_record) host->emit_window_event(label, "closed");
    // Those waiting in eval_and_wait get this error at once and needn't wait for their time limit.
    impl.evals.fail_window(label, fill("There's no window called {}.", label));
    if (impl.links.window_destroyed) impl.links.window_destroyed(label);
}

// A page that loads again says "$ready" again; until then events wait.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Acting at the start of the load matters: a script run between the start and the new page's
    // "$ready" would land in a page about to be replaced.
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* d = static_cast<SignalData*>(data);
    auto host = d->host.lock();
    if (!host) return;
    auto& impl = state_of(*host);
    std::lock_guard lock(impl.registry_lock);
    auto it = impl.registry.find(d->label);
    if (it != impl.registry.end() && it->second.window_id == d->window_id) it->second.is_ready = false;
}

// Pages stay on the app's own origin (sub-frames too); no page opens windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        // TRUE says the decision has been made; with FALSE WebKit would go on to its own default.
        return TRUE;
    }
    // Other kinds of decision, such as how to treat a response, are left to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto host = d->host.lock();
    // A host that is gone or a request without an address counts as refused, so a navigation needs
    // a positive yes to go ahead.
    if (host && uri && is_allowed_navigation(uri, host->page_origin())) {
        webkit_policy_decision_use(decision);
    } else {
        log("host", fill("{} may not go to {}", d->label, uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Null tells WebKit that no view was made, so a script's window.open opens nothing even if it gets
// as far as this signal.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // TRUE keeps WebKit's own menu from appearing.
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    log("host", fill("the page of {} stopped ({})", d->label, static_cast<int>(reason)));
}

}  // namespace

// ---- Opening windows ------------------------------------------------------

namespace {

// Gathers what a page runs before its own code: the shim, the preload, then the named scripts with
// the window script first, the configured ones in their order and the self-test helper last. The
// label and the self-test flag go in with the boot record.
std::string first_script_for(const HostState& impl, const std::string& label) {
    PageScripts parts;
    parts.shim = impl.config.shim;
    parts.preload = impl.config.preload;
    parts.scripts.emplace_back("window", std::string(window_page_script()));
    for (const auto& s : impl.config.page_scripts) parts.scripts.push_back(s);
    const bool selftest = impl.links.ctx && impl.links.ctx->paths.selftest_root.has_value();
    // The helper acts only in the main window of a self-test; anywhere else
    // it would only be more to parse before every page.
    if (selftest && label == "main") parts.scripts.emplace_back("selftest", impl.config.selftest_script);
    return first_page_script(parts, boot_record(label, selftest));
}

// The second half of open_window, on the UI thread. The record with this id is already in the
// registry; either a toolkit window joins it here or fail_open takes it out, so a failed opening
// doesn't leave a label that counts as open.
void open_on_ui(WindowHost& host, std::string label, std::uint64_t id, WindowKind kind, std::optional<Rect> bounds,
                std::vector<std::pair<std::string, std::string>> query) {
    auto& impl = state_of(host);
    auto fail_open = [&](const std::string& why) {
        log("host", fill("couldn't open {}: {}", label, why));
        std::lock_guard lock(impl.registry_lock);
        auto it = impl.registry.find(label);
        // The id is compared so that a failure of this opening can't remove the record of a later
        // one.
        if (it != impl.registry.end() && it->second.window_id == id) impl.registry.erase(it);
    };
    {
        // Closed again before its window was made: nothing to open.
        std::lock_guard lock(impl.registry_lock);
        auto it = impl.registry.find(label);
        // Also stops when the label was closed and opened again before this ran: the later opening
        // has its own id and its own call.
        if (it == impl.registry.end() || it->second.window_id != id) return;
    }
    if (!impl.links.ctx) {
        fail_open("The app isn't ready");
        return;
    }
    if (UiWindow* old = gtk::find_window(label)) {
        // An earlier window of this label that nobody closed: it gives way.
        GtkWidget* widget = GTK_WIDGET(old->window);
        // This runs on_destroy before it returns, which removes the old UiWindow, so `old` mustn't
        // be used afterwards. The registry already holds the new id, so the new record stays and
        // no "closed" goes out for the label.
        gtk_widget_destroy(widget);
    }
    WebKitWebContext* context = gtk::web_context();
    if (!context) {
        fail_open("The page browser couldn't be made.");
        return;
    }

    const std::string address = page_address(impl.origin, kind.page, query);

    // Size and place: given bounds, or the kind's size centred on the
    // primary display's work area.
    std::optional<Rect> place = bounds;
    // Given bounds win over the centred ones. If there is no display to centre on, the kind's size
    // is used and the window manager picks the place.
    Size inner = kind.window_size;
    if (bounds) {
        inner = Size{bounds->width, bounds->height};
    } else if (auto centred = centred_bounds(kind.window_size, list_displays())) {
        place = centred;
        inner = Size{centred->width, centred->height};
    }

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, kind.window_title.c_str());
    if (impl.icon) gtk_window_set_icon(window, impl.icon.get());
    // At least 1 in each direction, as the toolkit takes 0 and below to mean something other than
    // a size.
    gtk_window_set_default_size(window, std::max(1, int(round_half_away(inner.width))),
                                std::max(1, int(round_half_away(inner.height))));
    // A kind without a smallest size has a fixed one. The same test sets can_maximize further
    // down, which toggle_maximize checks.
    gtk_window_set_resizable(window, kind.smallest_size.has_value());
    if (kind.smallest_size) {
        GdkGeometry hints{};
        hints.min_width = int(round_half_away(kind.smallest_size->width));
        hints.min_height = int(round_half_away(kind.smallest_size->height));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // Such a window has no frame from the window manager; its buttons come from the titlebar
    // script added below.
    if (kind.button_point) gtk_window_set_decorated(window, FALSE);
    if (kind.panel) {
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (!kind.keys) gtk_window_set_accept_focus(window, FALSE);
    if (kind.always_on_top) gtk_window_set_keep_above(window, TRUE);
    if (kind.everywhere) gtk_window_stick(window);

    std::vector<std::string> first_scripts{first_script_for(impl, label)};
    if (kind.button_point) first_scripts.push_back(titlebar_buttons_script(kind.bar_height));
    WebKitWebView* view = gtk::new_page_view(first_scripts);
    if (!view) {
        // No signal is connected yet, so destroying the window doesn't reach on_destroy. That is
        // why fail_open has to remove the record.
        gtk_widget_destroy(widget);
        fail_open("The page browser couldn't be made.");
        return;
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The web inspector can be opened in a self-test and not otherwise.
    webkit_settings_set_enable_developer_extras(settings, impl.config.selftest);

    // Background before the page paints, and the pair that follows the theme.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pair;
    // Stands for the none case too, which sets just the pair. For both kinds with a pair,
    // apply_background chooses the right one of the two before the page is loaded.
    GdkRGBA colour = rgba_of(k_default_light);
    switch (kind.background.type) {
    case WindowBackground::Type::none:
        pair = std::pair{k_default_light, k_default_dark};
        break;
    case WindowBackground::Type::colours:
        colour = rgba_of(kind.background.light);
        pair = std::pair{kind.background.light, kind.background.dark};
        break;
    case WindowBackground::Type::transparent: {
        // Zero alpha shows what is behind the window only if the window has a visual with an alpha
        // channel. The visual has to be chosen before the window is realized, and app-paintable
        // keeps the theme from filling the background.
        colour = GdkRGBA{0, 0, 0, 0};
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr)
            gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
        break;
    }
    case WindowBackground::Type::black:
        colour = rgba_of(0);
        break;
    }
    webkit_web_view_set_background_color(view, &colour);

    // The view comes floating and the container takes that reference, so it is freed with the
    // window and needs no unref here.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    auto record = std::make_unique<UiWindow>();
    record->label = label;
    record->window_id = id;
    record->window = window;
    record->view = view;
    record->theme_pair = pair;
    record->can_maximize = kind.smallest_size.has_value();
    record->style.always_on_top = kind.always_on_top;
    record->style.panel = kind.panel;
    record->style.keys = kind.keys;
    // Still valid after the move below: the unique_ptr changes hands but the UiWindow stays where
    // it is on the heap.
    UiWindow& w = *record;
    auto& state = gtk::ui();
    state.view_labels[view] = label;
    // Entered before the signals are connected and the window is realized, because the handlers
    // find their window through this map and do nothing when it isn't there.
    state.windows[label] = std::move(record);

    connect<on_decide_policy>(view, "decide-policy", host, label, id);
    connect<on_create>(view, "create", host, label, id);
    connect<on_context_menu>(view, "context-menu", host, label, id);
    connect<on_load_changed>(view, "load-changed", host, label, id);
    connect<on_web_process_terminated>(view, "web-process-terminated", host, label, id);
    connect<on_configure>(window, "configure-event", host, label, id);
    connect<on_window_state>(window, "window-state-event", host, label, id);
    connect<on_focus_in>(window, "focus-in-event", host, label, id);
    connect<on_focus_out>(window, "focus-out-event", host, label, id);
    connect<on_delete>(window, "delete-event", host, label, id);
    connect<on_destroy>(window, "destroy", host, label, id);

    // Created hidden: the window shows when its page says it is ready.
    gtk_widget_realize(widget);
    // The window is realized but not visible, so nothing is taken off for a frame and the bounds
    // go in as the inner size.
    if (place) apply_window_bounds(w, *place);
    if (kind.ignore_mouse) gtk::apply_ignore_mouse(w, true);
    apply_background(impl, w);
    // Loading comes last, so the navigation rule and the ready tracking are in place for the first
    // page and the background is set before it paints.
    webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace

// Puts the record in the registry at once, from any thread, and leaves the toolkit's part to the
// UI thread. For a label that is already open it moves or shows the window instead of making
// another; the query of such a call isn't used.
void WindowHost::open_window(std::string label, WindowOpenOptions options) {
    auto kind = find_window_kind(m_impl->config.kinds, label);
    if (!kind) {
        log("host", fill("there's no kind of window called {}", label));
        return;
    }
    if (!m_impl->attached.load()) return;
    bool existing = false;
    bool ready = false;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_impl->registry_lock);
        auto it = m_impl->registry.find(label);
        if (it != m_impl->registry.end()) {
            existing = true;
            ready = it->second.is_ready;
            // The page isn't ready, so the wish is left for page_ready. A later call asking for
            // hidden doesn't cancel an earlier one that asked to show the window.
            if (!ready && options.show != ShowMode::hidden) it->second.show_when_ready = options.show;
        } else {
            WindowRecord record;
            record.ignore_mouse = kind->ignore_mouse;
            record.show_when_ready = options.show;
            // The id ties together the record, the toolkit's window and the signal handlers of
            // this one opening.
            record.window_id = id = m_impl->next_window_id.fetch_add(1);
            m_impl->registry.emplace(label, std::move(record));
        }
    }
    // Done after the lock is released: on the UI thread these calls run at once and emit events,
    // whose listeners may need the registry.
    if (existing) {
        if (options.bounds) set_window_bounds(label, *options.bounds);
        if (ready && options.show == ShowMode::shown) show_window(label);
        if (ready && options.show == ShowMode::focused) focus_window(label);
        return;
    }
    std::weak_ptr<WindowHost> weak = weak_from_this();
    // Posted work holds the host weakly, so a host that goes away first means the window isn't
    // made.
    glib::run_on_ui([weak, label, id, kind = *kind, bounds = options.bounds, query = std::move(options.query)]() {
        if (auto self = weak.lock()) open_on_ui(*self, label, id, kind, bounds, query);
    });
}

// ---- Window operations ----------------------------------------------------

namespace {

// Posted window work: nothing before the host is attached or for a label
// the toolkit has no window for.
template <class F>
void posted(HostState& impl, const std::string& label, F fn) {
    if (!impl.attached.load()) return;
    glib::run_on_ui([label, fn = std::move(fn)]() mutable {
        // Looked up when the work runs, not when it is posted; a window closed in between is
        // skipped instead of being reached through a stale pointer.
        if (UiWindow* w = gtk::find_window(label)) fn(*w);
    });
}

template <class T, class F>
Task<T> answered_for(HostState& impl, const std::string& label, T none, F fn) {
    return answered<T>(impl.attached.load(), none, [label, none, fn = std::move(fn)]() mutable -> T {
        // `none` is the answer here too, so a missing window and an unattached host look the same
        // to the caller.
        UiWindow* w = gtk::find_window(label);
        return w ? fn(*w) : none;
    });
}

}  // namespace

void WindowHost::close_window(std::string label) {
    // The main window goes by its close rule, so the app never runs on with
    // no window and no way out.
    if (label == "main") {
        // This leads through gtk_window_close to on_delete, which decides between hiding and
        // quitting. The record stays, since the window may well stay.
        if (is_window_open(label)) close_from_page(label);
        return;
    }
    {
        std::lock_guard lock(m_impl->registry_lock);
        // Erasing the record claims the closing: of two callers at once, one gets 0 and stops. An
        // opening that hasn't reached the UI thread finds its record gone and makes nothing.
        if (m_impl->registry.erase(label) == 0) return;
    }
    if (!m_impl->attached.load()) return;
    std::weak_ptr<WindowHost> weak = weak_from_this();
    glib::run_on_ui([weak, label] {
        UiWindow* w = gtk::find_window(label);
        if (!w) return;
        gtk_widget_destroy(GTK_WIDGET(w->window));
        // on_destroy found no record and sent nothing, so the event goes out here. `w` was freed
        // by the destroy, which is why the captured label is used.
        if (auto self = weak.lock()) self->emit_window_event(label, "closed");
    });
}

// True from the call to open_window on, even while the window is hidden or not yet made;
// is_window_visible asks the toolkit instead.
bool WindowHost::is_window_open(std::string label) {
    std::lock_guard lock(m_impl->registry_lock);
    return m_impl->registry.count(label) != 0;
}

// A copy taken under the lock, in the map's alphabetical order. A label in it may have closed by
// the time the caller uses it.
Host::Labels WindowHost::window_labels() {
    std::lock_guard lock(m_impl->registry_lock);
    Labels labels;
    labels.reserve(m_impl->registry.size());
    for (const auto& [label, record] : m_impl->registry) labels.push_back(label);
    return labels;
}

Task<bool> WindowHost::is_window_visible(std::string label) {
    return answered_for<bool>(*m_impl, label, false,
                              [](UiWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE; });
}

Task<bool> WindowHost::is_window_minimized(std::string label) {
    return answered_for<bool>(*m_impl, label, false,
                              [](UiWindow& w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

Task<bool> WindowHost::is_window_focused(std::string label) {
    return answered_for<bool>(*m_impl, label, false,
                              [](UiWindow& w) { return gtk_window_is_active(w.window) != FALSE; });
}

void WindowHost::focus_window(std::string label) {
    const bool selftest = m_impl->config.selftest;
    std::weak_ptr<WindowHost> weak = weak_from_this();
    posted(*m_impl, label, [weak, selftest](UiWindow& w) {
        if (selftest) {
            // A self-test never takes the focus from the person's own windows.
            gtk_window_set_focus_on_map(w.window, FALSE);
            gtk_widget_show(GTK_WIDGET(w.window));
        } else {
            // A minimized window is brought back before it is presented.
            gtk_window_deiconify(w.window);
            gtk_window_present(w.window);
        }
        if (auto self = weak.lock()) self->emit_window_event(w.label, "show");
    });
}

void WindowHost::show_window(std::string label) {
    std::weak_ptr<WindowHost> weak = weak_from_this();
    posted(*m_impl, label, [weak](UiWindow& w) {
        // Without this the window manager may give a newly mapped window the focus. It is turned
        // on again right after, so a later focus_window isn't held back by it.
        gtk_window_set_focus_on_map(w.window, FALSE);
        gtk_widget_show(GTK_WIDGET(w.window));
        gtk_window_set_focus_on_map(w.window, TRUE);
        if (auto self = weak.lock()) self->emit_window_event(w.label, "show");
    });
}

// The record and the page stay, so the window still counts as open and goes on getting events.
void WindowHost::hide_window(std::string label) {
    std::weak_ptr<WindowHost> weak = weak_from_this();
    posted(*m_impl, label, [weak](UiWindow& w) {
        gtk_widget_hide(GTK_WIDGET(w.window));
        if (auto self = weak.lock()) self->emit_window_event(w.label, "hide");
    });
}

void WindowHost::raise_window(std::string label) {
    posted(*m_impl, label, [](UiWindow& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        // Brings the window above others without asking for the focus, unlike focus_window; a
        // hidden one isn't shown by it.
        if (gdk && gtk_widget_get_visible(GTK_WIDGET(w.window))) gdk_window_raise(gdk);
    });
}

Task<std::optional<Rect>> WindowHost::window_bounds(std::string label) {
    return answered_for<std::optional<Rect>>(*m_impl, label, std::nullopt, [](UiWindow& w) { return outer_rect(w); });
}

void WindowHost::set_window_bounds(std::string label, Rect bounds) {
    posted(*m_impl, label, [bounds](UiWindow& w) { apply_window_bounds(w, bounds); });
}

Task<bool> WindowHost::is_window_maximized(std::string label) {
    return answered_for<bool>(*m_impl, label, false,
                              [](UiWindow& w) { return gtk_window_is_maximized(w.window) != FALSE; });
}

void WindowHost::maximize_window(std::string label) {
    std::weak_ptr<WindowHost> weak = weak_from_this();
    // The bounds before maximizing are read and kept on the UI thread, just
    // before the window grows, so nobody waits for them.
    posted(*m_impl, label, [weak](UiWindow& w) {
        auto self = weak.lock();
        // For a window already maximized the current frame is the large one; storing it would lose
        // the bounds to go back to.
        if (self && !gtk_window_is_maximized(w.window)) {
            if (auto bounds = outer_rect(w)) {
                auto& impl = state_of(*self);
                std::lock_guard lock(impl.registry_lock);
                auto it = impl.registry.find(w.label);
                if (it != impl.registry.end() && it->second.window_id == w.window_id) {
                    it->second.normal_bounds = bounds;
                    ++it->second.move_count;  // a pending keep from an earlier move stores nothing
                }
            }
        }
        gtk_window_maximize(w.window);
    });
}

void WindowHost::unmaximize_window(std::string label) {
    posted(*m_impl, label, [](UiWindow& w) { gtk_window_unmaximize(w.window); });
}

Task<std::optional<Rect>> WindowHost::normal_window_bounds(std::string label) {
    // A coroutine may outlast its caller's pointer to the host, so it holds one of its own while
    // it waits.
    auto self = shared_from_this();
    std::optional<Rect> kept;
    {
        std::lock_guard lock(m_impl->registry_lock);
        auto it = m_impl->registry.find(label);
        if (it != m_impl->registry.end()) kept = it->second.normal_bounds;
    }
    // One trip to the UI thread: maximized or not, and the bounds it has now.
    auto ask = answered_for<std::optional<std::pair<bool, std::optional<Rect>>>>(
        *m_impl, label, std::nullopt, [](UiWindow& w) -> std::optional<std::pair<bool, std::optional<Rect>>> {
            return std::pair{gtk_window_is_maximized(w.window) != FALSE, outer_rect(w)};
        });
    auto now = co_await std::move(ask);
    if (!now) co_return std::nullopt;
    // The kept bounds count while the window is maximized. Otherwise, or when none were kept, the
    // answer is the frame it has now, which is more recent than a value stored 400 ms after a
    // move.
    if (kept && now->first) co_return kept;
    co_return now->second;
}

Task<std::optional<std::int64_t>> WindowHost::native_window_handle(std::string label) {
    return answered_for<std::optional<std::int64_t>>(*m_impl, label, std::nullopt,
                                                     [](UiWindow& w) -> std::optional<std::int64_t> {
                                                         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
                                                         // An X11 window id exists on X11 alone; on Wayland,
                                                         // or before the window is realized, there is none.
                                                         if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
                                                         return static_cast<std::int64_t>(GDK_WINDOW_XID(gdk));
                                                     });
}

void WindowHost::set_theme(std::string word) {
    if (!m_impl->attached.load()) return;
    std::weak_ptr<WindowHost> weak = weak_from_this();
    glib::run_on_ui([weak, word] {
        auto self = weak.lock();
        if (!self) return;
        auto& impl = state_of(*self);
        // Kept on the UI thread, where on_system_theme reads it when the computer's theme changes.
        impl.theme = word;
        if (GtkSettings* settings = gtk_settings_get_default()) {
            // Setting it, even to the value it has, makes the toolkit load
            // its theme again: a few dozen milliseconds at every start.
            const gboolean dark = dark_theme(impl) ? TRUE : FALSE;
            gboolean now = FALSE;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
            // Compared as truth values, since a gboolean is an int and its true needn't be 1.
            if ((now != FALSE) != (dark != FALSE))
                g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
        }
        // Done even when the toolkit's setting stayed the same, as the window backgrounds are set
        // separately from it.
        for (auto& [label, w] : gtk::ui().windows) apply_background(impl, *w);
    });
}

Task<std::vector<DisplayInfo>> WindowHost::displays() {
    return answered<std::vector<DisplayInfo>>(m_impl->attached.load(), {}, [] { return list_displays(); });
}

Task<Point> WindowHost::cursor_position() {
    return answered<Point>(m_impl->attached.load(), Point{}, [] { return pointer_position(); });
}

void WindowHost::quit() {
    if (m_impl->attached.load() && m_impl->links.start_quit) m_impl->links.start_quit();
}

// ---- Events and scripts into pages -----------------------------------------

void WindowHost::send(std::optional<std::string> label, std::string channel, Json args) {
    // Built once, outside the lock, and shared by each window it goes to.
    const std::string script = event_script(channel, args);
    std::lock_guard lock(m_impl->registry_lock);
    auto visit = [&](const std::string& name, WindowRecord& record) {
        // The check and the queueing are one step under the lock that page_ready also holds while
        // it empties the queue. So an event can't be left behind in a queue that was just emptied,
        // nor overtake older ones.
        if (record.is_ready)
            run_page_script(name, script, std::nullopt);
        else
            record.queued.push_back(script);
    };
    if (label) {
        auto it = m_impl->registry.find(*label);
        // An event for a label without a record is dropped.
        if (it != m_impl->registry.end()) visit(it->first, it->second);
        return;
    }
    // No label means each window in the registry, the ones still loading included; those get it
    // from their queue.
    for (auto& [name, record] : m_impl->registry) visit(name, record);
}

namespace {

// A script started for a page; a failure to start settles its evaluation.
struct PendingScript {
    std::weak_ptr<WindowHost> host;
    std::string label;
    std::optional<std::uint64_t> answer_id;
};

void on_script_started(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the object allocated in run_page_script, so it is freed on each way out.
    std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
    glib::Error error;
    glib::Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (!error) return;
    const std::string message = error.message("the script didn't run");
    auto self = pending->host.lock();
    // Success needs nothing here, because the answer comes back separately through settle_eval. A
    // failure to run would bring no such answer, so the evaluation is failed now; a script nobody
    // waits for just leaves a line in the log.
    if (pending->answer_id && self)
        state_of(*self).evals.fail(*pending->answer_id, message);
    else
        log("host", fill("{}: {}", pending->label, message));
}

}  // namespace

void WindowHost::run_page_script(const std::string& label, std::string script, std::optional<std::uint64_t> answer_id) {
    if (!m_impl->attached.load()) return;
    std::weak_ptr<WindowHost> weak = weak_from_this();
    // Always queued, so scripts for one page run in the order they were handed over.
    glib::post_to_ui([weak, label, script = std::move(script), answer_id] {
        UiWindow* w = gtk::find_window(label);
        if (!w) {
            // The window went away between the call and this point; an evaluation is told so
            // rather than left to run out its time.
            if (auto self = weak.lock(); self && answer_id)
                state_of(*self).evals.fail(*answer_id, fill("There's no window called {}.", label));
            return;
        }
        // The added 0 makes the script's last value a plain number, so WebKit needn't convert
        // whatever the script itself ends with. Real answers travel by the wrapper from
        // eval_and_wait.
        const std::string text = script + ";0";
        webkit_web_view_evaluate_javascript(w->view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                            nullptr, glib::guarded<&on_script_started>,
                                            new PendingScript{weak, label, answer_id});
    });
}

void WindowHost::play_media(const std::string& label, std::uint64_t id) {
    run_page_script(label, play_script(id), std::nullopt);
}

void WindowHost::settle_eval(const std::string& label, std::uint64_t id, const Json& ok, const Json& value) {
    m_impl->evals.settle(label, id, ok, value);
}

Task<Result<Json>> WindowHost::eval(std::string label, std::string script) {
    // The 60 s begin once the script is handed over. Waiting for the page to load can take up to
    // 30 s before that, so a caller may wait about 90 s in all.
    return eval_and_wait(std::move(label), std::move(script), 60s);
}

// Works in two stages: wait until the page is ready, then hand over the wrapped script and wait
// for its answer or the limit. Each way out gives a Result: the answer, a missing window, a page
// that didn't load or one that didn't answer.
Task<Result<Json>> WindowHost::eval_and_wait(std::string label, std::string script, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    auto self = shared_from_this();
    auto& impl = *m_impl;
    auto executor = co_await asio::this_coro::executor;
    const auto load_deadline = std::chrono::steady_clock::now() + 30s;
    using Wake = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    // Room for one message, so a waker on another thread can leave its signal without waiting,
    // even when nobody is receiving at that moment. The waiter shares ownership, so it may be
    // called after this coroutine has ended.
    auto wake = std::make_shared<Wake>(executor, 1);
    bool waiting = false;
    for (;;) {
        bool ready = false;
        {
            std::lock_guard lock(impl.registry_lock);
            auto it = impl.registry.find(label);
            if (it == impl.registry.end()) co_return fail(fill("There's no window called {}.", label));
            ready = it->second.is_ready;
            // Added in the same locked step as the check, so the page can't become ready unnoticed
            // between the two. `waiting` keeps the 20 ms rounds from adding another each time,
            // which would be some 50 a second.
            if (!ready && !waiting) it->second.ready_waiters.push_back([wake] { wake->try_send(asio::error_code{}, true); });
        }
        if (ready) break;
        if (std::chrono::steady_clock::now() > load_deadline) co_return fail(fill("{} didn't load.", label));
        // Woken as soon as the page says it is ready; the pause still
        // comes round to see whether the window went away meanwhile.
        waiting = true;
        asio::steady_timer pause(executor, 20ms);
        auto first = wake->async_receive(asio::use_awaitable) || pause.async_wait(asio::use_awaitable);
        auto woken = co_await std::move(first);
        // The waiter has been used up. If the page started to load again before the next check,
        // the loop has to register a new one.
        if (woken.index() == 0) waiting = false;
    }

    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Result<Json>)>;
    auto channel = std::make_shared<Channel>(executor, 1);
    const std::uint64_t id = impl.evals.next_id();
    // Entered before the script is sent, or a quick answer would find no one waiting. The callback
    // owns the channel together with this coroutine, so an answer arriving just after the limit
    // still has somewhere to go.
    impl.evals.add(id, label, [channel](Result<Json> answer) { channel->try_send(asio::error_code{}, std::move(answer)); });
    run_page_script(label, answer_wrapper(script, id), id);

    asio::steady_timer deadline(executor, limit);
    // Whichever finishes first cancels the other; index 0 is the answer and index 1 the deadline.
    auto outcome = co_await (channel->async_receive(asio::use_awaitable) || deadline.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
    // Takes the entry out so that it doesn't stay among the pending ones after the caller has its
    // error.
    impl.evals.forget(id);
    co_return fail(fill("{} didn't answer: {}", label, first_chars(script, 200)));
}

// ---- The pages' own calls ("$" channels) ------------------------------------

void WindowHost::page_ready(const std::string& label) {
    // Called when a page says "$ready", after the first load and after each reload. Under the lock
    // it marks the record, empties the queue and takes the show wish; waiters, events and showing
    // follow once the lock is free.
    if (!m_impl->attached.load()) return;
    ShowMode show = ShowMode::hidden;
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(m_impl->registry_lock);
        auto it = m_impl->registry.find(label);
        if (it == m_impl->registry.end()) return;
        WindowRecord& record = it->second;
        record.is_ready = true;
        // Taken out of the record so that each waiter is woken once and a reload starts with an
        // empty list.
        waiters = std::exchange(record.ready_waiters, {});
        auto queued = std::move(record.queued);
        record.queued.clear();
        // Posted while the lock is held, so the queued events keep their order and go ahead of
        // what send hands over afterwards.
        for (auto& script : queued) run_page_script(label, std::move(script), std::nullopt);
        show = record.show_when_ready;
        record.show_when_ready = ShowMode::hidden;
    }
    for (auto& wake : waiters) wake();
    // "ready" goes out before any "show", as showing is asked for after it.
    emit_window_event(label, "ready");
    if (show == ShowMode::shown) show_window(label);
    if (show == ShowMode::focused) focus_window(label);
}

void WindowHost::drag_window(const std::string& label) {
    posted(*m_impl, label, [](UiWindow& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Hands the move to the window manager as if button 1 were held at the pointer's place;
        // from then on it follows the pointer and the page sees no more of the drag.
        gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    });
}

void WindowHost::toggle_maximize(const std::string& label) {
    posted(*m_impl, label, [](UiWindow& w) {
        // Kinds with a fixed size don't grow, even if their page asks.
        if (!w.can_maximize) return;
        if (gtk_window_is_maximized(w.window))
            gtk_window_unmaximize(w.window);
        else
            gtk_window_maximize(w.window);
    });
}

void WindowHost::press_frame_button(const std::string& label, const std::string& word) {
    // Words other than these three do nothing, so a page can't reach another action by this call.
    if (word == "minimize")
        posted(*m_impl, label, [](UiWindow& w) { gtk_window_iconify(w.window); });
    else if (word == "close")
        close_from_page(label);
    else if (word == "maximize")
        toggle_maximize(label);
}

void WindowHost::close_from_page(const std::string& label) {
    if (!m_impl->attached.load()) return;
    if (label == "main") {
        // As if the person closed it, so the main window's close rule applies.
        posted(*m_impl, label, [](UiWindow& w) { gtk_window_close(w.window); });
        return;
    }
    // Other windows have no close rule and go straight away.
    close_window(label);
}

void WindowHost::log_page_line(const std::string& label, const std::string& level, const std::string& text) {
    // Written down escaped and cut short, so a page can't forge or flood lines.
    const std::string written = page_log_text(text);
    const std::string written_level = page_log_text(level);
    log("page", fill("{}: {}: {}", label, written_level, written));
    // Kept in memory for a self-test alone; outside one the list would grow for as long as the app
    // runs.
    if (!m_impl->config.selftest) return;
    Json line = Json::object();
    line["window"] = label;
    line["level"] = written_level;
    line["text"] = written;
    std::lock_guard lock(m_impl->lines_lock);
    m_impl->lines.push_back(std::move(line));
}

// Answers from the record, not from the toolkit, so any thread may ask; false for a label that
// isn't open.
bool WindowHost::ignores_mouse(const std::string& label) const {
    std::lock_guard lock(m_impl->registry_lock);
    auto it = m_impl->registry.find(label);
    return it != m_impl->registry.end() && it->second.ignore_mouse;
}

std::vector<Json> WindowHost::page_lines() const {
    // The caller gets a copy, so pages may go on logging while it reads.
    std::lock_guard lock(m_impl->lines_lock);
    return m_impl->lines;
}

// ---- Attaching ------------------------------------------------------------------

Result<glib::Ref<GdkPixbuf>> gtk::picture_from_png(std::string_view png) {
    glib::Error error;
    // Naming the type makes the loader refuse other picture formats instead of guessing from the
    // bytes.
    glib::Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", error.out()));
    if (!loader) return fail(error.message());
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), error.out());
    // The loader has to be closed even after a failed write. In that case close gets no place for
    // an error, so the one from the write is kept; after a good write, close is what reports data
    // that ends too early.
    if (!gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr) || !written)
        return fail(error.message());
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!picture) return fail("no picture");
    // The loader owns the picture and is released on return, so a reference of our own is added.
    return glib::Ref<GdkPixbuf>::add(picture);
}

namespace {

bool system_prefers_dark(GtkSettings* settings) {
    glib::Text theme_name;
    g_object_get(settings, "gtk-theme-name", theme_name.out(), nullptr);
    const std::string name = theme_name.str();
    // Goes by the theme's name: "Adwaita-dark" counts as dark and "Adwaita" doesn't.
    return name.ends_with("-dark") || name.ends_with(":dark");
}

// The computer's theme changed: windows that follow it get their colours again.
void on_system_theme(GObject* settings, GParamSpec*, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    auto host = d->host.lock();
    if (!host) return;
    auto& impl = state_of(*host);
    impl.system_dark = system_prefers_dark(GTK_SETTINGS(settings));
    // Each window is passed through; apply_background skips those without a pair and takes the
    // theme word into account, not just the system's preference.
    for (auto& [label, w] : gtk::ui().windows) apply_background(impl, *w);
}

void on_monitors_changed(GdkScreen*, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    auto host = d->host.lock();
    if (!host) return;
    auto& impl = state_of(*host);
    const auto& ctx = impl.links.ctx;
    if (!ctx || !ctx->runtime || !ctx->events) return;
    // exchange gives the old value, so of three changes within the wait the first starts a task
    // and the other two return here. Listeners hear once, about 700 ms after the first.
    if (impl.displays_pending.exchange(true)) return;
    // Changes come in bursts; modules hear once, when the screens have settled.
    asio::co_spawn(
        ctx->runtime->executor(),
        [](std::shared_ptr<WindowHost> h) -> Task<void> {
            // The host is a parameter and not a capture because the lambda object is gone soon
            // after the spawn, while parameters live on in the coroutine's frame.
            asio::steady_timer timer(co_await asio::this_coro::executor, 700ms);
            co_await timer.async_wait(asio::use_awaitable);
            auto& i = state_of(*h);
            // Cleared before the event goes out, so a change that comes while listeners are busy
            // starts a wait of its own and isn't lost.
            i.displays_pending.exchange(false);
            i.links.ctx->events->emit("@displays", Json::array());
        }(host),
        asio::detached);
}

}  // namespace

// Joins the host to the running app. Must be called on the thread that runs the toolkit's loop;
// until it is done, window operations do nothing and questions get their empty answers.
void attach_window_host(const std::shared_ptr<WindowHost>& host, std::shared_ptr<Shell> shell, WindowHostLinks links) {
    auto& impl = state_of(*host);
    // A second call changes nothing: the first shell and links stay.
    if (impl.attached.load()) return;
    // Comes before gtk::ui(), whose state may be used on the UI thread alone and is checked for
    // that in debug builds.
    glib::mark_ui_thread();
    auto& state = gtk::ui();
    impl.shell = std::move(shell);
    impl.links = std::move(links);
    if (!impl.config.icon_png.empty()) {
        auto icon = gtk::picture_from_png(impl.config.icon_png);
        if (icon) {
            impl.icon = std::move(*icon);
            gtk_window_set_default_icon(impl.icon.get());
        } else {
            log("host", fill("the windows' icon couldn't be read: {}", icon.error()));
        }
    }
    // A self-test keeps its page data under its own root, apart from the person's. This and the
    // lines after it have to be set before the web context is made, which warming the page process
    // may do.
    if (impl.links.ctx && impl.links.ctx->paths.selftest_root) state.data_folder = *impl.links.ctx->paths.selftest_root / "webview";
    state.incognito = impl.config.incognito_pages;
    // An origin that was set earlier is left as it is.
    if (state.origin.empty()) state.origin = impl.origin;
    // First, so the process starts while the rest of the app does.
    if (impl.config.warm_page_process) gtk::warm_page_process();
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean prefer_dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
        // Either sign is enough: the toolkit's own dark preference or a theme whose name says
        // dark.
        impl.system_dark = prefer_dark || system_prefers_dark(settings);
        // The desktop's own color scheme, where it states one, comes first.
        if (auto portal = gtk::desktop_prefers_dark()) impl.system_dark = *portal;
        // Empty label and window id 0, as this signal belongs to no single window.
        connect<on_system_theme>(settings, "notify::gtk-theme-name", *host, "");
    }
    if (GdkScreen* screen = gdk_screen_get_default())
        connect<on_monitors_changed>(screen, "monitors-changed", *host, "");
    // Last on purpose: other threads take `attached` as the sign that shell, links and theme are
    // filled in.
    impl.attached.store(true);
}

}  // namespace qf::app
