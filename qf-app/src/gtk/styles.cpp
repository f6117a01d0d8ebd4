// Window styles, attention, file drags and key presses into pages. In a
// self-test the requests that would change the person's desktop (Dock,
// attention, drags, keep-awake) are only written down by the FakeHost.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "qf/app/host_forms.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"
#include "qf/log.hpp"
#include "qf/testing.hpp"
#include "session.hpp"
#include "styles.hpp"
#include "ui.hpp"

namespace qf::app {

namespace gtk {

void apply_always_on_top(UiWindow& w, bool on) {
    gtk_window_set_keep_above(w.window, on ? TRUE : FALSE);
    w.style.always_on_top = on;
}

void apply_ignore_mouse(UiWindow& w, bool on) {
    if (w.style.through == on) return;
    if (on) {
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), nothing);
        cairo_region_destroy(nothing);
    } else {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), nullptr);
    }
    w.style.through = on;
}

}  // namespace gtk

namespace {

using gtk::UiWindow;

// Work on the UI thread (at once when called there); nothing before the
// host is attached.
void posted(const WindowHost& host, std::function<void()> fn) {
    if (host.attached()) glib::run_on_ui(std::move(fn));
}

// Posted work for a label the toolkit has a window for.
template <class F>
void on_window(const WindowHost& host, std::string label, F fn) {
    posted(host, [label = std::move(label), fn = std::move(fn)]() mutable {
        if (UiWindow* w = gtk::find_window(label)) fn(*w);
    });
}

gboolean clear_attention(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}

// The paths a drag out of a window carries, kept on the window until the
// next drag.
constexpr const char* k_drag_uris = "qf-drag-uris";

void free_uris(gpointer data) { g_strfreev(static_cast<gchar**>(data)); }

void on_drag_data_get(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    auto* uris = static_cast<gchar**>(g_object_get_data(G_OBJECT(widget), k_drag_uris));
    if (uris) gtk_selection_data_set_uris(data, uris);
}

void drag_files_out(UiWindow& w, const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> uris;
    for (const auto& p : paths) {
        std::error_code ec;
        if (p.empty() || !std::filesystem::exists(p, ec)) continue;
        glib::Text uri(g_filename_to_uri(std::filesystem::absolute(p, ec).c_str(), nullptr, nullptr));
        if (uri) uris.push_back(uri.str());
    }
    if (uris.empty()) {
        log("host", "the drag didn't start");
        return;
    }
    auto** list = g_new0(gchar*, uris.size() + 1);
    for (std::size_t i = 0; i < uris.size(); ++i) list[i] = g_strdup(uris[i].c_str());
    GtkWidget* widget = GTK_WIDGET(w.window);
    g_object_set_data_full(G_OBJECT(widget), k_drag_uris, list, free_uris);
    if (!g_object_get_data(G_OBJECT(widget), "qf-drag-source")) {
        g_signal_connect(widget, "drag-data-get", G_CALLBACK(glib::guarded<&on_drag_data_get>), nullptr);
        g_object_set_data(G_OBJECT(widget), "qf-drag-source", widget);
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, gtk_get_current_event(), -1, -1);
    gtk_target_list_unref(targets);
    if (!context) log("host", "the drag didn't start");
}

// Copies and cuts read the page's selection, pastes insert the test
// clipboard's plain text: the person's own clipboard is never touched.
Task<void> press_key_in_test(std::shared_ptr<WindowHost> host, std::string label, EditCommand command,
                             std::shared_ptr<Ctx> ctx) {
    const EditKey key = edit_key(command);
    FakePlatform& platform = fake_platform_of(*ctx->platform);
    if (command == EditCommand::paste) {
        const FakeClipboard clip = platform.read_fake_clipboard();
        if (clip.kind != FakeClipboard::Kind::text) co_return;
        auto task = host->eval(label, paste_script(clip.text));
        auto pasted = co_await std::move(task);
        if (!pasted) log("test", fill("{} in {}: {}", key.name, label, pasted.error()));
        co_return;
    }
    auto task = host->eval(label, selection_script(command == EditCommand::cut));
    auto selected = co_await std::move(task);
    if (!selected) {
        log("test", fill("{} in {}: {}", key.name, label, selected.error()));
        co_return;
    }
    if (!selected->is_string() || selected->get_ref<const std::string&>().empty()) co_return;
    if (auto copied = platform.copy_text(selected->get<std::string>()); !copied)
        log("test", fill("{} in {}: {}", key.name, label, copied.error()));
}

}  // namespace

