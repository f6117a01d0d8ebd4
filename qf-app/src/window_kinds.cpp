/*
 * Works out plain values for a window host: which kinds of window exist, where a page lives, and
 * how monitor pixels map to display units. A label leads to its kind through the part before its
 * first dash, and page addresses are built from an origin that navigation is later tested against.
 * displays_from_monitors makes the display list that the placing and converting functions take. In
 * that list a display's origin stays in pixels while its sizes are divided by its scale, and the
 * conversions in both directions rest on this. No state is kept between calls.
 */
#include "qf/app/window_kinds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qf::app {

WindowKind default_window_kind(std::string title) {
    WindowKind k;
    k.window_title = std::move(title);
    return k;
}

// The four numbers are two width and height pairs, the opening size first and the smallest size
// second; swapped pairs would still compile.
WindowKind window_kind(std::string page, std::string title, double width, double height, double smallest_width,
                       double smallest_height) {
    WindowKind k = default_window_kind(std::move(title));
    k.page = std::move(page);
    k.window_size = Size{width, height};
    k.smallest_size = Size{smallest_width, smallest_height};
    return k;
}

// "main" exists even when nothing is declared. A declared kind with a name already in the list
// replaces that entry in place, so "main" stays first and the last of two equal names wins.
WindowKinds build_window_kinds(const std::string& display_name, const WindowKinds& declared) {
    WindowKinds kinds;
    kinds.emplace_back("main", default_window_kind(display_name));
    for (const auto& [name, kind] : declared) {
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& p) { return p.first == name; });
        if (it != kinds.end())
            it->second = kind;
        else
            kinds.emplace_back(name, kind);
    }
    return kinds;
}

// "note-3" gives "note", and a label without a dash is its own kind name. The cut is at the first
// dash, so a kind is found by its label only if its own name has none.
std::string_view kind_name_of(std::string_view label) {
    const auto dash = label.find('-');
    return dash == std::string_view::npos ? label : label.substr(0, dash);
}

std::optional<WindowKind> find_window_kind(const WindowKinds& kinds, std::string_view label) {
    const std::string_view name = kind_name_of(label);
    for (const auto& [n, kind] : kinds)
        if (n == name) return kind;
    return std::nullopt;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return std::round(v); }

// Without a primary display there is no answer. An 800 x 600 window in a 1920 x 1040 work area at
// (0, 40) lands at x = 1120 / 2 = 560 and y = 40 + 440 / 2 = 260.
std::optional<Rect> centred_bounds(Size size, const std::vector<DisplayInfo>& displays) {
    const DisplayInfo* primary = nullptr;
    for (const auto& d : displays)
        if (d.primary) {
            primary = &d;
            break;
        }
    if (!primary) return std::nullopt;
    const Rect& work = primary->work_area;
    // Cutting the size to the work area keeps the leftover space at zero or more, so an oversized
    // window starts at the area's corner and not outside it.
    const double w = std::min(size.width, work.width);
    const double h = std::min(size.height, work.height);
    return Rect{round_half_away(work.x + (work.width - w) / 2), round_half_away(work.y + (work.height - h) / 2), w,
                h};
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        // The bytes must be unsigned: a negative char would make c >> 4 a negative index into
        // k_hex. Text is encoded byte by byte, so a two-byte character C3 A9 becomes %C3%A9.
        for (unsigned char c : text) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                out += static_cast<char>(c);
            } else if (c == '*' || c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                // A space takes the plus sign, so a real plus has to go through the branch below
                // and becomes %2B.
                out += '+';
            } else {
                out += '%';
                out += k_hex[c >> 4];
                out += k_hex[c & 0xF];
            }
        }
    };
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += '&';
        encode(out, pairs[i].first);
        out += '=';
        encode(out, pairs[i].second);
    }
    return out;
}

// Only the query is encoded; the page is added as it stands, and the slash is put in even if the
// origin already ends in one.
std::string page_address(std::string_view origin, std::string_view page,
                         const std::vector<std::pair<std::string, std::string>>& query) {
    std::string url(origin);
    url += '/';
    url += page;
    if (!query.empty()) {
        url += '?';
        url += form_encode(query);
    }
    return url;
}

bool is_on_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || !url.starts_with(origin)) return false;
    if (url.size() == origin.size()) return true;
    // A matching prefix isn't enough, as the origin must also end there. With origin "o", "o/x"
    // and "o?x" pass, while "ox" and "o:1" don't.
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool is_allowed_navigation(std::string_view url, std::string_view origin) {
    return url == "about:blank" || is_on_origin(url, origin);
}

namespace {

// The digits of the device name in their order, else the position + 1.
std::string display_id_from_name(const std::string& name, std::size_t position) {
    std::string id;
    for (char c : name)
        if (c >= '0' && c <= '9') id += c;
    return id.empty() ? detail::to_text(position + 1) : id;
}

}  // namespace

