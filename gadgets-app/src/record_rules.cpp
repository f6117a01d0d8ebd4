/*
 * Holds the small checks the record cleaners share: reading a member without throwing, and
 * accepting only real calendar dates.
 */
#include "record_rules.hpp"

#include <chrono>

#include <gadgets/clean.hpp>

namespace gadgets::detail {

const qf::Json& field(const qf::Json& obj, std::string_view key) {
    // One null that lives as long as the program, so a reference can be returned on a miss and
    // calls can be nested. On a hit the reference leads into obj.
    static const qf::Json k_null;
    if (!obj.is_object()) return k_null;
    auto it = obj.find(key);
    return it == obj.end() ? k_null : *it;
}

bool flag_or_false(const qf::Json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    auto digits = [&](std::size_t from, std::size_t count, int& out) {
        out = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0;
    if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return false;
    const std::chrono::year_month_day day{std::chrono::year{y},
                                          std::chrono::month{static_cast<unsigned>(m)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    // Digits alone would let 2025-02-29 through; ok() knows the month lengths and leap years and
    // refuses it.
    return day.ok();
}

std::string clean_date(const qf::Json& value) {
    std::string text = clean_line(value, 10);
    return is_calendar_date(text) ? text : std::string();
}

}  // namespace gadgets::detail
