/*
 * Text helpers that work on bytes held as UTF-8: decoding and repair, trimming, letter case,
 * percent and form encoding, and strict reading of numbers. utf8_sequence is the base of the UTF-8
 * part: it judges one sequence, and the decoding, repairing, cutting and trimming functions step
 * through text by its answer. Malformed input is therefore split the same way throughout. The
 * functions keep no state between calls. Those that return a string_view point into the caller's
 * text, which must outlive the result.
 */
#include "qf/text.hpp"

#include <algorithm>

#include <charconv>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qf {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view k_replacement_bytes = "\xEF\xBF\xBD";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The bytes application/x-www-form-urlencoded writes as they are (space aside).
bool kept_in_form(unsigned char b) {
    // '~' is missing here, so forms escape it, while percent_encode keeps it.
    return is_ascii_alnum(static_cast<char>(b)) || b == '*' || b == '-' || b == '.' || b == '_';
}

// The byte is unsigned so that b >> 4 stays within 0 to 15; a negative char would index outside
// the table. 0x2F gives "%2F".
void append_escape(std::string& out, unsigned char b) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    out += '%';
    out += k_hex[b >> 4];
    out += k_hex[b & 15];
}

// The power of ten of the first significant digit of an unsigned decimal
// already checked by read_decimal ("123e4" gives 6, "0.05" gives -2),
// saturating far beyond what a double can hold.
long long decimal_order(std::string_view s) {
    // int_digits counts from the first significant digit to the point, leading_zeros the zeros
    // between the point and that digit. "123e4" has 3 and exponent 4: 3 - 1 + 4 = 6. "0.05" has
    // one leading zero: -(1 + 1) = -2.
    long long int_digits = 0, leading_zeros = 0;
    bool seen_point = false, significant = false;
    std::size_t i = 0;
    for (; i < s.size() && (is_digit(s[i]) || s[i] == '.'); ++i) {
        if (s[i] == '.') {
            seen_point = true;
        } else if (!significant && s[i] == '0') {
            if (seen_point) ++leading_zeros;
        } else {
            significant = true;
            if (!seen_point) ++int_digits;
        }
    }
    if (!significant) return -1;  // zero
    long long exponent = 0;
    if (i < s.size()) {
        ++i;  // 'e'
        bool negative = false;
        if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
        // The cap keeps a long run of exponent digits from overflowing the number.
        for (; i < s.size(); ++i) exponent = std::min<long long>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return (int_digits > 0 ? int_digits - 1 : -(leading_zeros + 1)) + exponent;
}

}  // namespace

// ---- UTF-8 ----------------------------------------------------------------

std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    // Returns the length of the valid sequence at i, or 0 with bad set to how many bytes to step
    // over, at least 1. On success bad is left alone. i must be inside s.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they
    // fall to the last branch with the stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // Some first bytes narrow the range of the second: E0 and F0 to shut out overlong forms,
        // ED to shut out the surrogates, F4 to stay within U+10FFFF.
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t j = 1; j <= need; ++j) {
        if (i + j >= s.size()) {
            // A sequence cut off by the end counts as one bad run: E2 82 at the end gives 2, and
            // so one replacement character.
            bad = j;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + j]);
        if (b < lower || b > upper) {
            // The byte that doesn't fit isn't counted. In E2 41 only E2 is skipped, and 41 is then
            // read as 'A'.
            bad = j;
            return 0;
        }
        // Only the second byte can have a narrowed range; later ones take any continuation byte.
        lower = 0x80;
        upper = 0xBF;
    }
    return need + 1;
}

// Moves i forward by at least one byte even on malformed input, so loops built on it end. i must
// be inside s on entry.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(s, i, bad);
    if (len == 0) {
        i += bad;
        return k_replacement_char;
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The mask strips the length bits of the first byte; each later byte adds six bits. E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Valid sequences are copied unchanged and each bad run becomes one replacement character. The
// result can be longer than the input, since a single bad byte turns into three.
std::string valid_utf8_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(bytes, i, bad);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(k_replacement_bytes);
            i += bad;
        }
    }
    return out;
}

