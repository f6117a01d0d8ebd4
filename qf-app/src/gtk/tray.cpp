// The tray icon on GTK3: a GtkStatusIcon, which docks into the desktop's
// notification area (an XEmbed tray on X11) and reports real clicks. Only
// an app that declares an icon has one; without it the setters change
// nothing, the rectangle is none (a fixed one in a self-test) and the
// tray's menu opens at the pointer, owned by "main".
//
// GtkStatusIcon is deprecated in GTK3 but is its only notification-area
// icon; the deprecation warnings are silenced only around its calls.

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "qf/app/window_host.hpp"
#include "qf/glib.hpp"
#include "qf/log.hpp"
#include "qf/testing.hpp"
#include "qf/text.hpp"
#include "ui.hpp"

namespace qf::app {

namespace {

// Where a self-test finds the icon that isn't there.
constexpr Rect k_selftest_tray{1200.0, 0.0, 30.0, 33.0};

// One icon of the app; made once and kept until the process ends, so the
// signal handlers' data never goes away under them.
struct TrayIcon {
    GtkStatusIcon* icon = nullptr;
    TrayEventHandler on_event;
};

// The icons by id (at most the one "tray"). UI thread only.
std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>>& tray_icons() {
    glib::assert_ui_thread("the tray icon");
    static auto* icons = new std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>>();
    return *icons;
}

// The app's icon, looked up afresh for each operation; null when there is none.
GtkStatusIcon* find_tray_icon() {
    auto& icons = tray_icons();
    auto it = icons.find(k_tray_id);
    return it == icons.end() ? nullptr : it->second->icon;
}

// The picture as the toolkit's pixel buffer (its own copy of the bytes).
glib::Ref<GdkPixbuf> pixbuf_of(const TrayPicture& picture) {
    glib::Bytes bytes(g_bytes_new(picture.rgba.data(), picture.rgba.size()));
    return glib::Ref<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          int(picture.width), int(picture.height),
                                                          int(picture.width) * 4));
}

// Whether the pixels fill exactly width × height RGBA pixels the toolkit can hold.
bool fits(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) return false;
    return std::uint64_t(width) * height * 4 == rgba.size();
}

TrayButton button_of(guint button) {
    switch (button) {
    case 1:
        return TrayButton::left;
    case 2:
        return TrayButton::middle;
    case 3:
        return TrayButton::right;
    default:
        return TrayButton::other;
    }
}

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    const auto* tray = static_cast<TrayIcon*>(data);
    if (!event || !tray->on_event) return FALSE;
    TrayEvent heard;
    heard.button = button_of(event->button);
    heard.up = event->type == GDK_BUTTON_RELEASE;
    tray->on_event(heard);
    return FALSE;
}

void set_tooltip(GtkStatusIcon* icon, std::string_view text) {
    const std::string shown = tray_tooltip_text(text);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon, shown.empty() ? nullptr : shown.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The icon's place on the screen in points; none when it isn't docked in
// a notification area.
std::optional<Rect> tray_rect_on_ui() {
    GtkStatusIcon* icon = find_tray_icon();
    if (!icon) return std::nullopt;
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool known =
        gtk_status_icon_is_embedded(icon) && gtk_status_icon_get_geometry(icon, &screen, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!known || area.width <= 0 || area.height <= 0) return std::nullopt;
    // The toolkit counts in logical units; in pixels a display's origin
    // stays put and its insides are scaled.
    PixelRect pixels{area.x, area.y, area.width, area.height};
    GdkDisplay* display = screen ? gdk_screen_get_display(screen) : gdk_display_get_default();
    if (GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, area.x, area.y) : nullptr) {
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
        pixels = {geometry.x + (area.x - geometry.x) * s, geometry.y + (area.y - geometry.y) * s, area.width * s,
                  area.height * s};
    }
    return tray_rect_in_points(gtk::list_displays(), pixels);
}

}  // namespace

