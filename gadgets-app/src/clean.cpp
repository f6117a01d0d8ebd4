#include <gadgets/clean.hpp>

#include <qf/url.hpp>

namespace gadgets {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

// UTF-8 to code points; a byte that does not start a valid sequence reads as
// U+FFFD so that a damaged text still cleans to something readable.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        char32_t min;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out += k_replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
            ++j;
            ++got;
        }
        if (got != need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += k_replacement;
            i = (got == 0) ? i + 1 : j;
            continue;
        }
        out += cp;
        i = j;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

// The Unicode White_Space property.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Embeddings, overrides, isolates and the byte-order mark: invisible, and able
// to make a name read differently from what it holds.
bool is_direction_mark(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void trim_white(std::u32string& s, bool also_dots = false) {
    auto drop = [also_dots](char32_t c) { return is_white(c) || (also_dots && c == U'.'); };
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
        if (is_white(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += U' ';
        pending_space = false;
        out += c;
    }
    return out;
}

std::u32string cut(std::u32string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    std::size_t end = s.size();
    while (end > 0 && is_white(s[end - 1])) --end;
    s.resize(end);
    return s;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string value_text(const qf::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

std::string cut_to_chars(std::string_view text, std::size_t n) { return encode(cut(decode(text), n)); }

std::string clean_line(const qf::Json& value, std::size_t n) {
    std::u32string kept;
    for (char32_t c : decode(value_text(value))) {
        if (is_white(c)) kept += U' ';
        else if (!is_control(c) && !is_direction_mark(c)) kept += c;
    }
    return encode(cut(collapse_white(kept), n));
}

std::string clean_text(const qf::Json& value, std::size_t n) {
    const std::u32string t = decode(value_text(value));
    std::u32string kept;
    kept.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        char32_t c = t[i];
        if (c == U'\r' && i + 1 < t.size() && t[i + 1] == U'\n') continue;  // CR LF reads as LF
        if (c == U'\t') kept += U' ';
        else if (c == U'\n') kept += c;
        else if (is_control(c)) continue;
        else if ((c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) continue;
        else kept += c;
    }
    trim_white(kept);
    return encode(cut(std::move(kept), n));
}

std::string name_or_default(const qf::Json& value) {
    std::string name = clean_line(value, 120);
    return name.empty() ? std::string("New gadget") : name;
}

std::optional<std::string> clean_link(std::string_view text) {
    std::u32string cps = decode(text);
    trim_white(cps);
    for (char32_t c : cps)
        if (is_white(c)) return std::nullopt;
    std::string t = encode(cps);
    if (t.empty() || t.size() > 2000) return std::nullopt;
    // A plain-text link is refused rather than quietly upgraded: the page
    // behind it may not exist over https.
    if (starts_with_nocase(t, "http://")) return std::nullopt;
    if (!starts_with_nocase(t, "https://")) t.insert(0, "https://");

    auto url = qf::parse_url(t);
    if (!url || url->scheme != "https" || url->host_type != qf::HostType::domain) return std::nullopt;
    const std::string& host = url->host;
    if (host.find('.') == std::string::npos) return std::nullopt;
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
        return std::nullopt;
    if (ends_with(host, ".localhost") || ends_with(host, ".local")) return std::nullopt;
    if (url->has_credentials()) return std::nullopt;
    return url->href();
}

std::string safe_file_name(std::string_view text) {
    std::u32string s = decode(text);
    for (char32_t& c : s) {
        if (is_control(c) || c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' || c == U'"' ||
            c == U'<' || c == U'>' || c == U'|')
            c = U' ';
    }
    s = collapse_white(s);
    if (s.size() > 60) s.resize(60);
    trim_white(s, /*also_dots=*/true);
    return s.empty() ? std::string("New gadget") : encode(s);
}

}  // namespace gadgets