std::u32string utf8_to_code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out += next_code_point(s, i);
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them first keeps the
    // output valid.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = k_replacement_char;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 takes this branch: 0xC0 | 3 is C3, and 0x80 | 0x29 is A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string code_points_to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char32_t c : s) append_utf8(out, c);
    return out;
}

// Cuts only between characters: "a" followed by a three-byte character, with a limit of 3, gives
// just "a". Malformed bytes aren't repaired, and a bad run is kept or dropped as a whole.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end;
        (void)next_code_point(text, next);
        if (next > max_bytes) break;
        end = next;
    }
    return text.substr(0, end);
}

// A malformed run counts as one character, just as next_code_point reads it. Text shorter than
// count comes back whole.
std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) (void)next_code_point(text, end);
    return text.substr(0, end);
}

// ---- white space ------------------------------------------------------------

bool is_white_space(char32_t c) {
    // The characters Unicode lists as White_Space. The zero-width space U+200B and the byte order
    // mark U+FEFF aren't among them, so trimming leaves those in place.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        // Decoding advances a trial position; start follows only once the character proves to be
        // white space.
        std::size_t at = start;
        if (!is_white_space(next_code_point(text, at))) break;
        start = at;
    }
    return text.substr(start);
}

std::string_view trim_white(std::string_view text) {
    text = trim_white_start(text);
    std::size_t end = text.size();
    while (end > 0) {
        // Back up to the byte that starts the last character (at most 4 bytes).
        std::size_t begin = end - 1;
        while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        std::size_t bad = 0;
        // The bytes backed over must form exactly one valid character. For U+3000, E3 80 80, both
        // sides are 3 and trimming goes on; stray continuation bytes don't match and end it.
        if (utf8_sequence(text, begin, bad) != end - begin) break;
        std::size_t at = begin;
        if (!is_white_space(next_code_point(text, at))) break;
        end = begin;
    }
    return text.substr(0, end);
}

// Looks at single bytes, so wider spaces such as U+00A0 stay; trim_white removes those too.
std::string_view trim_ascii_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// ---- letter case ----------------------------------------------------------

std::string lower_text(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale makes the result the same on every system; Turkish rules, for one, would
    // turn 'I' into a dotless i. The length can change, so offsets into the input don't carry
    // over.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Bytes of 0x80 and above pass through, so UTF-8 text stays intact and keeps its length.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes the length, so different sizes can't match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

// ---- percent and form encoding ----------------------------------------------

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lenient form: a '%' without two hex digits after it is kept as text, so "100%" and "%zz"
// come back unchanged. The decoded bytes may not be valid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            // With the loop's own step this passes the whole escape. Output isn't scanned again:
            // "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> percent_decode_exact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Where percent_decode would keep a broken or cut-off escape as text, this one refuses the
        // whole input.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_digit_value(text[i + 1]);
        const int lo = hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Works byte by byte, so a character outside ASCII becomes several escapes: U+00E9 gives "%C3%A9".
// Bytes listed in also_keep are left as they are; if '%' is among them, the output can no longer
// be told from existing escapes.
std::string percent_encode(std::string_view bytes, std::string_view also_keep) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const bool keep = is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' ||
                          also_keep.find(ch) != std::string_view::npos;
        if (keep) {
            out += ch;
        } else {
            append_escape(out, static_cast<unsigned char>(ch));
        }
    }
    return out;
}

std::string percent_encode_component(std::string_view bytes) { return percent_encode(bytes); }

FormPairs parse_form_pairs(std::string_view query) {
    FormPairs pairs;
    auto decode = [](std::string_view s) {
        // '+' must become a space before the escapes are decoded, or the plus that "%2B" stands
        // for would turn into a space as well.
        std::string plus(s);
        for (char& c : plus)
            if (c == '+') c = ' ';
        // The repair to valid UTF-8 comes last because escapes can produce any bytes.
        return valid_utf8_text(percent_decode(plus));
    };
    std::size_t start = 0;
    // start may equal the size, for an empty query or after a final '&'; that piece is empty and
    // skipped. The last piece sets start to size + 1, which ends the loop.
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view piece = query.substr(start, amp - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            // Only the first '=' splits: "a=b=c" gives "a" and "b=c". Without one, eq is npos, so
            // the name is the whole piece and the value is empty.
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = amp + 1;
    }
    return pairs;
}

