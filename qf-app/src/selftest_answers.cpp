// The JSON forms of the self-test's answers and the readers of its
// command arguments.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "qf/app/selftest.hpp"
#include "qf/pdf_footer.hpp"

namespace qf::app {

namespace fs = std::filesystem;

namespace {

// Missing and wrongly typed members both come back as an empty JSON string, so a caller can call
// get<std::string>() on the result without it throwing.
Json text_member_json(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? *it : Json("");
}

// The same rule as text_member_json, but as a plain string: a caller can't tell an absent member
// from one given as "".
std::string text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps "not given" apart from "": the start folder and button of a file dialog stay unset unless
// the JSON holds a string for them.
std::optional<std::string> optional_text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

}  // namespace

// JSON has no way to write NaN or infinity, so those become null. rect_from_json takes numbers
// only, so a rect holding such a null can't be read back.
Json number_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json rect_to_json(const std::optional<Rect>& rect) {
    if (!rect) return nullptr;
    return Json{{"x", number_json(rect->x)},
                {"y", number_json(rect->y)},
                {"width", number_json(rect->width)},
                {"height", number_json(rect->height)}};
}

// Takes two forms: {"x":1,"y":2,"width":30,"height":40} and [1,2,30,40] give the same Rect. One
// missing or non-numeric part rejects the whole value, and an array must have exactly four
// entries, while extra object members are ignored.
std::optional<Rect> rect_from_json(const Json& value) {
    std::array<double, 4> n{};
    if (value.is_object()) {
        // The order here has to match the order in which n fills Rect at the end, since the array
        // form relies on the same positions.
        static constexpr const char* k_keys[] = {"x", "y", "width", "height"};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto it = value.find(k_keys[i]);
            if (it == value.end() || !it->is_number()) return std::nullopt;
            n[i] = it->get<double>();
        }
    } else if (value.is_array() && value.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!value[i].is_number()) return std::nullopt;
            n[i] = value[i].get<double>();
        }
    } else {
        return std::nullopt;
    }
    return Rect{n[0], n[1], n[2], n[3]};
}

// Entries that aren't strings are skipped, so the result can be shorter than the input: ["/a", 1,
// "/b"] gives two paths. Anything but an array gives an empty list.
std::vector<fs::path> paths_from_json(const Json& value) {
    std::vector<fs::path> out;
    if (!value.is_array()) return out;
    for (const auto& item : value)
        if (item.is_string()) out.emplace_back(item.get<std::string>());
    return out;
}

// Fails on bad UTF-8 instead of putting in replacement marks: a path with changed bytes would name
// another file, and whoever read the answer couldn't tell.
Result<Json> utf8_text_to_json(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return fail(std::string(k_bad_utf8_path));
    return Json(std::string(bytes));
}

// No folder is a valid answer and becomes null; an error comes back only for a path that is there
// but can't be written as UTF-8.
Result<Json> folder_json(const std::optional<fs::path>& path) {
    if (!path) return Json(nullptr);
    return utf8_text_to_json(path->native());
}

// All or nothing: the first path that isn't UTF-8 ends the loop with its error, and the paths
// already gathered are dropped. An empty list gives [].
Result<Json> paths_to_json(const std::vector<fs::path>& paths) {
    Json out = Json::array();
    for (const auto& p : paths) {
        auto text = utf8_text_to_json(p.native());
        if (!text) return text;
        out.push_back(std::move(*text));
    }
    return out;
}

// No lists at all gives null, while lists that are there but empty keep their place: an empty list
// followed by one holding /a gives [[], ["/a"]]. One bad path in an inner list fails the whole
// answer.
Result<Json> file_lists_to_json(const std::optional<std::vector<std::vector<fs::path>>>& lists) {
    if (!lists) return Json(nullptr);
    Json out = Json::array();
    for (const auto& list : *lists) {
        auto paths = paths_to_json(list);
        if (!paths) return paths;
        out.push_back(std::move(*paths));
    }
    return out;
}

