// The tray operations for an app without a tray icon (this product declares
// none): the setters change nothing, the rectangle is none (a fixed one in a
// self-test) and the tray's menu opens at the pointer, owned by "main".

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "qf/app/window_host.hpp"
#include "qf/log.hpp"
#include "qf/glib.hpp"
#include "qf/testing.hpp"

namespace qf::app {

namespace {

// Where a self-test finds the icon that isn't there.
constexpr Rect k_selftest_tray{1200.0, 0.0, 30.0, 33.0};

// Whether the bytes are a picture the toolkit reads as PNG; the reason when not.
std::optional<std::string> png_problem(const std::string& png) {
    glib::Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return std::string("no PNG reader");
    glib::Error error;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                      error.out());
    // Closed once in every case, so the loader never ends half-read.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? error.out() : nullptr);
    ok = ok && closed && gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (ok) return std::nullopt;
    return error.message("not a picture");
}

}  // namespace

void WindowHost::set_tray_title(std::string text) { (void)text; }

void WindowHost::set_tray_icon(std::string png, bool template_image) {
    if (auto fake = fake_host()) fake->record_tray_icon(png.size(), template_image);
    if (auto problem = png_problem(png)) log("host", fill("the icon's picture wasn't a PNG: {}", *problem));
}

void WindowHost::set_tray_tooltip(std::string text) {
    if (auto fake = fake_host()) fake->record_tray_tooltip(std::move(text));
}

Task<std::optional<Rect>> WindowHost::tray_rect() {
    if (selftest()) co_return k_selftest_tray;
    co_return std::nullopt;
}

}  // namespace qf::app
