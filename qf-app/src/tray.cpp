/*
 * Turns clicks on the tray icon into "@tray" events and, where a menu was given, shows it and
 * passes the choice on. The event goes out directly from the handler, but the menu runs as a task
 * on the runtime's executor, because it waits for the user.
 */
#include "qf/app/tray.hpp"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/text.hpp"

namespace qf::app {

std::optional<std::string> tray_event_word(const TrayEvent& event) {
    // Only the release counts, so a press and release give one word.
    if (!event.is_click || !event.up) return std::nullopt;
    switch (event.button) {
    case TrayButton::left:
        return std::string("click");
    case TrayButton::right:
        return std::string("menu");
    case TrayButton::middle:
    case TrayButton::other:
        break;
    }
    return std::nullopt;
}

std::optional<Point> tray_menu_point(const std::optional<Rect>& icon) {
    if (!icon) return std::nullopt;
    // An icon at y 0 with height 22 puts the menu at y 26.
    return Point{icon->x, icon->y + icon->height + 4.0};
}

Rect tray_rect_in_points(const std::vector<DisplayInfo>& displays, const PixelRect& pixels) {
    const auto at = display_at_pixel(displays, double(pixels.x), double(pixels.y));
    // At scale 2, 44 pixels become 22 points.
    return Rect{at.point.x, at.point.y, double(pixels.width) / at.scale, double(pixels.height) / at.scale};
}

std::string tray_tooltip_text(std::string_view text) {
    const std::string valid = valid_utf8_text(text);
    const std::string_view all(valid);
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < all.size()) {
        std::size_t next = i;
        const char32_t c = next_code_point(all, next);
        // A character past the basic plane takes a surrogate pair.
        units += c > 0xFFFF ? 2 : 1;
        // Checked before i moves on: with one unit left, a character needing two is left out
        // whole.
        if (units > k_tray_tooltip_units) break;
        i = next;
    }
    return std::string(all.substr(0, i));
}

namespace {

Task<void> tray_menu_step(std::shared_ptr<Ctx> ctx, TrayMenu menu) {
    auto items = menu.items(ctx);
    auto shown = ctx->host->show_tray_menu(std::move(items));
    const auto id = co_await std::move(shown);
    // Without a choice, picked isn't called.
    if (id) menu.picked(ctx, *id);
}

}  // namespace

TrayEventHandler tray_event_handler(std::shared_ptr<Ctx> ctx, std::optional<TrayMenu> menu) {
    return [ctx = std::move(ctx), menu = std::move(menu)](const TrayEvent& event) {
        const auto word = tray_event_word(event);
        if (!word || !ctx) return;
        if (ctx->events) ctx->events->emit("@tray", Json::array({*word}));
        // Left and right clicks both open the menu; each task gets its own copy.
        if (menu && ctx->runtime && ctx->host)
            asio::co_spawn(ctx->runtime->executor(), tray_menu_step(ctx, *menu), asio::detached);
    };
}

}  // namespace qf::app
