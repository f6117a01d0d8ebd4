// The tray icon's pure parts (the words of its clicks, where its menu opens,
// its rectangle in points, its tooltip and its picture) and its event
// callback, without a display.

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "qf/app/tray.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/log.hpp"
#include "qf/runtime.hpp"
#include "qf/testing.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;

// A word needs both flags true and a left or right button. The first two rows meet all of that,
// and each row after them breaks one condition: the last flag, the button, then the first flag.
TEST(TrayEvents, OnlyALeftOrRightButtonLetGoHasAWord) {
    struct Case {
        TrayEvent event;
        std::optional<std::string> word;
    };
    const std::vector<Case> cases = {
        {{true, TrayButton::left, true}, "click"},
        {{true, TrayButton::right, true}, "menu"},
        {{true, TrayButton::left, false}, std::nullopt},
        {{true, TrayButton::right, false}, std::nullopt},
        {{true, TrayButton::middle, true}, std::nullopt},
        {{true, TrayButton::other, true}, std::nullopt},
        {{false, TrayButton::left, true}, std::nullopt},
    };
    // The rows have no label, so a failure names its row by index.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(tray_event_word(cases[i].event), cases[i].word) << i;
}

TEST(TrayMenuPoint, FourPointsUnderTheIconsLowerLeftCorner) {
    // The lower edge is 1040 + 24 = 1064, and the gap of 4 gives 1068. The x is the icon's own
    // left edge.
    EXPECT_EQ(tray_menu_point(Rect{1800, 1040, 24, 24}), (Point{1800, 1068}));
    // A negative, fractional x has to pass through unrounded, as on a display left of the first
    // one; y is 0 + 33 + 4 = 37.
    EXPECT_EQ(tray_menu_point(Rect{-40.5, 0, 30, 33}), (Point{-40.5, 37}));
    EXPECT_EQ(tray_menu_point(std::nullopt), std::nullopt) << "no icon: at the pointer";
}

TEST(TrayRect, PixelsBecomePointsOnTheDisplayTheIconIsOn) {
    DisplayInfo left;
    left.bounds = {0, 0, 1920, 1080};
    left.scale = 1;
    DisplayInfo right;  // 2560 × 1440 pixels at twice the density
    // Bounds are in points, so this display is 1280 wide here but covers pixels 1920 to 4480.
    right.bounds = {1920, 0, 1280, 720};
    right.scale = 2;
    EXPECT_EQ(tray_rect_in_points({left, right}, PixelRect{1800, 1040, 24, 24}), (Rect{1800, 1040, 24, 24}));
    // Pixel 3920 lies past the display's right edge in points (3200), so the display has to be
    // found by its extent in pixels. Then the offset from its origin is divided by the scale: 2000
    // / 2 = 1000 across, 100 / 2 = 50 down, and 48 × 66 becomes 24 × 33.
    EXPECT_EQ(tray_rect_in_points({left, right}, PixelRect{1920 + 2000, 100, 48, 66}), (Rect{1920 + 1000, 50, 24, 33}));
    EXPECT_EQ(tray_rect_in_points({}, PixelRect{5, 6, 7, 8}), (Rect{5, 6, 7, 8})) << "no display: pixels as they are";
}

TEST(TrayTooltip, CutToTheTipFieldAtACharacter) {
    const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string e_acute = "\xC3\xA9";        // one unit, two bytes
    // Repeats a whole string, so `n` counts characters even when each takes several bytes.
    auto times = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string given;
        std::string shown;
    };
    // The limit is 127 UTF-16 units, not bytes. After 126 letters the smile would end at unit 128,
    // so it goes as a whole and no half pair stays; after 125 it ends at 127 and only the "b" is
    // dropped. 127 two-byte characters fit although they take 254 bytes. A byte that isn't UTF-8
    // turns into U+FFFD, which is three bytes long.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"short", "Partwise: 3 gadgets", "Partwise: 3 gadgets"},
        {"exactly what fits", times("a", 127), times("a", 127)},
        {"one unit too many", times("a", 128), times("a", 127)},
        {"a pair that would end past the field", times("a", 126) + smile, times("a", 126)},
        {"a pair that ends at the field's end", times("a", 125) + smile + "b", times("a", 125) + smile},
        {"two-byte characters count once", times(e_acute, 200), times(e_acute, 127)},
        {"broken UTF-8 is one character", "ok\xFF", "ok\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_tooltip_text(c.given), c.shown) << c.what;
}

// ---- The icon's picture ---------------------------------------------------------

