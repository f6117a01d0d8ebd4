#pragma once
// The host's own page channels (their names begin with "$"): one table of
// name -> what the window host does for the sending window, kept beside the
// transport, which answers them without going to the modules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/args.hpp"
#include "qf/common.hpp"

namespace qf::app {

// What the window host does for the host's own page channels. `label` is
// always the sending window's; no request can choose it.
class PageChannels {
public:
    virtual ~PageChannels() = default;
    virtual void page_ready(const std::string& label) = 0;
    virtual void drag_window(const std::string& label) = 0;
    virtual void toggle_maximize(const std::string& label) = 0;
    virtual void press_frame_button(const std::string& label, const std::string& word) = 0;
    virtual void close_from_page(const std::string& label) = 0;
    virtual void play_media(const std::string& label, std::uint64_t id) = 0;
    virtual void settle_eval(const std::string& label, std::uint64_t id, const Json& ok, const Json& value) = 0;
    virtual void log_page_line(const std::string& label, const std::string& level, const std::string& text) = 0;
};

// "$test", answered by the self-test's commands (only under a self-test
// root) rather than by the table.
inline constexpr std::string_view k_test_channel = "$test";

// The names the table answers, in table order ("$test" not among them).
std::vector<std::string> host_channel_names();

// Answers a "$" channel from the table: null once the window host has done
// its part, or none when the table has no such channel.
std::optional<Result<Json>> answer_host_channel(PageChannels& host, std::string_view channel, const Args& args,
                                                const std::string& label);

// An id argument ("$play", "$eval"): a finite number truncated toward zero
// and clamped to 0 .. 2^64-1; anything else gives 0.
std::uint64_t arg_id(const Args& args, std::size_t index);

}  // namespace qf::app