std::vector<DisplayInfo> displays_from_monitors(const std::vector<MonitorPixels>& monitors,
                                                std::optional<std::pair<std::int32_t, std::int32_t>> primary_origin) {
    std::vector<DisplayInfo> out;
    out.reserve(monitors.size());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorPixels& m = monitors[i];
        // The scale is a divisor below, so zero, negative, NaN and infinite values count as 1.
        const double s = m.scale > 0 && std::isfinite(m.scale) ? m.scale : 1.0;
        DisplayInfo d;
        d.id = display_id_from_name(m.device_name, i);
        d.name = "Display " + detail::to_text(i + 1);
        const double ox = m.monitor.x;
        const double oy = m.monitor.y;
        d.bounds = Rect{ox, oy, round_half_away(m.monitor.width / s), round_half_away(m.monitor.height / s)};
        // Only the offset from the monitor's corner is scaled. With the monitor at x = 1920, scale
        // 1.5 and the work area at x = 1980, the result is 1920 + 60 / 1.5 = 1960. Unlike the
        // bounds, these values aren't rounded.
        d.work_area = Rect{ox + (m.work.x - ox) / s, oy + (m.work.y - oy) / s, m.work.width / s, m.work.height / s};
        d.scale = s;
        // The primary display is known by its top left pixel alone; without primary_origin no
        // display is marked and centred_bounds has nothing to return.
        d.primary = primary_origin && primary_origin->first == m.monitor.x && primary_origin->second == m.monitor.y;
        out.push_back(std::move(d));
    }
    // Output names such as "DP-1", "HDMI-1" and "eDP-1" share their digits:
    // those displays go by their whole name, and whatever still collides
    // gets its position too, so every id is its own and stays the same for
    // the same set of screens.
    auto count_of = [&](const std::string& id) {
        return std::count_if(out.begin(), out.end(), [&](const DisplayInfo& d) { return d.id == id; });
    };
    // The new ids go to their own list because count_of reads out; changing out here would alter
    // the counts for the displays still to come.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::string id = out[i].id;
        if (count_of(id) > 1 && !monitors[i].device_name.empty()) id = monitors[i].device_name;
        ids.push_back(std::move(id));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        // ids is no longer changed, so both twins see the collision: two monitors named "DP-1"
        // become "DP-1-1" and "DP-1-2".
        const bool shared = std::count(ids.begin(), ids.end(), ids[i]) > 1;
        out[i].id = shared ? ids[i] + "-" + detail::to_text(i + 1) : ids[i];
    }
    return out;
}

namespace {

// The distance from a point to a display's pixel rectangle (0 inside).
double pixel_distance(const DisplayInfo& d, double px, double py) {
    // Only the size needs scaling back. The rounding of the bounds shows here: 1366 pixels at
    // scale 1.5 are kept as 911 and come back as 1366.5.
    const Rect r{d.bounds.x, d.bounds.y, d.bounds.width * d.scale, d.bounds.height * d.scale};
    return displays_math::distance_to(r, px, py);
}

// Casting a double that doesn't fit into an int32 is undefined, so the value is held to the limits
// first. NaN fails both comparisons and needs its own test.
std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    v = round_half_away(v);
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

}  // namespace

// A point outside the displays goes to the nearest one, and the first wins a tie. With a display
// at x = 1920 and scale 2, pixel 2920 becomes 1920 + 1000 / 2 = 2420. An empty list returns the
// point unchanged with scale 1.
PointAndScale display_at_pixel(const std::vector<DisplayInfo>& displays, double px, double py) {
    const DisplayInfo* best = nullptr;
    double best_distance = 0;
    for (const auto& d : displays) {
        const double dist = pixel_distance(d, px, py);
        if (!best || dist < best_distance) {
            best = &d;
            best_distance = dist;
        }
    }
    if (!best) return {Point{px, py}, 1.0};
    const double ox = best->bounds.x;
    const double oy = best->bounds.y;
    return {Point{ox + (px - ox) / best->scale, oy + (py - oy) / best->scale}, best->scale};
}

// The centre of the rectangle picks one display, and its scale is used for the whole rectangle
// even if it spans two. This undoes display_at_pixel: 2420 on that display gives 1920 + 500 * 2 =
// 2920.
PixelRect rect_to_pixels(const std::vector<DisplayInfo>& displays, const Rect& r) {
    const auto chosen = displays_math::near_point(displays, r.x + r.width / 2, r.y + r.height / 2);
    if (!chosen) return {saturate(r.x), saturate(r.y), saturate(r.width), saturate(r.height)};
    const double ox = chosen->bounds.x;
    const double oy = chosen->bounds.y;
    const double s = chosen->scale;
    return {saturate(ox + (r.x - ox) * s), saturate(oy + (r.y - oy) * s), saturate(r.width * s),
            saturate(r.height * s)};
}

}  // namespace qf::app