void put_u32(std::string& out, std::uint32_t v) {
    // Most significant byte first, the order PNG uses for its numbers: 258 is written as 00 00 01
    // 02.
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

// Writes one PNG chunk. The length counts the data alone, while the checksum covers the type and
// the data but not the length. `type` must have at least four characters, since exactly four are
// read.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A PNG of `rows` (each row's samples, without the filter byte) of the given
// colour type and depth, with an optional palette.
std::string make_png(std::uint32_t width, std::uint32_t height, int depth, int colour,
                     const std::vector<std::string>& rows, const std::string& palette = {}) {
    std::string png = "\x89PNG\r\n\x1A\n";
    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += char(depth);
    header += char(colour);
    // Compression, filter and interlace methods, all zero. The count form is needed because a
    // literal of zero bytes would be taken as an empty string.
    header += std::string(3, '\0');
    put_chunk(png, "IHDR", header);
    // The palette has to stand before the image data, so it is written here and not after the
    // rows.
    if (!palette.empty()) put_chunk(png, "PLTE", palette);
    std::string raw;
    // The zero in front of each row is its filter type, "none", so the samples can stay as the
    // caller gave them.
    for (const auto& row : rows) raw += '\0' + row;
    // `compress` needs room for the worst case, and it overwrites `size` with the length really
    // used. Without the `resize` below, the chunk would carry unused bytes after the stream.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                       uLong(raw.size())),
              Z_OK);
    packed.resize(size);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    return png;
}

// Takes ints so that the tables can mix hex and decimal. Values must be 0 to 255, as the cast
// keeps only the low eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
}

TEST(TrayPicture, EveryKindOfPngArrivesAsPackedEightBitRgba) {
    struct Case {
        const char* what;
        std::string png;
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::uint8_t> rgba;
    };
    // Samples are given with an explicit length because some contain zero bytes, which would end a
    // plain literal early. Pictures without alpha come out with 255 there. The palette row holds
    // indices 1, 0, so the second entry, blue, comes first. For 16-bit samples the high byte is
    // kept: FF01 gives 255, where scaling by 257 and rounding would give 254.
    const std::vector<Case> cases = {
        {"8-bit RGBA as it is",
         make_png(1, 2, 8, 6, {std::string("\x10\x20\x30\x40", 4), std::string("\x50\x60\x70\x80", 4)}), 1, 2,
         bytes({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80})},
        // Three RGB pixels make a row of 9 bytes, which the decoder pads.
        {"RGB rows, padded when decoded",
         make_png(3, 2, 8, 2, {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9),
                               std::string("\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12", 9)}),
         3, 2,
         bytes({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255})},
        {"grey", make_png(2, 1, 8, 0, {std::string("\x00\xC8", 2)}), 2, 1, bytes({0, 0, 0, 255, 200, 200, 200, 255})},
        {"grey with alpha", make_png(1, 1, 8, 4, {std::string("\x64\x32", 2)}), 1, 1, bytes({100, 100, 100, 50})},
        {"palette", make_png(2, 1, 8, 3, {std::string("\x01\x00", 2)}, std::string("\xFF\x00\x00\x00\x00\xFF", 6)), 2,
         1, bytes({0, 0, 255, 255, 255, 0, 0, 255})},
        {"16-bit RGB", make_png(1, 1, 16, 2, {std::string("\xFF\x01\x80\x02\x00\x03", 6)}), 1, 1,
         bytes({255, 128, 0, 255})},
    };
    for (const auto& c : cases) {
        auto picture = tray_picture_from_png(c.png);
        // Stops here on a failure, since the lines below read through `picture`.
        ASSERT_TRUE(picture) << c.what << ": " << picture.error();
        EXPECT_EQ(picture->width, c.width) << c.what;
        EXPECT_EQ(picture->height, c.height) << c.what;
        EXPECT_EQ(picture->rgba, c.rgba) << c.what;
    }
    // Bytes with another signature and an empty string both have to come back as an error, not as
    // an empty picture.
    EXPECT_FALSE(tray_picture_from_png("GIF89a not a png"));
    EXPECT_FALSE(tray_picture_from_png(""));
}

TEST(TrayPicture, BytesThatArentAPngAreToldAboutBeforeTheHostIsAttached) {
    auto host = new_window_host(WindowHostConfig{.selftest = true});
    const std::string png = make_png(1, 1, 8, 6, {std::string("\x01\x02\x03\x04", 4)});
    host->set_tray_icon(png, false);
    // No attach call has been made, so the check of the bytes can't wait for a real icon to be
    // shown.
    host->set_tray_icon("not a picture at all", true);
    const auto lines = recent_log_lines();
    std::size_t told = 0;
    // Adds 1 for a line with this prefix and 0 for others, so unrelated log lines don't disturb
    // the count.
    for (const auto& l : lines) told += l.starts_with("[host] the icon's picture wasn't a PNG: ");
    EXPECT_EQ(told, 1u) << "only the bytes that aren't a PNG are told about";
    // The self-test's record holds both, as given.
    EXPECT_EQ(host->fake_host()->recorded_tray_icons(),
              (std::vector<std::pair<std::size_t, bool>>{{png.size(), false}, {20, true}}));
}

