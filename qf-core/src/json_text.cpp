#include "qf/json_text.hpp"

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

// What one pass over outside text finds: whether it is valid UTF-8 with no
// lone surrogate escape (so it can be parsed as it stands), and the first
// place where brackets nest too deep outside strings.
struct TextScan {
    bool clean = true;
    std::optional<std::size_t> too_deep;
};

// The checks of json_text_from_bytes and the depth check in one pass, so a
// large message is read once before the parser reads it. Runs of plain
// bytes inside strings, the bulk of a large message, are skipped fast.
TextScan scan_json_text(std::string_view text) {
    TextScan scan;
    std::size_t depth = 0;
    bool in_string = false;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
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
            } else if (c == '\\') {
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

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    if (const auto at = too_deep_at(text)) return too_deep_error(text, *at);
    return parse_checked(text);
}

Result<Json> parse_json_compat(std::string_view bytes) {
    const TextScan scan = scan_json_text(bytes);
    if (scan.clean) {
        if (scan.too_deep) return too_deep_error(bytes, *scan.too_deep);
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
