#pragma once
// The window-and-page interface through which modules, the transport, the
// lifecycle code and the self-test reach windows and pages.
//
// Every operation has a neutral default (does nothing, answers none, false
// or a failure sentence) so that small doubles override only what they use.
// Operations come in three kinds: posted ones return at once and their work
// follows on the UI thread; direct ones work on the caller's thread; every
// answer the UI thread gives is awaitable, so a runtime worker awaits the
// UI thread and never blocks on it.
//
// Rects and points are in points (pixels divided by the display's scale,
// counted from the display's origin).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qf/common.hpp"

#if __has_include("qf/file_dialog.hpp")
#include "qf/file_dialog.hpp"
#endif

namespace qf {

// The options of a file dialog (title, kinds, start, button); defined with
// the file-dialog helpers.
struct FileDialogOptions;
// The footer stamped onto every page of a printed PDF; defined with the PDF
// page numbering.
struct PageFooter;

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct DisplayInfo {
    // The digits of the device name, else position + 1; displays whose ids
    // would be the same go by their whole device name (and position).
    std::string id;
    std::string name;  // "Display 1", "Display 2", ...
    Rect bounds;       // origin in pixels, size in points (rounded)
    Rect work_area;    // in points, not rounded
    double scale = 1;
    bool primary = false;
    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// How `open_window` shows a new window.
enum class ShowMode : std::uint8_t { hidden = 0, shown = 1, focused = 2 };

struct WindowOpenOptions {
    std::optional<Rect> bounds;                                // none: sized from the kind, centred
    std::vector<std::pair<std::string, std::string>> query;   // added to the page address
    ShowMode show = ShowMode::hidden;
};

// A print of a window's page to PDF; the caller fills every field.
struct PdfOptions {
    std::shared_ptr<const PageFooter> footer;  // null: no footer
    double paper_width = 8.5;                  // inches
    double paper_height = 11;
    double margin_top = 0.5;
    double margin_right = 0.5;
    double margin_bottom = 0.5;
    double margin_left = 0.5;
    bool landscape = false;
    bool background = true;  // print backgrounds
};

// One line of a popup or tray menu, or a separator.
struct MenuItem {
    bool separator = false;
    std::string id;                       // what the menu answers when chosen
    std::string label;
    std::optional<std::string> sublabel;  // shown in parentheses behind the label
    std::optional<std::string> key;       // shortcut words joined by "+", only shown
    bool enabled = true;

    static MenuItem make_separator() {
        MenuItem m;
        m.separator = true;
        return m;
    }
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// What `ask_question` asks; the answer is an index into `buttons`.
struct Question {
    std::string message;
    std::string detail;
    std::vector<std::string> buttons;
    std::optional<std::size_t> escape;  // the button a cancel counts as
    friend bool operator==(const Question&, const Question&) = default;
};

// The button a cancelled (or unanswerable) question counts as: `escape`
// clipped to the last button, else the last button; 0 with no buttons.
inline std::size_t question_fallback(const Question& q) {
    const std::size_t last = q.buttons.empty() ? 0 : q.buttons.size() - 1;
    return q.escape ? std::min(*q.escape, last) : last;
}

enum class EditCommand : std::uint8_t { cut, copy, paste };

// Display lookups over a list of displays; the Host's lookups apply them to
// `displays()`.
namespace displays_math {

// Distance from a point to a rect, 0 inside or on its edge.
inline double distance_to(const Rect& r, double x, double y) {
    const double dx = std::max(0.0, std::max(r.x - x, x - r.x - r.width));
    const double dy = std::max(0.0, std::max(r.y - y, y - r.y - r.height));
    return std::hypot(dx, dy);
}

inline std::optional<DisplayInfo> primary_of(const std::vector<DisplayInfo>& list) {
    for (const auto& d : list)
        if (d.primary) return d;
    if (list.empty()) return std::nullopt;
    return list.front();
}

inline std::optional<DisplayInfo> by_id(const std::vector<DisplayInfo>& list, const std::string& id) {
    for (const auto& d : list)
        if (d.id == id) return d;
    return primary_of(list);
}

// The first of equally near displays wins.
inline std::optional<DisplayInfo> near_point(const std::vector<DisplayInfo>& list, double x, double y) {
    const DisplayInfo* best = nullptr;
    double best_distance = 0;
    for (const auto& d : list) {
        const double dist = distance_to(d.bounds, x, y);
        if (!best || dist < best_distance) {
            best = &d;
            best_distance = dist;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

// The display overlapping most (the last of equal overlaps); with no overlap
// the display nearest to the rect's centre.
inline std::optional<DisplayInfo> for_rect(const std::vector<DisplayInfo>& list, const Rect& r) {
    const DisplayInfo* best = nullptr;
    double best_area = 0;
    for (const auto& d : list) {
        const Rect& b = d.bounds;
        const double w = std::max(0.0, std::min(r.x + r.width, b.x + b.width) - std::max(r.x, b.x));
        const double h = std::max(0.0, std::min(r.y + r.height, b.y + b.height) - std::max(r.y, b.y));
        const double area = w * h;
        if (!best || area >= best_area) {
            best = &d;
            best_area = area;
        }
    }
    if (best && best_area > 0) return *best;
    return near_point(list, r.x + r.width * 0.5, r.y + r.height * 0.5);
}

}  // namespace displays_math

namespace detail {
template <class T>
Task<T> ready_value(T value) {
    co_return value;
}
}  // namespace detail

class Host {
public:
    using Path = std::filesystem::path;
    using Labels = std::vector<std::string>;
    using Menu = std::vector<MenuItem>;

    virtual ~Host() = default;

    // ---- Windows -----------------------------------------------------------
    // Posted operations return at once and their work follows on the UI
    // thread; questions about a window are awaitable and answer none (false)
    // when the window isn't there or the UI thread gives no answer in time.

    // Opens the page window of that label (its kind is the part before the
    // first "-").
    virtual void open_window(std::string label, WindowOpenOptions options) {
        (void)label;
        (void)options;
    }
    // Closes the window; its record goes at once, the window itself after.
    virtual void close_window(std::string label) { (void)label; }
    virtual bool is_window_open(std::string label) {
        (void)label;
        return false;
    }
    // Open windows in label (byte) order.
    virtual Labels window_labels() { return {}; }
    virtual Task<bool> is_window_visible(std::string label) {
        (void)label;
        return detail::ready_value(false);
    }
    virtual Task<bool> is_window_minimized(std::string label) {
        (void)label;
        return detail::ready_value(false);
    }
    virtual Task<bool> is_window_focused(std::string label) {
        (void)label;
        return detail::ready_value(false);
    }
    virtual void focus_window(std::string label) { (void)label; }
    virtual void show_window(std::string label) { (void)label; }
    virtual void hide_window(std::string label) { (void)label; }
    virtual void raise_window(std::string label) { (void)label; }
    // The outer frame in points.
    virtual Task<std::optional<Rect>> window_bounds(std::string label) {
        (void)label;
        return detail::ready_value<std::optional<Rect>>(std::nullopt);
    }
    virtual void set_window_bounds(std::string label, Rect bounds) {
        (void)label;
        (void)bounds;
    }
    virtual Task<bool> is_window_maximized(std::string label) {
        (void)label;
        return detail::ready_value(false);
    }
    // Keeps the bounds before maximizing as the normal bounds.
    virtual void maximize_window(std::string label) { (void)label; }
    virtual void unmaximize_window(std::string label) { (void)label; }
    // The bounds while neither maximized nor full screen.
    virtual Task<std::optional<Rect>> normal_window_bounds(std::string label) {
        (void)label;
        return detail::ready_value<std::optional<Rect>>(std::nullopt);
    }
    // The native window handle as a number (the X11 window id here).
    virtual Task<std::optional<std::int64_t>> native_window_handle(std::string label) {
        (void)label;
        return detail::ready_value<std::optional<std::int64_t>>(std::nullopt);
    }

    // ---- Window styles and the app's presence ---------------------------------
    // All posted.

    virtual void set_always_on_top(std::string label, bool on) {
        (void)label;
        (void)on;
    }
    virtual void set_everywhere(std::string label, bool on) {
        (void)label;
        (void)on;
    }
    virtual void set_ignore_mouse(std::string label, bool on) {
        (void)label;
        (void)on;
    }
    virtual void set_content_protected(std::string label, bool on) {
        (void)label;
        (void)on;
    }
    // Sets the theme of every window: "dark", "light", anything else
    // follows the computer's theme.
    virtual void set_theme(std::string word) { (void)word; }
    virtual void keep_awake(bool on) { (void)on; }
    virtual void set_dock_visible(bool visible) { (void)visible; }
    virtual void request_attention(bool critical) { (void)critical; }
    virtual void start_file_drag(std::string label, std::vector<Path> paths, Path icon) {
        (void)label;
        (void)paths;
        (void)icon;
    }
    // An operation other platforms have; answers no here.
    virtual Task<bool> other_platform_window_op(std::string label, std::vector<Path> paths,
                                                std::optional<std::string> first, std::optional<std::string> second,
                                                Json further) {
        (void)label;
        (void)paths;
        (void)first;
        (void)second;
        (void)further;
        return detail::ready_value<bool>(false);
    }

    // ---- Displays and the pointer -------------------------------------------

    // The displays in the system's order; empty when there is no answer.
    virtual Task<std::vector<DisplayInfo>> displays() { return detail::ready_value(std::vector<DisplayInfo>{}); }
    // The pointer in points; (0, 0) when there is no answer.
    virtual Task<Point> cursor_position() { return detail::ready_value(Point{}); }
    // The lookups over `displays`; not meant to be replaced.
    Task<std::optional<DisplayInfo>> primary_display() {
        auto listing = displays();
        auto list = co_await std::move(listing);
        co_return displays_math::primary_of(list);
    }
    Task<std::optional<DisplayInfo>> display_by_id(std::string id) {
        auto listing = displays();
        auto list = co_await std::move(listing);
        co_return displays_math::by_id(list, id);
    }
    Task<std::optional<DisplayInfo>> display_for_rect(Rect r) {
        auto listing = displays();
        auto list = co_await std::move(listing);
        co_return displays_math::for_rect(list, r);
    }
    Task<std::optional<DisplayInfo>> display_near_point(double x, double y) {
        auto listing = displays();
        auto list = co_await std::move(listing);
        co_return displays_math::near_point(list, x, y);
    }

    // ---- Pages -------------------------------------------------------------

    // Runs "__qf.deliver(channel, args...)" in every ready page, or in the
    // page of the window with that label; queued for pages not ready yet.
    // `args` is a JSON array of the event's arguments. Direct.
    virtual void send(std::optional<std::string> label, std::string channel, Json args) {
        (void)label;
        (void)channel;
        (void)args;
    }
    // Runs a JavaScript expression in the page and answers its value.
    virtual Task<Result<Json>> eval(std::string label, std::string script) {
        (void)script;
        return detail::ready_value<Result<Json>>(fail(fill("There's no window called {}.", label)));
    }
    // A PNG picture of the page (bytes).
    virtual Task<Result<std::string>> page_picture(std::string label) {
        return detail::ready_value<Result<std::string>>(fail(fill("There's no window called {}.", label)));
    }
    // The page printed to PDF (bytes).
    virtual Task<Result<std::string>> print_to_pdf(std::string label, PdfOptions options) {
        (void)options;
        return detail::ready_value<Result<std::string>>(fail(fill("There's no window called {}.", label)));
    }
    // Posted.
    virtual void press_key(std::string label, EditCommand command) {
        (void)label;
        (void)command;
    }

    // ---- Menus and dialogs ---------------------------------------------------
    // Each waits for the person without a limit.

    // Shows a popup menu at `point` (from the window's outer top-left;
    // none: at the pointer) and answers the chosen item's id.
    virtual Task<std::optional<std::string>> show_menu(std::string label, Menu items, std::optional<Point> point) {
        (void)label;
        (void)items;
        (void)point;
        return detail::ready_value<std::optional<std::string>>(std::nullopt);
    }
    // File windows: none (an empty list) when cancelled.
    virtual Task<std::optional<Path>> choose_folder(std::string label, std::string title, std::optional<Path> start) {
        (void)label;
        (void)title;
        (void)start;
        return detail::ready_value<std::optional<Path>>(std::nullopt);
    }
    virtual Task<std::optional<Path>> choose_file(std::string label, std::string title, std::string type_name,
                                                  std::vector<std::string> endings) {
        (void)label;
        (void)title;
        (void)type_name;
        (void)endings;
        return detail::ready_value<std::optional<Path>>(std::nullopt);
    }
    // The options are read before the first suspension; they need not
    // outlive the call.
    virtual Task<std::optional<Path>> save_file_dialog(std::string label, const FileDialogOptions& options) {
        (void)label;
        (void)options;
        return detail::ready_value<std::optional<Path>>(std::nullopt);
    }
    virtual Task<std::vector<Path>> choose_files(std::string label, const FileDialogOptions& options) {
        (void)label;
        (void)options;
        return detail::ready_value<std::vector<Path>>({});
    }
    // Answers the index of the pressed button (the fallback when the
    // person cancels); never none.
    virtual Task<std::size_t> ask_question(std::optional<std::string> label, Question question) {
        (void)label;
        return detail::ready_value<std::size_t>(question_fallback(question));
    }

    // ---- The tray icon (none is declared by this app) ----------------------------

    virtual void set_tray_title(std::string text) { (void)text; }
    virtual void set_tray_icon(std::string png, bool template_image) {
        (void)png;
        (void)template_image;
    }
    virtual void set_tray_tooltip(std::string text) { (void)text; }
    virtual Task<std::optional<Rect>> tray_rect() { return detail::ready_value<std::optional<Rect>>(std::nullopt); }
    virtual Task<std::optional<std::string>> show_tray_menu(Menu items) {
        (void)items;
        return detail::ready_value<std::optional<std::string>>(std::nullopt);
    }

    // ---- Quitting --------------------------------------------------------------

    // Starts the quit sequence. Direct.
    virtual void quit() {}
};

}  // namespace qf
