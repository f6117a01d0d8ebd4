/*
 * Builds the JavaScript texts a host runs in its pages and keeps track of the answers still due.
 * Values enter a script through JSON dumping, which makes them valid literals. A script that
 * should answer is wrapped with an id, and the page hands that id back with the result, which
 * PendingEvals matches to the waiting callback. The entry has to be added before its script runs,
 * or the answer finds nobody waiting.
 */
#include "qf/app/window_pages.hpp"
#include "qf/text.hpp"

#include "qf/app/shim.hpp"

#include <algorithm>
#include <cmath>

namespace qf::app {

// The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
std::string js_string(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string boot_record(std::string_view label, bool selftest) {
    Json boot = Json::object();
    boot["platform"] = std::string(k_platform_word);
    boot["window"] = std::string(label);
    boot["selftest"] = selftest;
    return boot.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The function keeps a script's own declarations local, and the catch lets the scripts after it
// run when it throws. The line break after the text stops a closing line comment from swallowing
// the brackets.
std::string wrap_page_script(std::string_view name, std::string_view text) {
    std::string out = "try {\n(function () {\n";
    out += text;
    out += "\n})();\n} catch (err) {\nconsole.error(";
    out += js_string(name);
    out += ", err);\n}\n";
    return out;
}

// The shim and preload texts must leave two functions open. The first closer ends and calls the
// inner one; the page scripts then run inside the outer one, which is called last with the boot
// record as its argument.
std::string first_page_script(const PageScripts& parts, std::string_view boot) {
    std::string out = parts.shim;
    out += parts.preload;
    out += "\n})();\n";
    for (const auto& [name, text] : parts.scripts) out += wrap_page_script(name, text);
    out += "})(";
    out += boot;
    out += ");\n";
    return out;
}

std::string_view window_page_script() { return shim_script("window.js").value_or(std::string_view()); }

std::string_view titlebar_buttons_function() {
    return shim_script("titlebar-buttons.js").value_or(std::string_view());
}

std::string titlebar_buttons_script(double bar_height) {
    std::string_view fn = titlebar_buttons_function();
    while (!fn.empty() && (fn.back() == ' ' || fn.back() == '\n' || fn.back() == '\t' || fn.back() == '\r'))
        fn.remove_suffix(1);
    // NaN has to go first, since clamp would pass it on to the integer cast. A height of 31.6
    // becomes 32 and -3 becomes 0.
    double h = std::isnan(bar_height) ? 0 : std::round(bar_height);
    h = std::clamp(h, 0.0, 4294967295.0);
    std::string out = "(";
    out += fn;
    out += ")(";
    out += detail::to_text(static_cast<std::uint64_t>(h));
    out += ");";
    return out;
}

std::string event_script(std::string_view channel, const Json& args) {
    // Null means no arguments, and a single value becomes a list of one. Channel "a" with 5 gives
    // __qf.deliver("a","[5]"): the list travels as JSON text inside a string.
    const Json list = args.is_array() ? args : (args.is_null() ? Json::array() : Json::array({args}));
    std::string out = "__qf.deliver(";
    out += js_string(channel);
    out += ',';
    out += js_string(list.dump(-1, ' ', false, Json::error_handler_t::replace));
    out += ')';
    return out;
}

std::string play_script(std::uint64_t id) { return fill("__qf.play({})", id); }

// The script must be an expression, as it stands in brackets. The page tries JSON.stringify first,
// so a value such as a cyclic object is reported as a failure instead of leaving the caller
// without an answer.
std::string answer_wrapper(std::string_view script, std::uint64_t id) {
    const std::string n = detail::to_text(id);
    std::string out = "(async () => (";
    out += script;
    out += "\n))().then((v) => { v = v === undefined ? null : v; try { JSON.stringify(v); } catch (e) { return __qf.answer(";
    out += n;
    out += ", false, \"The page's answer couldn't be sent back: \" + String(e)); } return __qf.answer(";
    out += n;
    out += ", true, v); }, (e) => __qf.answer(";
    out += n;
    out += ", false, e instanceof Error ? e.name + ': ' + e.message + '\\n' + e.stack : String(e)))";
    return out;
}

std::string first_chars(std::string_view text, std::size_t count) { return std::string(first_code_points(text, count)); }

// Adding an id again replaces the entry, and the earlier callback is dropped without being called.
void PendingEvals::add(std::uint64_t id, std::string label, Deliver deliver) {
    std::lock_guard lock(m_lock);
    m_entries.insert_or_assign(id, Entry{std::move(label), std::move(deliver)});
}

void PendingEvals::forget(std::uint64_t id) {
    std::lock_guard lock(m_lock);
    m_entries.erase(id);
}

// The answer must come from the window the script was sent to; otherwise the entry stays and keeps
// waiting. The entry is removed before its callback runs, so it is answered once. The callback
// runs under m_lock and should not call back into this object.
bool PendingEvals::settle(std::string_view sender, std::uint64_t id, const Json& ok, const Json& value) {
    std::lock_guard lock(m_lock);
    auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.label != sender) return false;
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    // Anything but a real true counts as failure, even 1 or "true".
    if (ok.is_boolean() && ok.get<bool>())
        entry.deliver(value);
    else
        entry.deliver(qf::fail(value.is_string() ? value.get<std::string>() : std::string("it failed")));
    return true;
}

bool PendingEvals::fail(std::uint64_t id, std::string error) {
    std::lock_guard lock(m_lock);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return false;
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    // The qualified name is needed: plain fail would mean this class's own method.
    entry.deliver(qf::fail(std::move(error)));
    return true;
}

// Ends the waiting of each entry with this label and returns how many there were; other windows'
// entries stay.
std::size_t PendingEvals::fail_window(std::string_view label, const std::string& error) {
    std::lock_guard lock(m_lock);
    std::size_t n = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.label == label) {
            it->second.deliver(qf::fail(error));
            it = m_entries.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

std::size_t PendingEvals::size() const {
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

}  // namespace qf::app