void WindowHost::set_always_on_top(std::string label, bool on) {
    on_window(*this, std::move(label), [on](UiWindow& w) { gtk::apply_always_on_top(w, on); });
}

void WindowHost::set_everywhere(std::string label, bool on) {
    // Every desktop shows the window alike here; the lookup is all there is.
    (void)on;
    on_window(*this, std::move(label), [](UiWindow&) {});
}

void WindowHost::set_ignore_mouse(std::string label, bool on) {
    keep_ignore_mouse(label, on);
    if (selftest() && !github_actions_present()) return;
    on_window(*this, std::move(label), [on](UiWindow& w) { gtk::apply_ignore_mouse(w, on); });
}

void WindowHost::set_content_protected(std::string label, bool on) {
    on_window(*this, std::move(label), [on](UiWindow& w) {
        // The display server offers no way to keep a window out of screen
        // captures; the wish is kept and reported back, and said once.
        static bool said = false;
        if (on && !said) {
            said = true;
            log("host", "windows can't be kept out of screen captures on this system");
        }
        w.style.content_protected = on;
    });
}

void WindowHost::request_attention(bool critical) {
    if (auto fake = fake_host()) {
        fake->record_attention(critical);
        return;
    }
    posted(*this, [] {
        auto& windows = gtk::ui().windows;
        UiWindow* chosen = nullptr;
        for (auto& [label, w] : windows)
            if (gtk_widget_get_visible(GTK_WIDGET(w->window))) {
                chosen = w.get();
                break;
            }
        if (!chosen) chosen = gtk::find_window("main");
        if (!chosen) return;
        // Both kinds are the same urgency here; it lasts until the window
        // gets the focus.
        GtkWidget* widget = GTK_WIDGET(chosen->window);
        if (!g_object_get_data(G_OBJECT(widget), "qf-attention")) {
            g_signal_connect(widget, "focus-in-event", G_CALLBACK(glib::guarded<&clear_attention>), nullptr);
            g_object_set_data(G_OBJECT(widget), "qf-attention", widget);
        }
        gtk_window_set_urgency_hint(chosen->window, TRUE);
    });
}

void WindowHost::set_dock_visible(bool visible) {
    if (auto fake = fake_host()) {
        fake->record_dock_visible(visible);
        return;
    }
    posted(*this, [visible] { (void)visible; });
}

void WindowHost::apply_dock_visible(bool visible) { (void)visible; }

void WindowHost::start_file_drag(std::string label, std::vector<Path> paths, Path icon) {
    (void)icon;
    if (auto fake = fake_host()) {
        fake->record_file_drag(std::move(paths));
        return;
    }
    on_window(*this, std::move(label), [paths = std::move(paths)](UiWindow& w) { drag_files_out(w, paths); });
}

Task<bool> WindowHost::other_platform_window_op(std::string, std::vector<Path>, std::optional<std::string>,
                                                std::optional<std::string>, Json) {
    co_return fake_host() != nullptr && fake_host()->fake_other_platform_window_op();
}

Task<std::optional<Json>> WindowHost::window_style_flags(std::string label) {
    if (!attached()) co_return std::nullopt;
    auto asking = glib::on_ui([label]() -> std::optional<Json> {
        UiWindow* w = gtk::find_window(label);
        if (!w) return std::nullopt;
        return window_style_flags_json(w->style);
    });
    auto got = co_await std::move(asking);
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
}

void WindowHost::press_key(std::string label, EditCommand command) {
    auto context = ctx();
    if (selftest() && context && !github_actions_present()) {
        asio::co_spawn(context->runtime->executor(),
                       press_key_in_test(shared_from_this(), std::move(label), command, context), asio::detached);
        return;
    }
    on_window(*this, std::move(label), [command](UiWindow& w) {
        const char* name = command == EditCommand::cut    ? WEBKIT_EDITING_COMMAND_CUT
                           : command == EditCommand::copy ? WEBKIT_EDITING_COMMAND_COPY
                                                          : WEBKIT_EDITING_COMMAND_PASTE;
        // The browser's own command on the focused element or the page's
        // selection, with the system clipboard, as the keys would do.
        webkit_web_view_execute_editing_command(w.view, name);
    });
}

void WindowHost::keep_awake(bool on) {
    if (auto fake = fake_host()) {
        fake->record_keep_awake(on);
        if (!github_actions_present()) return;
    }
    keep_screen_awake(on);
}

void WindowHost::keep_screen_awake(bool on) {
    posted(*this, [on] { gtk::session_keep_awake(on); });
}

}  // namespace qf::app
