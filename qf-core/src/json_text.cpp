#include "qf/json_text.hpp"

#include <cstring>
#include <vector>

#include "qf/files.hpp"

namespace qf {
namespace {

constexpr std::string_view k_replacement_escape = "\\ufffd";
constexpr std::string_view k_replacement_bytes = "\xEF\xBF\xBD";

bool is_low_half(std::uint16_t v) { return v >= 0xDC00 && v <= 0xDFFF; }
bool is_high_half(std::uint16_t v) { return v >= 0xD800 && v <= 0xDBFF; }

// Line and column (both from 1) of a byte position, as the parser counts them.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t pos) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Finds the first place where brackets nest deeper than allowed, outside strings.
std::optional<std::size_t> too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_json_depth) return i;
        } else if (c == ']' || c == '}') {
            // Unbalanced closers make the text invalid; the parser says where.
            if (depth > 0) --depth;
        }
    }
    return std::nullopt;
}

// A string at least this long is decoded apart, in one pass that copies its
// plain runs whole, instead of by the parser a byte at a time.
constexpr std::size_t k_long_string = 256;

// One long string of a text: `token` counts the string tokens (keys and
// values) before it; [begin, end) is its content between the quotes; plain
// when it holds no escape and no control character (its bytes are its value).
struct LongString {
    std::size_t token;
    std::size_t begin;
    std::size_t end;
    bool plain;
};

// Whether any of the eight bytes in `w` is a quote, a backslash, a control
// character or not ASCII: the bytes inside a string that need a closer look.
bool has_string_special(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return (has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | below_space | (w & highs)) != 0;
}

// What one pass over outside text finds: whether it is valid UTF-8 with no
// lone surrogate escape (so it can be parsed as it stands), the first place
// where brackets nest too deep outside strings, and where the long strings are.
struct TextScan {
    bool clean = true;
    std::optional<std::size_t> too_deep;
    std::vector<LongString> long_strings;
};

// The checks of json_text_from_bytes and the depth check in one pass, so a
// large message is read once before the parser reads it. Runs of plain
// bytes inside strings, the bulk of a large message, are skipped fast.
TextScan scan_json_text(std::string_view text) {
    TextScan scan;
    std::size_t depth = 0;
    bool in_string = false;
    std::size_t strings = 0;
    std::size_t string_begin = 0;
    bool string_plain = true;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (in_string) {
            // The bulk of a large message: letters with nothing to check,
            // skipped eight at a time.
            std::uint64_t w = 0;
            while (i + 8 <= n) {
                std::memcpy(&w, text.data() + i, 8);
                if (has_string_special(w)) break;
                i += 8;
            }
            while (i < n) {
                const auto b = static_cast<unsigned char>(text[i]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++i;
            }
            if (i == n) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t len = utf8_sequence(text, i, bad);
            if (len == 0) {
                scan.clean = false;
                return scan;
            }
            i += len;
            continue;
        }
        if (in_string) {
            if (c == '"') {
                in_string = false;
                if (i - string_begin >= k_long_string)
                    scan.long_strings.push_back({strings, string_begin, i, string_plain});
                ++strings;
            } else if (c < 0x20) {
                string_plain = false;
            } else if (c == '\\') {
                string_plain = false;
                if (i + 1 < n && text[i + 1] == 'u') {
                    if (const auto v = read_hex4(text.substr(i + 2))) {
                        if (is_low_half(*v)) {
                            scan.clean = false;
                            return scan;
                        }
                        if (is_high_half(*v)) {
                            const bool paired = i + 12 <= n && text[i + 6] == '\\' && text[i + 7] == 'u' && [&] {
                                const auto low = read_hex4(text.substr(i + 8));
                                return low && is_low_half(*low);
                            }();
                            if (!paired) {
                                scan.clean = false;
                                return scan;
                            }
                            i += 12;
                            continue;
                        }
                    }
                }
                // The escaped character is never a quote or a backslash that counts.
                if (i + 1 < n && static_cast<unsigned char>(text[i + 1]) < 0x80) ++i;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            string_begin = i + 1;
            string_plain = true;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_json_depth && !scan.too_deep) scan.too_deep = i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (c == '\\') {
            // Outside a string the text is invalid anyway; the surrogate fix
            // still reads an escape here, so such text takes the slow path.
            scan.clean = false;
            return scan;
        }
        ++i;
    }
    return scan;
}

std::string parse_error_words(const char* what) {
    std::string_view text(what);
    // Drop the reader's "[json.exception.parse_error.101] " prefix.
    if (!text.empty() && text.front() == '[') {
        if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

}  // namespace

std::optional<std::uint16_t> read_hex4(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int d = hex_digit_value(bytes[i]);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(value);
}

void write_replacement_escape(std::string_view input, std::optional<std::string>& out,
                              std::size_t& last_copied, std::size_t escape) {
    if (!out) {
        out.emplace();
        out->reserve(input.size());
    }
    out->append(input.substr(last_copied, escape - last_copied));
    out->append(k_replacement_escape);
    last_copied = escape + 6;
}

CompatText fix_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    std::size_t last = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        if (i + 1 >= n) break;
        if (text[i + 1] != 'u') {
            i += 2;
            continue;
        }
        const auto v = read_hex4(text.substr(i + 2));
        if (!v) {
            i += 2;
        } else if (is_low_half(*v)) {
            write_replacement_escape(text, out, last, i);
            i += 6;
        } else if (is_high_half(*v)) {
            const bool paired = i + 12 <= n && text[i + 6] == '\\' && text[i + 7] == 'u' && [&] {
                const auto low = read_hex4(text.substr(i + 8));
                return low && is_low_half(*low);
            }();
            if (paired) {
                i += 12;
            } else {
                write_replacement_escape(text, out, last, i);
                i += 6;
            }
        } else {
            i += 2;
        }
    }
    if (!out) return CompatText(text);
    out->append(text.substr(last));
    return CompatText(std::move(*out));
}

