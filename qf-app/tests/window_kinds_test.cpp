// Window kinds, where new windows go, page addresses, and the screen
// arithmetic between pixels and points.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run_task.hpp"
#include "qf/app/window_kinds.hpp"

namespace qf::app {
namespace {

// The short form plus two changes: no button point, and a colour background with both colours
// white. The result differs from the default kind in page, title and sizes too, so a test can tell
// which of the two it was given.
WindowKind print_kind() {
    WindowKind k = window_kind("print.html", "Print", 816, 1056, 400, 400);
    k.button_point.reset();
    k.background = {WindowBackground::Type::colours, 0xFFFFFF, 0xFFFFFF};
    return k;
}

TEST(WindowKinds, DefaultsAndTheShortForm) {
    const WindowKind d = default_window_kind("Partwise");
    EXPECT_EQ(d.window_title, "Partwise");
    EXPECT_EQ(d.page, "index.html");
    EXPECT_EQ(d.window_size, (Size{1240, 800}));
    ASSERT_TRUE(d.smallest_size);
    EXPECT_EQ(*d.smallest_size, (Size{680, 560}));
    ASSERT_TRUE(d.button_point);
    EXPECT_EQ(*d.button_point, (Point{18, 14}));
    EXPECT_EQ(d.bar_height, 40);
    EXPECT_TRUE(d.keys);
    // The flags are joined with "or", so one that starts out true is enough to fail the line.
    EXPECT_FALSE(d.panel || d.everywhere || d.content_protected || d.ignore_mouse || d.always_on_top);
    EXPECT_EQ(d.background.type, WindowBackground::Type::none);

    // Only page, title, size and smallest size change.
    const WindowKind p = window_kind("print.html", "Print", 816, 1056, 400, 400);
    WindowKind expected = default_window_kind("Print");
    expected.page = "print.html";
    expected.window_size = {816, 1056};
    expected.smallest_size = Size{400, 400};
    // Comparing whole kinds, not just the four changed members, also catches a short form that
    // alters something else the equality looks at.
    EXPECT_EQ(p, expected);
}

TEST(WindowKinds, MainComesFirstAndLaterDeclarationsReplaceInPlace) {
    WindowKind main = default_window_kind("Partwise");
    main.bar_height = 52;
    WindowKind first_print = print_kind();
    WindowKind second_print = print_kind();
    second_print.window_title = "Print again";

    // "main" is declared second and "print" twice. The result has two entries, not three: "main"
    // moves to index 0, and the second "print" takes the place of the first instead of being
    // appended.
    const WindowKinds kinds =
        build_window_kinds("Partwise", {{"print", first_print}, {"main", main}, {"print", second_print}});
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].first, "main");
    EXPECT_EQ(kinds[0].second.bar_height, 52);
    EXPECT_EQ(kinds[1].first, "print");
    EXPECT_EQ(kinds[1].second.window_title, "Print again");

    // No declarations still give "main".
    const WindowKinds none = build_window_kinds("Partwise", {});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].second, default_window_kind("Partwise"));
}

