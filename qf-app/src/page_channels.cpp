/*
 * Routes a page's "$" messages to the window host through one table that pairs each channel name
 * with a small function. That function unpacks the arguments and calls the matching PageChannels
 * method with the label of the sending page. The list of names is read from the same table, so a
 * channel added there is both listed and answered.
 */
#include "qf/app/page_channels.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace qf::app {

namespace {

// The answer is a plain function pointer, so the lambdas in the table must capture nothing; all
// they need comes in as parameters.
struct HostChannel {
    std::string_view name;
    void (*answer)(PageChannels& host, const Args& args, const std::string& label);
};

// Every "$" channel a page may send, and what it asks of the window host.
constexpr std::array<HostChannel, 8> k_host_channels{{
    {"$log", [](PageChannels& h, const Args& a, const std::string& l) {
         h.log_page_line(l, arg_text(a, 0), arg_text(a, 1));
     }},
    {"$drag", [](PageChannels& h, const Args&, const std::string& l) { h.drag_window(l); }},
    {"$play", [](PageChannels& h, const Args& a, const std::string& l) { h.play_media(l, arg_id(a, 0)); }},
    {"$eval", [](PageChannels& h, const Args& a, const std::string& l) {
         h.settle_eval(l, arg_id(a, 0), arg_at(a, 1), arg_at(a, 2));
     }},
    {"$ready", [](PageChannels& h, const Args&, const std::string& l) { h.page_ready(l); }},
    {"$close", [](PageChannels& h, const Args&, const std::string& l) { h.close_from_page(l); }},
    {"$button", [](PageChannels& h, const Args& a, const std::string& l) {
         h.press_frame_button(l, arg_text(a, 0));
     }},
    {"$titlebar", [](PageChannels& h, const Args&, const std::string& l) { h.toggle_maximize(l); }},
}};

}  // namespace

std::vector<std::string> host_channel_names() {
    std::vector<std::string> names;
    for (const auto& channel : k_host_channels) names.emplace_back(channel.name);
    return names;
}

// The outer optional tells whether the channel belongs to the host at all: an unknown name gives
// nullopt and calls nothing. A known one runs at once and answers JSON null, since none of these
// channels returns a value to the page.
std::optional<Result<Json>> answer_host_channel(PageChannels& host, std::string_view channel, const Args& args,
                                                const std::string& label) {
    for (const auto& entry : k_host_channels) {
        if (entry.name != channel) continue;
        entry.answer(host, args, label);
        return Result<Json>(Json(nullptr));
    }
    return std::nullopt;
}

// Zero means "no usable id": it is the answer for a missing number, NaN, either infinity and
// anything not above zero. Fractions are cut off, so 3.9 gives 3 and 0.5 gives 0.
std::uint64_t arg_id(const Args& args, std::size_t index) {
    const auto n = arg_number(args, index);
    if (!n || !std::isfinite(*n) || *n <= 0) return 0;
    // 2^64 as a double; anything from there up is the largest id.
    constexpr double k_limit = 18446744073709551616.0;
    // This test has to precede the cast, because converting a double that doesn't fit in 64 bits
    // is undefined in C++.
    if (*n >= k_limit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::trunc(*n));
}

}  // namespace qf::app
