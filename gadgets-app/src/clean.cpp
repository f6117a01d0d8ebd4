/*
 * Brings free text into bounded, displayable forms: single lines, multi-line text, https links and
 * file names. Text is decoded to code points first, so the length limits count characters, not
 * bytes, and a cut can't split a UTF-8 sequence. Unwanted characters are removed or turned into
 * spaces before the length is cut, which keeps them from using up the limit. Links take a stricter
 * path, where anything doubtful is refused instead of repaired.
 */
#include <gadgets/clean.hpp>

#include <qf/text.hpp>
#include <qf/url.hpp>

namespace gadgets {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Embeddings, overrides, isolates and the byte-order mark: invisible, and able
// to make a name read differently from what it holds.
bool is_direction_mark(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Works inward from both ends, so with dots included " ..a. b. " becomes "a. b"; inner dots and
// spaces stay.
void trim_white(std::u32string& s, bool also_dots = false) {
    auto drop = [also_dots](char32_t c) { return qf::is_white_space(c) || (also_dots && c == U'.'); };
    std::size_t end = s.size();
    while (end > 0 && drop(s[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && drop(s[start])) ++start;
    s = s.substr(start, end - start);
}

// Splits at white space, drops the empty pieces and joins with one space.
std::u32string collapse_white(const std::u32string& s) {
    std::u32string out;
    bool pending_space = false;
    for (char32_t c : s) {
        if (qf::is_white_space(c)) {
            // A space is only remembered here and written once another character follows, so none
            // appears at the start or the end.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += U' ';
        pending_space = false;
        out += c;
    }
    return out;
}

// Trims again after shortening: "ab cd" cut to 3 is "ab " and ends up as "ab".
std::u32string cut(std::u32string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    std::size_t end = s.size();
    while (end > 0 && qf::is_white_space(s[end - 1])) --end;
    s.resize(end);
    return s;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Numbers are accepted as their JSON text, so 12 reads as "12". Null, booleans, arrays and objects
// give an empty string.
std::string value_text(const qf::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

std::string cut_to_chars(std::string_view text, std::size_t n) { return qf::code_points_to_utf8(cut(qf::utf8_to_code_points(text), n)); }

std::string clean_line(const qf::Json& value, std::size_t n) {
    std::u32string kept;
    for (char32_t c : qf::utf8_to_code_points(value_text(value))) {
        // White space is tested before control characters because tab and newline are both;
        // otherwise "a", tab, "b" would run together as "ab".
        if (qf::is_white_space(c)) kept += U' ';
        else if (!is_control(c) && !is_direction_mark(c)) kept += c;
    }
    return qf::code_points_to_utf8(cut(collapse_white(kept), n));
}

std::string clean_text(const qf::Json& value, std::size_t n) {
    const std::u32string t = qf::utf8_to_code_points(value_text(value));
    std::u32string kept;
    kept.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        char32_t c = t[i];
        // A lone CR is not kept as a line break: it falls to the control test below and
        // disappears.
        if (c == U'\r' && i + 1 < t.size() && t[i + 1] == U'\n') continue;  // CR LF reads as LF
        if (c == U'\t') kept += U' ';
        else if (c == U'\n') kept += c;
        else if (is_control(c)) continue;
        else if ((c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) continue;
        else kept += c;
    }
    // Leading blanks go before the cut so that they don't use up the limit.
    trim_white(kept);
    return qf::code_points_to_utf8(cut(std::move(kept), n));
}

std::string name_or_default(const qf::Json& value) {
    std::string name = clean_line(value, 120);
    return name.empty() ? std::string("New gadget") : name;
}

std::optional<std::string> clean_link(std::string_view text) {
    std::u32string cps = qf::utf8_to_code_points(text);
    trim_white(cps);
    for (char32_t c : cps)
        if (qf::is_white_space(c)) return std::nullopt;
    std::string t = qf::code_points_to_utf8(cps);
    // This limit is in bytes of UTF-8, and is measured before a missing scheme is added.
    if (t.empty() || t.size() > 2000) return std::nullopt;
    // A plain-text link is refused rather than quietly upgraded: the page
    // behind it may not exist over https.
    if (qf::starts_with_ascii_nocase(t, "http://")) return std::nullopt;
    if (!qf::starts_with_ascii_nocase(t, "https://")) t.insert(0, "https://");

    auto url = qf::parse_url(t);
    if (!url || url->scheme != "https" || url->host_type != qf::HostType::domain) return std::nullopt;
    const std::string& host = url->host;
    if (host.find('.') == std::string::npos) return std::nullopt;
    // The host holds a dot by now, so it is not empty and front() and back() are valid.
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
        return std::nullopt;
    if (ends_with(host, ".localhost") || ends_with(host, ".local")) return std::nullopt;
    if (url->has_credentials()) return std::nullopt;
    // Returns the link as the parser writes it, which may differ from what was typed.
    return url->href();
}

std::string safe_file_name(std::string_view text) {
    std::u32string s = qf::utf8_to_code_points(text);
    for (char32_t& c : s) {
        if (is_control(c) || c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' || c == U'"' ||
            c == U'<' || c == U'>' || c == U'|')
            c = U' ';
    }
    s = collapse_white(s);
    // Shortening comes before the trim, so a dot or space that the cut leaves at the end is
    // removed too.
    if (s.size() > 60) s.resize(60);
    trim_white(s, /*also_dots=*/true);
    // A name made only of dots, spaces or forbidden characters ends up empty and gets the default.
    return s.empty() ? std::string("New gadget") : qf::code_points_to_utf8(s);
}

}  // namespace gadgets
