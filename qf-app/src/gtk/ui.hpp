#pragma once
// The toolkit's process-wide state, shared by the shell (page scheme, loop)
// and the window host (windows, webviews). Everything in `Ui` is touched on
// the UI thread only (debug builds check it); work reaches that thread
// through the GLib toolkit's post_to_ui / run_on_ui / on_ui (qf/glib.hpp).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "qf/app/host_forms.hpp"
#include "qf/app/page_request.hpp"
#include "qf/app/tray.hpp"
#include "qf/glib.hpp"

namespace qf::app::gtk {

// One page window as the toolkit has it.
struct UiWindow {
    std::string label;
    std::uint64_t window_id = 0;  // which opening of the label
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // The background colours for a light and a dark theme, when the window
    // follows the theme.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> theme_pair;
    bool can_maximize = false;
    // The last position and size seen, to tell moves from resizes.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool configured = false;
    GdkWindowState state = GdkWindowState(0);
    // What the host set on the window (styles.cpp).
    WindowStyle style;
};

struct Ui {
    bool has_display = false;

    // The page scheme and who answers it; the context is made on first use
    // (its data folder is known once the host is attached).
    std::string scheme;
    std::string origin;
    std::shared_ptr<PageServer> server;
    std::optional<std::filesystem::path> data_folder;
    bool incognito = false;
    WebKitWebContext* context = nullptr;
    // A view that loaded nothing of the app's, made only so that a page
    // process is starting while the app does the rest of its start; the
    // first window's view shares its process and lets it go.
    glib::Ref<WebKitWebView> spare_view;

    // Windows by label, and the label of each webview (never taken from a request).
    std::map<std::string, std::unique_ptr<UiWindow>> windows;
    std::map<WebKitWebView*, std::string> view_labels;
};

// UI thread only.
Ui& ui();
UiWindow* find_window(const std::string& label);
// On X11, the name of the output the server names primary (as GDK's
// monitor model reads); none when it names none or this is no X11 display.
std::optional<std::string> x11_primary_output(GdkDisplay* display);
// The web context with the page scheme registered (made on first call).
WebKitWebContext* web_context();
// The displays as the Host reports them, from the toolkit's monitors.
std::vector<DisplayInfo> list_displays();
// The picture in PNG bytes; the decoder's error text when they aren't one.
// Any thread.
Result<glib::Ref<GdkPixbuf>> picture_from_png(std::string_view png);
// The app's tray icon (tray.cpp), made once from the declaration; the
// handler hears every click on the icon.
Result<void> make_tray_icon(const TrayDeclaration& declaration, TrayEventHandler on_event);
// Starts a page process ahead of the first window (once; nothing when the
// context can't be made).
void warm_page_process();
// The view a new window gets, with these scripts run at the start of each
// of its pages (main frame only): in the warmed page process when there is
// one (used once), else in a process of its own. Floating, for the caller's
// window to take; null when the context can't be made.
WebKitWebView* new_page_view(const std::vector<std::string>& first_scripts);

}  // namespace qf::app::gtk