TEST(WindowKinds, KindByLabel) {
    const WindowKinds kinds = build_window_kinds("Partwise", {{"print", print_kind()}});
    struct Case {
        const char* label;
        const char* kind;  // null: no kind
    };
    // A label belongs to a kind when it is the kind's name, or that name followed by a hyphen and
    // more. So "print-12-b" is a "print", while "printer" has no hyphen after the name and finds
    // nothing. Case counts, and an empty label or one with nothing before its hyphen has no kind.
    const Case cases[] = {
        {"main", "main"},       {"print-1", "print"}, {"print-12-b", "print"}, {"printer", nullptr},
        {"print", "print"},     {"-print", nullptr},  {"", nullptr},           {"Main", nullptr},
        {"main-extra", "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = find_window_kind(kinds, c.label);
        if (!c.kind) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        // The page tells the two kinds apart: the undeclared "main" keeps index.html from the
        // defaults.
        EXPECT_EQ(found->page, std::string(c.kind) == "print" ? "print.html" : "index.html");
    }
}

DisplayInfo display(Rect bounds, Rect work, double scale, bool primary, std::string id = "1") {
    DisplayInfo d;
    d.id = std::move(id);
    // Built from d.id, because the parameter id has already been moved from.
    d.name = "Display " + d.id;
    d.bounds = bounds;
    d.work_area = work;
    d.scale = scale;
    d.primary = primary;
    return d;
}

TEST(WindowPlacement, CentredOnThePrimaryWorkAreaAndNoLargerThanIt) {
    struct Case {
        const char* what;
        Size size;
        Rect work;
        Rect want;
    };
    // Each side is first cut to the work area, then half of what is left over is added to the work
    // area's origin. For the second case that is (1920 - 1240) / 2 = 340 and (1040 - 800) / 2 =
    // 120. Rounding comes after the sum: with the negative origin, -1001 + 50.5 = -950.5 becomes
    // -951, whereas rounding 50.5 to 51 first would give -950.
    const Case cases[] = {
        {"shrinks to a short work area", {1240, 800}, {0, 0, 1280, 680}, {20, 0, 1240, 680}},
        {"fits with room around", {1240, 800}, {0, 0, 1920, 1040}, {340, 120, 1240, 800}},
        {"work area off the origin", {816, 1056}, {100, 40, 1000, 1000}, {192, 40, 816, 1000}},
        {"halves round away from zero", {101, 101}, {0, 0, 200, 200}, {50, 50, 101, 101}},
        {"negative origin", {100, 100}, {-1001, -501, 201, 201}, {-951, -451, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bounds are a tiny 10 by 10 and unlike every work area in the table, so placing by
        // bounds instead of work area would fail each case.
        const auto got = centred_bounds(c.size, {display({0, 0, 10, 10}, c.work, 1, true)});
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
    }
}

TEST(WindowPlacement, TheFirstPrimaryDisplayCountsAndNoneLeavesItToTheShell) {
    const DisplayInfo side = display({0, 0, 800, 600}, {0, 0, 800, 600}, 1, false);
    const DisplayInfo primary = display({800, 0, 1000, 1000}, {800, 0, 1000, 1000}, 1, true);
    // The side display comes first in the list but isn't primary, so taking the front entry would
    // be wrong. On the primary one x is 800 + (1000 - 500) / 2 = 1050 and y is 250.
    const auto got = centred_bounds({500, 500}, {side, primary});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Rect{1050, 250, 500, 500}));
    // A display that isn't primary is no substitute: the answer is none, just as for an empty
    // list.
    EXPECT_FALSE(centred_bounds({500, 500}, {side}));
    EXPECT_FALSE(centred_bounds({500, 500}, {}));
}

TEST(PageAddress, QueryPairsAreFormEncodedInOrder) {
    const std::string origin = "partwise://localhost";
    // Without pairs there is no trailing question mark.
    EXPECT_EQ(page_address(origin, "index.html", {}), "partwise://localhost/index.html");
    EXPECT_EQ(page_address(origin, "print.html", {{"label", "print-1"}}),
              "partwise://localhost/print.html?label=print-1");
    // Pairs keep the order they were given in; sorting by name would put a before b.
    EXPECT_EQ(page_address(origin, "print.html", {{"b", "2"}, {"a", "1"}}),
              "partwise://localhost/print.html?b=2&a=1");
    // Hostile values can't add pairs or leave the query.
    EXPECT_EQ(form_encode({{"name", "a b&c=d#e/f?"}}), "name=a+b%26c%3Dd%23e%2Ff%3F");
    // The four marks * - . _ pass unchanged. Text is encoded byte by byte, so the two UTF-8 bytes
    // of one accented letter give two codes. A real plus must become %2B, or it would be read back
    // as a space.
    EXPECT_EQ(form_encode({{"k*-._", "\xC3\xA9+%"}}), "k*-._=%C3%A9%2B%25");
    // An empty name and value still make a pair, so the equals sign remains.
    EXPECT_EQ(form_encode({{"", ""}}), "=");
}

TEST(Navigation, OnlyTheAppsOriginAndAboutBlank) {
    const std::string origin = "partwise://localhost";
    struct Case {
        const char* url;
        bool allowed;
    };
    // Beginning with the origin isn't enough: after it the address must end or go on with a slash,
    // a question mark or a hash. A further dot, a port or one more letter makes it another host or
    // origin. about:blank is matched exactly, so even a fragment behind it is refused.
    const Case cases[] = {
        {"about:blank", true},
        {"partwise://localhost", true},
        {"partwise://localhost/", true},
        {"partwise://localhost/print.html?label=print-1", true},
        {"partwise://localhost?x", true},
        {"partwise://localhost#top", true},
        {"partwise://localhost.evil.example/", false},
        {"partwise://localhost:8080/", false},
        {"partwise://localhostx/", false},
        {"partwise://localhos", false},
        {"http://localhost/", false},
        {"https://example.com/partwise://localhost", false},
        {"about:blank#x", false},
        {"about:srcdoc", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_allowed_navigation(c.url, origin), c.allowed);
    }
    // Every text begins with the empty text, so an empty origin needs its own refusal or it would
    // match everything.
    EXPECT_FALSE(is_on_origin("anything", ""));
}

TEST(Displays, FromMonitorPixels) {
    // Each entry is a name, the bounds, the work area and the scale. Rectangles are x, y, width
    // and height in pixels, so the second monitor starts at 1920, where the first one ends.
    const std::vector<MonitorPixels> monitors = {
        {"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
        {"\\\\.\\DISPLAY2", {1920, 0, 2560, 1440}, {1920, 40, 2560, 1360}, 1.5},
        {"Virtual", {-800, 0, 800, 600}, {-800, 0, 800, 600}, 1.0},
        {"", {0, 1080, 1000, 1000}, {0, 1080, 1000, 1000}, 1.0},
        {"DP-10", {5000, 0, 100, 100}, {5000, 0, 100, 100}, 1.0},
    };
    // The pair marks the primary monitor: (0, 0) is the top left corner of the first. Without a
    // pair no display is primary, as the loop at the end checks.
    const auto list = displays_from_monitors(monitors, std::pair{0, 0});
    ASSERT_EQ(list.size(), 5u);

    EXPECT_EQ(list[0].id, "1");
    EXPECT_EQ(list[0].name, "Display 1");
    EXPECT_EQ(list[0].bounds, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(list[0].work_area, (Rect{0, 0, 1920, 1040}));
    EXPECT_TRUE(list[0].primary);

    EXPECT_EQ(list[1].id, "2");
    EXPECT_EQ(list[1].name, "Display 2");
    // The origin keeps its pixel value and only the size is divided by the scale. Bounds are
    // rounded to whole points: 2560 / 1.5 = 1706.67 becomes 1707, and 1440 / 1.5 is 960.
    EXPECT_EQ(list[1].bounds, (Rect{1920, 0, 1707, 960}));
    EXPECT_DOUBLE_EQ(list[1].work_area.x, 1920);
    // The work area isn't rounded. Its distance from the display's origin is divided by the scale,
    // here 40 / 1.5, about 26.67.
    EXPECT_DOUBLE_EQ(list[1].work_area.y, 40 / 1.5);
    EXPECT_DOUBLE_EQ(list[1].work_area.width, 2560 / 1.5);
    EXPECT_DOUBLE_EQ(list[1].work_area.height, 1360 / 1.5);
    EXPECT_DOUBLE_EQ(list[1].scale, 1.5);
    EXPECT_FALSE(list[1].primary);

    // No digits, or no name: the position in the list.
    EXPECT_EQ(list[2].id, "3");
    EXPECT_EQ(list[3].id, "4");
    // The digits are taken together as 10, neither the last digit alone nor the position, which
    // would be 5.
    EXPECT_EQ(list[4].id, "10");

    for (const auto& d : displays_from_monitors(monitors, std::nullopt)) EXPECT_FALSE(d.primary);
}

// Ids are distinct and the same for the same screens, also where output
// names share their digits.
TEST(DisplaysFromMonitors, IdsNeverCollide) {
    // Lays out one 100 pixel square per name, side by side, so the monitors differ only in name
    // and place, and returns their ids in list order.
    auto ids_of = [](std::vector<std::string> names) {
        std::vector<MonitorPixels> monitors;
        std::int32_t x = 0;
        for (auto& name : names) {
            monitors.push_back({name, {x, 0, 100, 100}, {x, 0, 100, 100}, 1.0});
            x += 100;
        }
        std::vector<std::string> ids;
        for (const auto& d : displays_from_monitors(monitors, std::nullopt)) ids.push_back(d.id);
        return ids;
    };
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> ids;
    };
    // An id is the name's digits, or the position when there are none. Where two ids meet, the
    // full name is used instead, and equal names get a number added. An empty name has nothing to
    // fall back on, so in the fourth case the first monitor keeps "1" and "DP-1" gives way.
    const Case cases[] = {
        {"digits that differ stay digits", {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"}, {"1", "2"}},
        {"outputs sharing their digits go by name", {"DP-1", "HDMI-1", "eDP-1"}, {"DP-1", "HDMI-1", "eDP-1"}},
        {"only the colliding ones change", {"DP-1", "DP-2", "HDMI-1"}, {"DP-1", "2", "HDMI-1"}},
        {"a position id meeting a digit id", {"", "DP-1"}, {"1", "DP-1"}},
        {"the same name twice", {"DP-1", "DP-1"}, {"DP-1-1", "DP-1-2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids_of(c.names), c.ids) << c.what;
}

std::vector<DisplayInfo> two_displays() {
    return displays_from_monitors({{"DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                   {"DISPLAY2", {1920, 0, 2560, 1440}, {1920, 40, 2560, 1360}, 1.5}},
                                  std::pair{0, 0});
}

TEST(Displays, PixelsToPointsAndBack) {
    const auto list = two_displays();
    // This pixel is 300 to the right of the second display's origin, so x is 1920 + 300 / 1.5 =
    // 2120 and y is 300 / 1.5 = 200. The way back multiplies the same distances by 1.5, which also
    // turns a size of 100 into 150.
    const auto p = display_at_pixel(list, 2220, 300);
    EXPECT_DOUBLE_EQ(p.point.x, 2120);
    EXPECT_DOUBLE_EQ(p.point.y, 200);
    EXPECT_DOUBLE_EQ(p.scale, 1.5);
    EXPECT_EQ(rect_to_pixels(list, {2120, 200, 100, 100}), (PixelRect{2220, 300, 150, 150}));

    // Inside the first display points are pixels.
    const auto q = display_at_pixel(list, 100, 50);
    EXPECT_EQ(q.point, (Point{100, 50}));
    EXPECT_EQ(q.scale, 1);

    // In the gap below the second display: its origin and scale.
    const auto gap = display_at_pixel(list, 3000, 2000);
    EXPECT_DOUBLE_EQ(gap.scale, 1.5);
    EXPECT_DOUBLE_EQ(gap.point.x, 1920 + (3000 - 1920) / 1.5);
    EXPECT_DOUBLE_EQ(gap.point.y, 2000 / 1.5);

    // With no display, pixels at scale 1.
    const auto none = display_at_pixel({}, -5, 7);
    EXPECT_EQ(none.point, (Point{-5, 7}));
    EXPECT_EQ(none.scale, 1);
}

TEST(Displays, RectToPixelsRoundsAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round away from zero on both sides: 0.5 gives 1 and -0.5 gives -1.
    EXPECT_EQ(rect_to_pixels({}, {0.5, -0.5, 1.49, 2.5}), (PixelRect{1, -1, 1, 3}));
    // Converting a double that doesn't fit into a 32-bit integer is undefined in C++, so values
    // are held to the integer's limits first and a NaN becomes 0.
    EXPECT_EQ(rect_to_pixels({}, {1e12, -1e12, nan, 5}),
              (PixelRect{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0, 5}));
}

TEST(Displays, HostLookups) {
    const auto list = two_displays();
    // Equal overlap: the later display; equal distance: the earlier one.
    const auto split = displays_math::for_rect(list, {1820, 0, 200, 100});
    ASSERT_TRUE(split);
    EXPECT_EQ(split->id, "2");
    // 150 is 50 away from the right edge of "a" and from the left edge of "b". Both work areas are
    // empty, so only the bounds can decide.
    const auto between = displays_math::near_point(
        {display({0, 0, 100, 100}, {}, 1, false, "a"), display({200, 0, 100, 100}, {}, 1, false, "b")}, 150, 50);
    ASSERT_TRUE(between);
    EXPECT_EQ(between->id, "a");

    // Overlapping nothing: nearest to the centre.
    const auto far = displays_math::for_rect(list, {4000, 100, 10, 10});
    ASSERT_TRUE(far);
    EXPECT_EQ(far->id, "2");

    // Unknown id: the primary display; no primary: the first.
    const auto unknown = displays_math::by_id(list, "7");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->id, "1");
    auto no_primary = list;
    for (auto& d : no_primary) d.primary = false;
    // Renamed so that the answer can only come from the place in the list, not from an id of "1".
    no_primary[0].id = "x";
    EXPECT_EQ(displays_math::by_id(no_primary, "nope")->id, "x");
    EXPECT_EQ(displays_math::by_id(list, "2")->id, "2");

    EXPECT_FALSE(displays_math::primary_of({}));
    EXPECT_FALSE(displays_math::for_rect({}, {0, 0, 1, 1}));
    EXPECT_FALSE(displays_math::near_point({}, 0, 0));
}

TEST(Displays, HostDefaultsBeforeAnyDisplayIsKnown) {
    // Overrides nothing, so the answers come from the base class. That this compiles also shows
    // that a host may leave every one of its functions out.
    struct Empty : Host {};
    Empty host;
    EXPECT_TRUE(qf::testing::run_task(host.displays()).empty());
    EXPECT_EQ(qf::testing::run_task(host.cursor_position()), (Point{0, 0}));
    EXPECT_FALSE(qf::testing::run_task(host.primary_display()));
    EXPECT_FALSE(qf::testing::run_task(host.display_by_id("1")));
    EXPECT_FALSE(qf::testing::run_task(host.display_for_rect({0, 0, 10, 10})));
    EXPECT_FALSE(qf::testing::run_task(host.display_near_point(0, 0)));
}

TEST(Questions, FallbackButton) {
    struct Case {
        std::size_t buttons;
        std::optional<std::size_t> escape;
        std::size_t want;
    };
    // The escape index wins when it names an existing button; otherwise the last button is taken,
    // so 9 of 3 gives 2. With no buttons the answer is 0 whatever escape says, since one less than
    // zero would wrap round in an unsigned count.
    const Case cases[] = {{3, std::nullopt, 2}, {3, 0, 0}, {3, 1, 1}, {3, 9, 2}, {0, std::nullopt, 0}, {0, 4, 0}};
    for (const auto& c : cases) {
        Question q;
        q.buttons.assign(c.buttons, "b");
        q.escape = c.escape;
        EXPECT_EQ(question_fallback(q), c.want) << c.buttons << " buttons";
    }
}

}  // namespace
}  // namespace qf::app