// The items are already JSON and are copied unchanged, so a null that menu_item_json made for a
// separator stays in its position.
Json json_lists_to_json(const std::optional<std::vector<std::vector<Json>>>& lists) {
    if (!lists) return nullptr;
    Json out = Json::array();
    for (const auto& list : *lists) {
        Json inner = Json::array();
        for (const auto& item : list) inner.push_back(item);
        out.push_back(std::move(inner));
    }
    return out;
}

// Each pair becomes a two-element array rather than an object member, which keeps the order and
// any repeated first part: ("a","1") and ("a","2") give [["a","1"],["a","2"]].
Json pairs_to_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Json out = Json::array();
    for (const auto& [a, b] : pairs) out.push_back(Json::array({valid_utf8_text(a), valid_utf8_text(b)}));
    return out;
}

Json bools_to_json(const std::vector<bool>& flags) {
    Json out = Json::array();
    // A vector<bool> hands out proxy objects, not bools; naming the type here turns each into a
    // real bool before it becomes JSON.
    for (bool f : flags) out.push_back(f);
    return out;
}

Json pixel_json(const std::optional<std::array<int, 3>>& colour) {
    if (!colour) return nullptr;
    return Json::array({(*colour)[0], (*colour)[1], (*colour)[2]});
}

// The answer is read by position: the flag, the current bounds, the normal bounds. A missing rect
// is null in its slot, so the later slot doesn't move.
Json maximize_state_json(bool maximized, const std::optional<Rect>& bounds, const std::optional<Rect>& normal_bounds) {
    return Json::array({maximized, rect_to_json(bounds), rect_to_json(normal_bounds)});
}

// A separator is a bare null and its other fields are ignored. For a real item, a missing sublabel
// or key is written as null rather than left out, so the five members are there in each case.
Json menu_item_json(const MenuItem& item) {
    if (item.separator) return nullptr;
    auto optional_text = [](const std::optional<std::string>& t) { return t ? Json(valid_utf8_text(*t)) : Json(nullptr); };
    return Json{{"id", valid_utf8_text(item.id)},
                {"label", valid_utf8_text(item.label)},
                {"sublabel", optional_text(item.sublabel)},
                {"enabled", item.enabled},
                {"key", optional_text(item.key)}};
}

// Stays as nested vectors rather than one Json, which is the inner shape json_lists_to_json takes;
// the order of menus and of their lines is kept.
std::vector<std::vector<Json>> menus_answer(const FakeHost& fake) {
    std::vector<std::vector<Json>> out;
    for (const auto& menu : fake.recorded_menus()) {
        std::vector<Json> lines;
        lines.reserve(menu.size());
        for (const auto& item : menu) lines.push_back(menu_item_json(item));
        out.push_back(std::move(lines));
    }
    return out;
}

Json file_windows_answer(const FakeHost& fake) {
    Json out = Json::array();
    for (const auto& w : fake.recorded_file_windows()) {
        Json kinds = Json::array();
        for (const auto& kind : w.options.kinds) {
            Json endings = Json::array();
            for (const auto& e : kind.endings) endings.push_back(valid_utf8_text(e));
            kinds.push_back(Json{{"name", valid_utf8_text(kind.name)}, {"endings", std::move(endings)}});
        }
        // A start folder that isn't UTF-8 is shown with replacement marks
        // rather than failing the whole list.
        Json start = w.options.start ? Json(valid_utf8_text(w.options.start->native())) : Json(nullptr);
        // Null means the options named no button text, which differs from a button text given as
        // "".
        Json button = w.options.button ? Json(valid_utf8_text(*w.options.button)) : Json(nullptr);
        out.push_back(Json{{"window", valid_utf8_text(w.window)},
                           {"title", valid_utf8_text(w.options.title)},
                           {"start", std::move(start)},
                           {"button", std::move(button)},
                           {"kinds", std::move(kinds)}});
    }
    return out;
}

