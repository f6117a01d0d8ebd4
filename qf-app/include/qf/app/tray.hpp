#pragma once
// The tray icon of an app that declares one: what its clicks mean, where its
// menu opens, what its tooltip may hold and the picture it is handed. Pure
// functions and the event callback the run loop gives the icon; the icon
// itself is the window shell's (src/gtk/tray.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/app/app_builder.hpp"
#include "qf/app/window_kinds.hpp"
#include "qf/common.hpp"
#include "qf/host.hpp"

namespace qf {
struct Ctx;
}

namespace qf::app {

// The icon's one id: an app has at most one tray icon.
inline constexpr std::string_view k_tray_id = "tray";

enum class TrayButton : std::uint8_t { left, middle, right, other };

// One event of the icon as the shell reports it.
struct TrayEvent {
    bool is_click = true;  // a mouse button went down or up (not a scroll or a move)
    TrayButton button = TrayButton::left;
    bool up = true;        // the button was let go
};

// The word of "@tray" for the event: "click" for the left button let go,
// "menu" for the right one; none for everything else (a button going down,
// the middle or another button, anything that isn't a click).
std::optional<std::string> tray_event_word(const TrayEvent& event);

// Where the tray's menu opens: its top-left corner 4 points below the
// icon's lower edge, at its left edge; none (the pointer) without an icon.
std::optional<Point> tray_menu_point(const std::optional<Rect>& icon);

// The icon's rectangle on the screen in pixels as points: the position
// through the display it lies on, the size divided by that display's scale.
Rect tray_rect_in_points(const std::vector<DisplayInfo>& displays, const PixelRect& pixels);

// The tip field holds 128 UTF-16 units with the terminating zero.
inline constexpr std::size_t k_tray_tooltip_units = 127;
// The tooltip as the icon shows it: broken UTF-8 read as U+FFFD, then cut to
// what fits in k_tray_tooltip_units UTF-16 units, never inside a character.
std::string tray_tooltip_text(std::string_view text);

// A picture for the icon: 8-bit RGBA, row after row with no padding.
struct TrayPicture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The PNG's picture converted to 8-bit RGBA (grey, palette, RGB and 16-bit
// PNGs too); the decoder's error text when the bytes aren't a PNG. Callable
// from any thread.
Result<TrayPicture> tray_picture_from_png(std::string_view png);

// What the shell calls for every event of the icon, on the UI thread.
using TrayEventHandler = std::function<void(const TrayEvent&)>;

// The icon's event callback: a click sends "@tray" [word] to the module
// subscribers, and when the app declares a menu, both words open it: its
// items are asked of the items function, shown through Host
// `show_tray_menu` in a task on the Ctx's runtime, and a chosen id goes to
// the handler (a dismissed menu calls nothing). Never waits.
TrayEventHandler tray_event_handler(std::shared_ptr<Ctx> ctx, std::optional<TrayMenu> menu);

}  // namespace qf::app
