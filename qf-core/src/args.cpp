#include "qf/args.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "qf/app_info.hpp"
#include "qf/json_text.hpp"

namespace qf {

namespace {

Fail unreadable() { return fail(fill("{} couldn't read that message.", app_info().name)); }

// A JSON integer from 0 up; fractions, exponents and negatives are not sizes.
std::optional<std::uint64_t> blob_size(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

}  // namespace

Result<Args> decode_message(std::string_view body) {
    if (body.size() < 4) return unreadable();
    const auto* b = reinterpret_cast<const unsigned char*>(body.data());
    const std::uint64_t n = std::uint64_t(b[0]) | (std::uint64_t(b[1]) << 8) | (std::uint64_t(b[2]) << 16) |
                            (std::uint64_t(b[3]) << 24);
    if (body.size() - 4 < n) return unreadable();

    auto parsed = parse_json_compat(body.substr(4, static_cast<std::size_t>(n)));
    if (!parsed || !parsed->is_object()) return unreadable();
    Json& message = *parsed;

    auto blobs = std::make_shared<std::vector<Blob>>();
    auto sizes = message.find("sizes");
    if (sizes != message.end() && sizes->is_array()) {
        std::uint64_t p = 4 + n;
        for (const auto& item : *sizes) {
            auto size = blob_size(item);
            if (!size) return unreadable();
            // p never exceeds the body size, so this is the overflow-free
            // form of "p + size > body.size()".
            if (*size > body.size() - p) return unreadable();
            const auto* start = b + p;
            blobs->emplace_back(start, start + *size);
            p += *size;
        }
    }

    auto list = message.find("args");
    if (list == message.end() || !list->is_array()) return unreadable();

    Args args;
    args.values.reserve(list->size());
    for (auto& v : *list) args.values.push_back(std::move(v));
    args.blobs = std::move(blobs);
    return args;
}

Args args_from_value(Json value) {
    Args args;
    if (value.is_null()) return args;
    if (value.is_array()) {
        args.values.reserve(value.size());
        for (auto& v : value) args.values.push_back(std::move(v));
    } else {
        args.values.push_back(std::move(value));
    }
    return args;
}

const Json& arg_at(const Args& args, std::size_t index) {
    static const Json k_null;
    return index < args.values.size() ? args.values[index] : k_null;
}

namespace {

// Trims Unicode White_Space at both ends; bytes that aren't UTF-8 are kept
// (and then fail the number read).
std::string_view trim_unicode_space(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < len) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    int32_t end = len;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(p, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the first significant digit of an unsigned decimal
// already checked by read_decimal ("123e4" gives 6, "0.05" gives -2),
// saturating far beyond what a double can hold.
long long decimal_order(std::string_view s) {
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
        for (; i < s.size(); ++i) exponent = std::min<long long>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return (int_digits > 0 ? int_digits - 1 : -(leading_zeros + 1)) + exponent;
}

// An optional sign, digits with an optional decimal point (at least one
// digit), an optional exponent. Words like "Infinity" and "NaN" are read but
// are not finite, so refusing them here answers the same.
std::optional<double> read_decimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t mantissa = i;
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
        if (exp_digits == 0) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    const char* first = s.data() + mantissa;
    const char* last = s.data() + s.size();
    auto r = std::from_chars(first, last, value, std::chars_format::general);
    if (r.ptr != last) return std::nullopt;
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

}  // namespace

std::optional<double> arg_number(const Args& args, std::size_t index) {
    const Json& v = arg_at(args, index);
    if (v.is_number()) {
        double d = v.get<double>();
        if (std::isfinite(d)) return d;
        return std::nullopt;
    }
    if (v.is_string()) return read_decimal(trim_unicode_space(v.get_ref<const std::string&>()));
    return std::nullopt;
}

std::string arg_text(const Args& args, std::size_t index) {
    const Json& v = arg_at(args, index);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool arg_flag(const Args& args, std::size_t index) { return json_truthy(arg_at(args, index)); }

bool json_truthy(const Json& v) {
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
            double d = v.get<double>();
            return d != 0 && !std::isnan(d);
        }
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        default:
            return true;
    }
}

}  // namespace qf