// Paper is width then height, and margins run top, right, bottom, left, the same orders
// pdf_options_from_json reads from its arrays. A size that isn't finite shows as null.
Json printed_answer(const FakeHost& fake) {
    Json out = Json::array();
    for (const auto& p : fake.recorded_prints()) {
        const auto& o = p.options;
        out.push_back(Json{{"window", valid_utf8_text(p.window)},
                           {"paper", Json::array({number_json(o.paper_width), number_json(o.paper_height)})},
                           {"landscape", o.landscape},
                           {"margins", Json::array({number_json(o.margin_top), number_json(o.margin_right),
                                                    number_json(o.margin_bottom), number_json(o.margin_left)})},
                           {"background", o.background}});
    }
    return out;
}

// The escape member isn't part of the recorded question: question_fallback works it out from the
// question each time the answer is built.
Json questions_answer(const FakeHost& fake) {
    Json out = Json::array();
    for (const auto& q : fake.recorded_questions()) {
        Json buttons = Json::array();
        for (const auto& b : q.buttons) buttons.push_back(valid_utf8_text(b));
        out.push_back(Json{{"message", valid_utf8_text(q.message)},
                           {"detail", valid_utf8_text(q.detail)},
                           {"buttons", std::move(buttons)},
                           {"escape", question_fallback(q)}});
    }
    return out;
}

// With no visibility recorded, asked is null, so that case can be told from a recorded false.
Json dock_answer(const FakeHost& fake) {
    const auto asked = fake.last_dock_visible();
    return Json{{"asked", asked ? Json(*asked) : Json(nullptr)}, {"bounces", bools_to_json(fake.recorded_attention())}};
}

// Unlike dock_answer, a missing value is folded into false here: with nothing recorded, now reads
// the same as when staying awake was turned off.
Json awake_answer(const FakeHost& fake) {
    const auto now = fake.last_keep_awake();
    return Json{{"now", now.value_or(false)}, {"changes", bools_to_json(fake.recorded_keep_awake())}};
}

// The reader tells the kinds apart by which members are present: secret marks sensitive text, html
// comes along with its plain text, and a picture gives only the size of its data. Only the files
// case can fail, through paths_to_json.
Result<Json> clipboard_json(const FakeClipboard& clipboard) {
    using Kind = FakeClipboard::Kind;
    switch (clipboard.kind) {
        case Kind::empty:
            return Json(nullptr);
        case Kind::text:
            return Json{{"text", valid_utf8_text(clipboard.text)}};
        case Kind::picture:
            return Json{{"png", clipboard.png.size()}};
        case Kind::files: {
            auto files = paths_to_json(clipboard.files);
            if (!files) return files;
            return Json{{"files", std::move(*files)}};
        }
        case Kind::sensitive_text:
            return Json{{"text", valid_utf8_text(clipboard.text)}, {"secret", true}};
        case Kind::html:
            return Json{{"text", valid_utf8_text(clipboard.text)}, {"html", valid_utf8_text(clipboard.html)}};
    }
    // Each case above returns, so this is reached only if kind holds a value outside them.
    return Json(nullptr);
}

// The seat is taken by value so that it lives in the coroutine's frame across every suspension.
// seat.host must be set. The windows are asked one after another, so the entries are not a
// snapshot of a single moment.
Task<Json> windows_answer(SelftestSeat seat) {
    Json out = Json::object();
    for (const auto& label : seat.host->window_labels()) {
        Json entry = Json::object();
        // A window that closed meanwhile keeps only the members below.
        std::optional<Json> style;
        // The style question is optional, and without it an entry simply lacks those members. Here
        // and below each task is a named local before its co_await, for the GCC 12 reason given at
        // evaluate_into.
        if (seat.window_style_flags) {
            auto asked_style = seat.window_style_flags(label);
            style = co_await std::move(asked_style);
        }
        // Style members go in first, so the fixed ones written afterwards win if a name clashes: a
        // style member called "id" is replaced by the window handle.
        if (style && style->is_object())
            for (const auto& [key, value] : style->items()) entry[key] = value;
        auto asked_handle = seat.host->native_window_handle(label);
        const auto handle = co_await std::move(asked_handle);
        entry["id"] = handle ? Json(*handle) : Json(nullptr);
        entry["ignoreMouse"] = seat.ignores_mouse ? seat.ignores_mouse(label) : false;
        auto asked_visible = seat.host->is_window_visible(label);
        entry["visible"] = co_await std::move(asked_visible);
        auto asked_bounds = seat.host->window_bounds(label);
        entry["bounds"] = rect_to_json(co_await std::move(asked_bounds));
        out[valid_utf8_text(label)] = std::move(entry);
    }
    co_return out;
}