CompatText json_text_from_bytes(std::string_view bytes) {
    std::optional<std::string> decoded;
    std::size_t last = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(bytes, i, bad);
        if (len > 0) {
            i += len;
            continue;
        }
        if (!decoded) {
            decoded.emplace();
            decoded->reserve(bytes.size() + 8);
        }
        decoded->append(bytes.substr(last, i - last));
        decoded->append(k_replacement_bytes);
        i += bad;
        last = i;
    }
    if (!decoded) return fix_lone_surrogates(bytes);
    decoded->append(bytes.substr(last));
    CompatText fixed = fix_lone_surrogates(*decoded);
    if (fixed.changed()) return fixed;
    return CompatText(std::move(*decoded));
}

namespace {

Fail too_deep_error(std::string_view text, std::size_t at) {
    const auto [line, column] = line_and_column(text, at);
    return fail(fill("parse error at line {}, column {}: nesting deeper than {} levels", line, column,
                     k_max_json_depth));
}

Result<Json> parse_checked(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Not only syntax errors: a number too large for a double ("1e999")
        // is refused with an out-of-range error, and must not escape either.
        return fail(parse_error_words(e.what()));
    }
}

// The value of a long string's content as the parser would read it, or none
// where the parser would refuse it (a control character, an escape it
// doesn't know, a surrogate escape without its other half); the bytes are
// valid UTF-8 already.
std::optional<std::string> decode_string_content(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t run = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '\\') {
            ++i;
            continue;
        }
        if (c < 0x20 || i + 1 >= n) return std::nullopt;
        out.append(s.substr(run, i - run));
        std::size_t length = 2;
        switch (s[i + 1]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const auto v = read_hex4(s.substr(i + 2));
                if (!v || is_low_half(*v)) return std::nullopt;
                char32_t code = *v;
                length = 6;
                if (is_high_half(*v)) {
                    if (i + 12 > n || s[i + 6] != '\\' || s[i + 7] != 'u') return std::nullopt;
                    const auto low = read_hex4(s.substr(i + 8));
                    if (!low || !is_low_half(*low)) return std::nullopt;
                    code = 0x10000 + ((char32_t{*v} - 0xD800) << 10) + (char32_t{*low} - 0xDC00);
                    length = 12;
                }
                append_utf8(out, code);
                break;
            }
            default: return std::nullopt;
        }
        i += length;
        run = i;
    }
    out.append(s.substr(run));
    return out;
}

// Builds the value as the parser's own builder does (a repeated key keeps
// its first place and takes the later value), except that the long
// strings, which reach the parser as "", are put in from their decoded
// texts, counted by their place among all string tokens; and that an
// object's members are gathered first and moved in at its end, so a large
// member is never copied when the object grows.
class LongStringBuilder {
public:
    LongStringBuilder(const std::vector<LongString>& places, std::vector<std::string>& texts)
        : m_places(places), m_texts(texts) {}