// ---- The event callback ------------------------------------------------------------

class MenuHost : public Host {
public:
    // Stands in for the user: it records the menu and takes the next answer from the front of
    // `answers`. With no answers left it returns nullopt, the same as a dismissed menu. It may run
    // on the runtime's worker, hence the lock around both lists.
    Task<std::optional<std::string>> show_tray_menu(Menu items) override {
        std::optional<std::string> answer;
        {
            std::lock_guard guard(lock);
            shown.push_back(items);
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
        }
        co_return answer;
    }
    std::mutex lock;
    std::vector<Menu> shown;
    std::vector<std::optional<std::string>> answers;
};

// What the callbacks saw. They share ownership of it, so one that runs late on the worker still
// has valid memory to write to.
struct Heard {
    std::mutex lock;
    std::vector<std::string> words;
    std::vector<std::string> picked;
    int asked = 0;
};

class TrayCallback : public ::testing::Test {
protected:
    // The subscription is in place before a test makes its event handler, so the first click is
    // heard already.
    void SetUp() override {
        host = std::make_shared<MenuHost>();
        ctx = std::make_shared<Ctx>();
        // One worker, so the menu steps run one after the other, in the
        // order of the clicks.
        ctx->runtime = std::make_shared<Runtime>(1, 1);
        ctx->events = new_event_bus(host);
        ctx->host = host;
        // Captures the shared record and not the fixture, and stores the arguments as compact
        // JSON, so a click reads ["click"].
        subscription = ctx->events->subscribe("@tray", [h = heard](const Json& args) {
            std::lock_guard guard(h->lock);
            h->words.push_back(args.dump());
        });
    }

    // A menu of two choices with a separator between them, whose callbacks count the askings and
    // note the picked ids.
    TrayMenu menu() {
        TrayMenu m;
        m.items = [h = heard](std::shared_ptr<Ctx>) {
            std::lock_guard guard(h->lock);
            ++h->asked;
            return std::vector<MenuItem>{{false, "open", "Open Partwise"}, MenuItem::make_separator(),
                                         {false, "new", "New Gadget"}};
        };
        m.picked = [h = heard](std::shared_ptr<Ctx>, std::string id) {
            std::lock_guard guard(h->lock);
            h->picked.push_back(std::move(id));
        };
        return m;
    }

    // Whether `done` came true within 10 s.
    template <class P>
    bool within_limit(P done) {
        // The condition is tested before the deadline is looked at, so it gets at least one try.
        // The steady clock keeps the limit free of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::shared_ptr<MenuHost> host;
    std::shared_ptr<Ctx> ctx;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    Subscription subscription;
};

TEST_F(TrayCallback, BothWordsOpenTheMenuAndOnlyAChoiceReachesTheHandler) {
    // Used up in order: the left click's menu is dismissed, the right click's gets "new".
    host->answers = {std::nullopt, std::string("new")};
    auto on_event = tray_event_handler(ctx, menu());
    on_event({true, TrayButton::left, false});
    on_event({true, TrayButton::left, true});  // dismissed
    on_event({true, TrayButton::middle, true});
    on_event({true, TrayButton::right, true});  // "new" chosen
    // Compared straight after the calls, with no waiting, so the subscriber has to run inside
    // `on_event`. The press and the middle button add no word.
    EXPECT_EQ(heard->words, (std::vector<std::string>{R"(["click"])", R"(["menu"])"})) << "heard at once";
    // The dismissed menu's step ended before the chosen one's began.
    ASSERT_TRUE(within_limit([&] {
        std::lock_guard guard(heard->lock);
        return !heard->picked.empty();
    })) << "the choice never reached the handler";
    std::lock_guard guard(heard->lock);
    EXPECT_EQ(heard->picked, (std::vector<std::string>{"new"})) << "a dismissed menu calls no handler";
    EXPECT_EQ(heard->asked, 2) << "the items are asked each time the menu opens";
    // Both locks are held from here on. The callbacks above take just one of them at a time, so
    // this nesting can't deadlock with the worker.
    std::lock_guard shown_guard(host->lock);
    ASSERT_EQ(host->shown.size(), 2u);
    // The separator counts as an item, which puts the second choice at index 2.
    EXPECT_EQ(host->shown[1].size(), 3u);
    EXPECT_EQ(host->shown[1][2].label, "New Gadget");
}

TEST_F(TrayCallback, WithoutAMenuAClickIsOnlyHeard) {
    // With no menu given, the word still goes out on the bus, but the host isn't asked to show
    // anything.
    auto on_event = tray_event_handler(ctx, std::nullopt);
    on_event({true, TrayButton::right, true});
    on_event({true, TrayButton::other, true});
    EXPECT_EQ(heard->words, (std::vector<std::string>{R"(["menu"])"}));
    EXPECT_TRUE(host->shown.empty());
}

}  // namespace
}  // namespace qf::app