std::string serialize_form_pairs(const FormPairs& pairs) {
    std::string out;
    auto encode = [&out](std::string_view s) {
        for (const char ch : s) {
            const auto b = static_cast<unsigned char>(ch);
            if (ch == ' ') {
                out += '+';
            } else if (kept_in_form(b)) {
                out += ch;
            } else {
                append_escape(out, b);
            }
        }
    };
    for (const auto& [name, value] : pairs) {
        // out is empty only before the first pair, since even a pair of empty strings writes its
        // '='.
        if (!out.empty()) out += '&';
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

// ---- truthiness and numbers -------------------------------------------------

bool json_truthy(const Json& v) {
    // Follows JavaScript's idea of truth: null, false, zero, NaN and the empty string are false.
    // Arrays and objects are true even when empty, and so is the string "0".
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            return d != 0 && !std::isnan(d);
        }
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        default:
            return true;
    }
}

// The shape is checked by hand first, because from_chars would also take "inf" and "nan" and would
// stop quietly at trailing text. Here the whole input must be one decimal number.
std::optional<double> read_decimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t mantissa = i;
    // Digits on both sides of the point share this count, so "5." and ".5" pass while "." is
    // refused.
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < s.size() && is_digit(s[j])) ++j, ++exp_digits;
        // "1e" and "1e+" are refused rather than read as 1.
        if (exp_digits == 0) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    // Starts after the sign, since from_chars doesn't accept a leading '+'; the sign is put back
    // at the end.
    const char* first = s.data() + mantissa;
    const char* last = s.data() + s.size();
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    if (r.ptr != last) return std::nullopt;
    // from_chars reports too large and too small with the same code, so the order of magnitude
    // decides: "1e400" has order 400 and is refused, "1e-400" has -400 and becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is infinite and refused; too small is zero.
        if (decimal_order(s.substr(mantissa)) >= 0) return std::nullopt;
        value = 0;
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    if (negative) value = -value;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Empty or blank text gives nullopt, not 0.
std::optional<double> number_from_text(std::string_view text) { return read_decimal(trim_white(text)); }

// Accepts numbers and strings that hold one. Booleans and null give nullopt instead of 1 or 0, and
// whole numbers beyond 2^53 may be rounded.
std::optional<double> json_number(const Json& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        if (std::isfinite(d)) return d;
        return std::nullopt;
    }
    if (v.is_string()) return number_from_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
    // One leading '+' is allowed; "+" alone, "-5" and "++5" are refused.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (const char c : s)
        if (!is_digit(c)) return std::nullopt;
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Only overflow is left to catch after the digit check: 18446744073709551616, one above the
    // largest value, is refused instead of wrapping.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Makes text fit for a single line by writing control characters as visible escapes. A backslash
// already in the text isn't doubled, so the result can't be turned back reliably.
std::string one_line_text(std::string_view text, std::size_t max_chars) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    const std::string valid = valid_utf8_text(text);
    std::string out;
    out.reserve(valid.size());
    std::size_t chars = 0;
    std::size_t at = 0;
    while (at < valid.size()) {
        // Reached only while text remains, so text of exactly max_chars gets no ellipsis. The
        // ellipsis comes on top of the limit, and an escape such as "\x1B" counts as the one
        // character it stands for.
        if (chars == max_chars) {
            out += "\u2026";
            break;
        }
        std::size_t bad = 0;
        // valid has been repaired, so the length is at least 1 already; the max makes sure the
        // loop always advances.
        const std::size_t len = std::max<std::size_t>(1, utf8_sequence(valid, at, bad));
        const auto c = static_cast<unsigned char>(valid[at]);
        // C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
        const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(valid[at + 1]) < 0xA0;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || c1) {
            // For a C1 control the second byte equals the code point: C2 85 is U+0085 and is
            // written as "\x85".
            const unsigned code = c1 ? static_cast<unsigned char>(valid[at + 1]) : c;
            out += "\\x";
            out += k_hex[code >> 4];
            out += k_hex[code & 0xF];
        } else {
            out.append(valid, at, len);
        }
        at += len;
        ++chars;
    }
    return out;
}

}  // namespace qf