// Starts from US Letter with half-inch margins and a background, sizes in inches, and replaces a
// value only when its member has a usable type. Unusable input is never an error: a non-object
// gives the defaults, and a paper name other than "a4" keeps Letter.
PdfOptions pdf_options_from_json(const Json& value) {
    PdfOptions o;
    o.paper_width = 8.5;
    o.paper_height = 11;
    o.margin_top = o.margin_right = o.margin_bottom = o.margin_left = 0.5;
    o.landscape = false;
    o.background = true;
    if (!value.is_object()) return o;

    if (const auto it = value.find("paper"); it != value.end()) {
        if (it->is_string() && it->get<std::string>() == "a4") {
            o.paper_width = 8.27;
            o.paper_height = 11.69;
        } else if (it->is_array() && it->size() == 2) {
            // Each side falls back by itself: [null, 14] gives 8.5 by 14.
            o.paper_width = (*it)[0].is_number() ? (*it)[0].get<double>() : 8.5;
            o.paper_height = (*it)[1].is_number() ? (*it)[1].get<double>() : 11;
        }
    }
    if (const auto it = value.find("margins"); it != value.end()) {
        if (it->is_number()) {
            o.margin_top = o.margin_right = o.margin_bottom = o.margin_left = it->get<double>();
        } else if (it->is_array() && it->size() == 4) {
            // The array order is top, right, bottom, left. An entry that isn't a number gets the
            // default for that side alone, so [1, null, 1, 0] gives 1, 0.5, 1, 0.
            double* sides[] = {&o.margin_top, &o.margin_right, &o.margin_bottom, &o.margin_left};
            for (std::size_t i = 0; i < 4; ++i) *sides[i] = (*it)[i].is_number() ? (*it)[i].get<double>() : 0.5;
        }
    }
    // An empty object still creates a footer, with three empty texts; a missing member or another
    // type leaves o.footer as it was. The footer is const because copies of the options share the
    // one object.
    if (const auto it = value.find("footer"); it != value.end() && it->is_object()) {
        PageFooter footer;
        footer.left = text_member(*it, "left");
        footer.center = text_member(*it, "center");
        footer.right = text_member(*it, "right");
        o.footer = std::make_shared<const PageFooter>(std::move(footer));
    }
    // Only real JSON booleans count here: 1 or "true" keeps the default.
    if (const auto it = value.find("landscape"); it != value.end() && it->is_boolean()) o.landscape = it->get<bool>();
    if (const auto it = value.find("background"); it != value.end() && it->is_boolean())
        o.background = it->get<bool>();
    return o;
}

FileDialogOptions file_dialog_options_from_json(const Json& value) {
    FileDialogOptions o;
    if (!value.is_object()) return o;
    o.title = text_member(value, "title");
    if (auto start = optional_text_member(value, "start")) o.start = fs::path(*start);
    o.button = optional_text_member(value, "button");
    if (const auto it = value.find("kinds"); it != value.end() && it->is_array()) {
        for (const auto& item : *it) {
            FileFilter kind;
            if (item.is_object()) {
                kind.name = text_member_json(item, "name").get<std::string>();
                if (const auto e = item.find("endings"); e != item.end() && e->is_array())
                    for (const auto& ending : *e)
                        if (ending.is_string()) kind.endings.push_back(ending.get<std::string>());
            }
            // Pushed even when the item wasn't an object, so the filters keep the positions of the
            // JSON array: [5, {"name":"PDF","endings":["pdf", 7]}] gives an empty filter, then PDF
            // with the one ending "pdf".
            o.kinds.push_back(std::move(kind));
        }
    }
    return o;
}

