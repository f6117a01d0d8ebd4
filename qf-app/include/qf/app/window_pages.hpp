#pragma once
// The texts the window host puts into pages (the scripts run before the
// page's own, events, answers of evaluated scripts) and the table of
// evaluations waiting for their page's answer. Portable.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common.hpp"

namespace qf::app {

// A text as a JSON string literal (invalid UTF-8 becomes U+FFFD), safe to
// put into a script.
std::string js_string(std::string_view text);

// {"platform":"win32","window":label,"selftest":...}
std::string boot_record(std::string_view label, bool selftest);

// One page script run inside the shim, so that its error only reaches the
// console and the next script still runs.
std::string wrap_page_script(std::string_view name, std::string_view text);

struct PageScripts {
    std::string shim;     // begins with "(function (boot) {", ends with "(function () {"
    std::string preload;  // the app's preload bridge
    // Run in this order after the bridge: the host's "window" script, the
    // app's page scripts, the self-test helper.
    std::vector<std::pair<std::string, std::string>> scripts;
};

// The script every page gets before its own: the shim around the bridge,
// the wrapped page scripts, and the boot record the shim is called with.
std::string first_page_script(const PageScripts& parts, std::string_view boot);

// The host's own page script for every page: drag areas, the host's frame
// buttons, window.close, no browser menu, media that may not start alone.
std::string_view window_page_script();

// The host's minimize and close buttons for a page that draws its own top
// bar: the function called with the bar's height.
std::string_view titlebar_buttons_function();
std::string titlebar_buttons_script(double bar_height);

// "__qf.deliver(channel, args)" with both as string literals; the second
// holds the compact JSON text of the argument array.
std::string event_script(std::string_view channel, const Json& args);
std::string play_script(std::uint64_t id);

// Wraps a JavaScript expression so that the page answers its awaited value
// through __qf.answer under `id`. A value the transport can't carry is
// answered as a failure rather than never.
std::string answer_wrapper(std::string_view script, std::uint64_t id);

// The first `count` Unicode scalar values of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

// Evaluations waiting for their page's answer, by answer id. Each entry
// knows the window it was sent to, and only that window's page may answer.
class PendingEvals {
public:
    using Deliver = std::function<void(Result<Json>)>;

    std::uint64_t next_id() { return m_next_id.fetch_add(1); }

    // An entry already under `id` is replaced (its waiter hears nothing).
    void add(std::uint64_t id, std::string label, Deliver deliver);
    // Removes the entry; the waiter has given up.
    void forget(std::uint64_t id);

    // The page's answer: ok exactly true gives the value, anything else an
    // error (the value when it is a text, else "it failed"). Late, repeated,
    // unknown and other windows' answers are ignored; answers whether one
    // was delivered.
    bool settle(std::string_view sender, std::uint64_t id, const Json& ok, const Json& value);
    // Settles the entry with an error, whoever sent it to which window.
    bool fail(std::uint64_t id, std::string error);
    // Settles every entry sent to `label` with an error (its window is gone).
    std::size_t fail_window(std::string_view label, const std::string& error);

    std::size_t size() const;

private:
    struct Entry {
        std::string label;
        Deliver deliver;
    };
    mutable std::mutex m_lock;
    std::map<std::uint64_t, Entry> m_entries;
    std::atomic<std::uint64_t> m_next_id{1};
};

}  // namespace qf::app