Result<void> gtk::make_tray_icon(const TrayDeclaration& declaration, TrayEventHandler on_event) {
    auto& icons = tray_icons();
    if (icons.count(k_tray_id)) return fail("there is a tray icon already");
    if (!fits(declaration.rgba, declaration.width, declaration.height))
        return fail(fill("its picture has {} bytes, not {} × {} RGBA pixels", declaration.rgba.size(),
                         declaration.width, declaration.height));
    auto picture = pixbuf_of(TrayPicture{declaration.rgba, declaration.width, declaration.height});
    if (!picture) return fail("its picture couldn't be made");
    auto tray = std::make_unique<TrayIcon>();
    tray->on_event = std::move(on_event);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // Named before it has a picture: naming an icon that shows one makes
    // GDK thaw a window that was never frozen.
    tray->icon = gtk_status_icon_new();
    if (const char* name = g_get_prgname()) gtk_status_icon_set_name(tray->icon, name);
    gtk_status_icon_set_from_pixbuf(tray->icon, picture.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    set_tooltip(tray->icon, declaration.tooltip);
    g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(glib::guarded<&on_button>), tray.get());
    g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(glib::guarded<&on_button>), tray.get());
    icons.emplace(std::string(k_tray_id), std::move(tray));
    return {};
}

Result<TrayPicture> tray_picture_from_png(std::string_view png) {
    auto decoded = gtk::picture_from_png(png);
    if (!decoded) return fail(decoded.error());
    glib::Ref<GdkPixbuf> picture = std::move(*decoded);
    // The decoder gives 8 bits per channel, with or without alpha.
    if (gdk_pixbuf_get_bits_per_sample(picture.get()) != 8 ||
        gdk_pixbuf_get_colorspace(picture.get()) != GDK_COLORSPACE_RGB)
        return fail("a picture that isn't 8-bit RGB");
    if (!gdk_pixbuf_get_has_alpha(picture.get())) picture.reset(gdk_pixbuf_add_alpha(picture.get(), FALSE, 0, 0, 0));
    if (!picture || gdk_pixbuf_get_n_channels(picture.get()) != 4) return fail("a picture without its alpha");
    TrayPicture out;
    out.width = std::uint32_t(gdk_pixbuf_get_width(picture.get()));
    out.height = std::uint32_t(gdk_pixbuf_get_height(picture.get()));
    const auto stride = std::size_t(gdk_pixbuf_get_rowstride(picture.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(picture.get());
    const std::size_t row = std::size_t(out.width) * 4;
    out.rgba.reserve(row * out.height);
    // Rows may be padded; the icon wants them packed.
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const guint8* start = pixels + std::size_t(y) * stride;
        out.rgba.insert(out.rgba.end(), start, start + row);
    }
    return out;
}

void WindowHost::set_tray_title(std::string text) {
    if (!attached()) return;
    glib::run_on_ui([text = valid_utf8_text(text)] {
        if (GtkStatusIcon* icon = find_tray_icon()) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_title(icon, text.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    });
}

void WindowHost::set_tray_icon(std::string png, bool template_image) {
    if (auto fake = fake_host()) fake->record_tray_icon(png.size(), template_image);
    // Read here, on the caller's thread, so the UI thread only swaps pictures;
    // a bad PNG is told about even before the host is attached.
    auto picture = tray_picture_from_png(png);
    if (!picture) {
        log("host", fill("the icon's picture wasn't a PNG: {}", picture.error()));
        return;
    }
    if (!attached()) return;
    // How the picture is tinted makes no difference here.
    glib::run_on_ui([picture = std::make_shared<const TrayPicture>(std::move(*picture))] {
        GtkStatusIcon* icon = find_tray_icon();
        if (!icon) return;
        auto pixbuf = pixbuf_of(*picture);
        if (!pixbuf) return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_from_pixbuf(icon, pixbuf.get());
        G_GNUC_END_IGNORE_DEPRECATIONS
    });
}

void WindowHost::set_tray_tooltip(std::string text) {
    if (auto fake = fake_host()) fake->record_tray_tooltip(text);
    if (!attached()) return;
    glib::run_on_ui([text = std::move(text)] {
        if (GtkStatusIcon* icon = find_tray_icon()) set_tooltip(icon, text);
    });
}

Task<std::optional<Rect>> WindowHost::tray_rect() {
    std::optional<Rect> rect;
    if (attached()) {
        auto asking = glib::on_ui([] { return tray_rect_on_ui(); });
        auto answer = co_await std::move(asking);
        if (answer) rect = *answer;
    }
    // A self-test without an icon still gets a place where one would be.
    if (!rect && selftest()) rect = k_selftest_tray;
    co_return rect;
}

}  // namespace qf::app