// Estimates the page count by searching the raw bytes in two ways and taking the larger result.
// Nothing is parsed or decompressed, so objects inside compressed streams aren't seen. Three
// "/Type /Page" objects under a "/Type /Pages" node with "/Count 3" give 3; bytes with neither
// mark give 0.
std::uint64_t count_pdf_pages(std::string_view pdf) {
    auto count_marker = [&](std::string_view marker) {
        std::uint64_t n = 0;
        for (std::size_t at = pdf.find(marker); at != std::string_view::npos; at = pdf.find(marker, at + 1)) {
            const std::size_t next = at + marker.size();
            // A following 's' means "/Pages", a tree node and not a page. A marker at the very end
            // of the data isn't counted, as there is no next byte to tell the two apart.
            if (next < pdf.size() && pdf[next] != 's') ++n;
        }
        return n;
    };
    // The two spellings differ by the space, so no place in the file matches both and the sum
    // counts nothing twice.
    const std::uint64_t pages = count_marker("/Type /Page") + count_marker("/Type/Page");

    // Page tree nodes can be nested, each with the count of the pages below it, so the largest
    // number is the one nearest the root's total.
    std::uint64_t largest = 0;
    constexpr std::string_view k_count = "/Count";
    for (std::size_t at = pdf.find(k_count); at != std::string_view::npos; at = pdf.find(k_count, at + 1)) {
        std::size_t i = at + k_count.size();
        while (i < pdf.size() && pdf[i] == ' ') ++i;
        std::size_t end = i;
        while (end < pdf.size() && pdf[end] >= '0' && pdf[end] <= '9') ++end;
        // No digits follow, as in "/Count -3" or a longer name such as "/Counter", so there is no
        // number to use.
        if (end == i) continue;
        std::uint64_t n = 0;
        const auto r = std::from_chars(pdf.data() + i, pdf.data() + end, n);
        // A number too big for 64 bits makes from_chars report an error, and it is left out rather
        // than wrapped to a wrong count.
        if (r.ec == std::errc() && r.ptr == pdf.data() + end) largest = std::max(largest, n);
    }
    return std::max(pages, largest);
}

// Picks the lines that end by showing a text and cuts off the positioning before it: "1 0 0 1 36
// 20 Tm (Page 1) Tj" gives "(Page 1) Tj". A matching line without " Tm " is kept whole.
std::vector<std::string> text_show_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // After a closing newline start equals text.size(); that last turn sees an empty line, which
    // can't match, and leaves through the break.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Without this, a line ended by "\r\n" would fail the ends_with test below. Only a line
        // that had a newline loses its "\r".
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.ends_with(") Tj")) {
            constexpr std::string_view k_tm = " Tm ";
            if (const auto at = line.rfind(k_tm); at != std::string_view::npos) line.remove_prefix(at + k_tm.size());
            // This copies the characters out of the view, so the result doesn't depend on the
            // caller's text staying alive.
            out.emplace_back(line);
        }
        if (last) break;
        start = end + 1;
    }
    return out;
}

// Sizes and counts come from the raw bytes, while head and stamped go through valid_utf8_text
// first, because PDF data can hold bytes that JSON text can't. The shown texts are joined with
// single spaces, as in "(a) Tj (b) Tj".
Json make_pdf_json(std::string_view pdf) {
    std::string stamped;
    for (const auto& line : text_show_lines(valid_utf8_text(pdf))) {
        if (!stamped.empty()) stamped += ' ';
        stamped += line;
    }
    return Json{{"bytes", pdf.size()},
                {"head", valid_utf8_text(pdf.substr(0, std::min<std::size_t>(5, pdf.size())))},
                {"pages", count_pdf_pages(pdf)},
                {"shows", count_pdf_words(pdf)},
                {"stamped", std::move(stamped)}};
}

}  // namespace qf::app