    Json take() { return std::move(m_root); }

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
    bool string(Json::string_t& v) { return value(Json(std::move(next(v)))); }
    bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        m_stack.emplace_back();
        m_stack.back().object = true;
        return true;
    }
    bool key(Json::string_t& v) {
        m_stack.back().key = std::move(next(v));
        return true;
    }
    bool end_object() {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(frame.members.size());
        for (auto& [k, v] : frame.members) {
            if (auto it = members.find(k); it != members.end()) it->second = std::move(v);
            else members.emplace(std::move(k), std::move(v));
        }
        return value(std::move(object));
    }
    bool start_array(std::size_t) {
        m_stack.emplace_back();
        m_stack.back().array = Json::array();
        return true;
    }
    bool end_array() {
        Json array = std::move(m_stack.back().array);
        m_stack.pop_back();
        return value(std::move(array));
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    struct Frame {
        bool object = false;
        Json array;
        std::vector<std::pair<std::string, Json>> members;
        std::string key;
    };

    bool value(Json v) {
        if (m_stack.empty()) {
            m_root = std::move(v);
        } else if (Frame& top = m_stack.back(); top.object) {
            top.members.emplace_back(std::move(top.key), std::move(v));
        } else {
            top.array.get_ref<Json::array_t&>().push_back(std::move(v));
        }
        return true;
    }

    Json::string_t& next(Json::string_t& parsed) {
        const std::size_t token = m_tokens++;
        if (m_next < m_places.size() && m_places[m_next].token == token) return m_texts[m_next++];
        return parsed;
    }

    const std::vector<LongString>& m_places;
    std::vector<std::string>& m_texts;
    std::vector<Frame> m_stack;
    Json m_root;
    std::size_t m_tokens = 0;
    std::size_t m_next = 0;
};

// The value of clean text with long strings, or none when anything in it
// would make the parser refuse it: the caller then parses the text as it
// stands, so every error reads exactly as the parser words it.
std::optional<Json> parse_with_long_strings(std::string_view text, const std::vector<LongString>& places) {
    std::vector<std::string> texts;
    texts.reserve(places.size());
    std::size_t long_bytes = 0;
    for (const auto& place : places) {
        const auto content = text.substr(place.begin, place.end - place.begin);
        if (place.plain) {
            texts.emplace_back(content);
        } else {
            auto decoded = decode_string_content(content);
            if (!decoded) return std::nullopt;
            texts.push_back(std::move(*decoded));
        }
        long_bytes += place.end - place.begin;
    }
    std::string rest;
    rest.reserve(text.size() - long_bytes);
    std::size_t last = 0;
    for (const auto& place : places) {
        rest.append(text.substr(last, place.begin - last));
        last = place.end;
    }
    rest.append(text.substr(last));
    LongStringBuilder builder(places, texts);
    try {
        if (!Json::sax_parse(rest, &builder)) return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return builder.take();
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    if (const auto at = too_deep_at(text)) return too_deep_error(text, *at);
    return parse_checked(text);
}

Result<Json> parse_json_compat(std::string_view bytes) {
    const TextScan scan = scan_json_text(bytes);
    if (scan.clean) {
        if (scan.too_deep) return too_deep_error(bytes, *scan.too_deep);
        if (!scan.long_strings.empty())
            if (auto value = parse_with_long_strings(bytes, scan.long_strings)) return std::move(*value);
        return parse_checked(bytes);
    }
    const CompatText text = json_text_from_bytes(bytes);
    return parse_json_strict(text.view());
}

Result<Json> read_json_object(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail(bytes.error().message());
    auto value = parse_json_compat(*bytes);
    if (!value) return fail(value.error());
    if (!value->is_object()) return fail("not an object");
    return std::move(*value);
}

Json merge_json(Json target, Json patch) {
    if (!target.is_object() || !patch.is_object()) return patch;
    for (auto& [key, value] : patch.items()) {
        if (auto it = target.find(key); it != target.end()) {
            *it = merge_json(std::move(*it), std::move(value));
        } else {
            target[key] = std::move(value);
        }
    }
    return target;
}

}  // namespace qf
