#pragma once
// Kinds of page window, where a new window goes, the page addresses and the
// navigation rule, and the arithmetic between the screens' pixels and the
// points of the Host interface. Portable: the GTK window host feeds it what
// the toolkit reports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/host.hpp"

namespace qf::app {

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The window's and the browser's colour before the page paints.
struct WindowBackground {
    enum class Type : std::uint8_t { none, colours, transparent, black };
    Type type = Type::none;
    std::uint32_t light = 0;  // 0xRRGGBB, for `colours`
    std::uint32_t dark = 0;
    friend bool operator==(const WindowBackground&, const WindowBackground&) = default;
};

// A declared recipe for page windows.
struct WindowKind {
    // When present the window can be resized, minimized and maximized.
    std::optional<Size> smallest_size = Size{680, 560};
    // Present: the page draws its own top bar; the window has no system frame
    // and gets the host's own minimize and close buttons.
    std::optional<Point> button_point = Point{18, 14};
    std::string page = "index.html";
    std::string window_title;
    Size window_size{1240, 800};
    double bar_height = 40;  // the page's own top bar
    bool panel = false;      // a tool window without a taskbar entry
    bool keys = true;        // may become the active window and take the keyboard
    bool everywhere = false;
    bool content_protected = false;
    bool ignore_mouse = false;
    WindowBackground background;
    bool always_on_top = false;
    friend bool operator==(const WindowKind&, const WindowKind&) = default;
};

using WindowKinds = std::vector<std::pair<std::string, WindowKind>>;

WindowKind default_window_kind(std::string title);
// The default kind with page, title, size and smallest size replaced.
WindowKind window_kind(std::string page, std::string title, double width, double height, double smallest_width,
                       double smallest_height);

// "main" with the default kind first; a declared name already listed
// replaces that entry in place, any other is appended.
WindowKinds build_window_kinds(const std::string& display_name, const WindowKinds& declared);

// The label up to its first "-" (the whole label without one).
std::string_view kind_name_of(std::string_view label);
std::optional<WindowKind> find_window_kind(const WindowKinds& kinds, std::string_view label);

// Where a window of `size` opens when no bounds are given: on the first
// primary display, no larger than its work area and centred in it; none
// when no display is primary.
std::optional<Rect> centred_bounds(Size size, const std::vector<DisplayInfo>& displays);

// Rounds half away from zero.
double round_half_away(double v);

// Page addresses and navigation.
// application/x-www-form-urlencoded: key=value pairs joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// origin + "/" + page, with the query pairs when there are any.
std::string page_address(std::string_view origin, std::string_view page,
                         const std::vector<std::pair<std::string, std::string>>& query);
// The origin followed by nothing, "/", "?" or "#".
bool is_on_origin(std::string_view url, std::string_view origin);
// Pages may go only to "about:blank" and to the app's own origin.
bool is_allowed_navigation(std::string_view url, std::string_view origin);

// Screens. A display keeps its origin at the same numbers in points as in
// pixels; inside it, points are pixels divided by its scale.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// One monitor as the toolkit reports it, in pixels.
struct MonitorPixels {
    std::string device_name;
    PixelRect monitor;
    PixelRect work;
    double scale = 1;
};

// The displays of the monitors in the system's order; `primary_origin` is
// the origin of the monitor the system names primary, if any.
std::vector<DisplayInfo> displays_from_monitors(const std::vector<MonitorPixels>& monitors,
                                                std::optional<std::pair<std::int32_t, std::int32_t>> primary_origin);

struct PointAndScale {
    Point point;
    double scale = 1;
};

// A pixel position in points, through the nearest display (the first of
// equally near ones); pixels themselves at scale 1 with no display.
PointAndScale display_at_pixel(const std::vector<DisplayInfo>& displays, double px, double py);

// A rect in points as pixels, with the display nearest to its centre;
// rounded half away from zero and saturated to 32 bits, NaN as 0.
PixelRect rect_to_pixels(const std::vector<DisplayInfo>& displays, const Rect& r);

}  // namespace qf::app
