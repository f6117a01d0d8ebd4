#pragma once
// Small rules shared by the record cleaners.

#include <string>
#include <string_view>

#include <qf/common.hpp>
#include <qf/text.hpp>

namespace gadgets::detail {

// obj[key] when obj is an object holding key, else a null value.
const qf::Json& field(const qf::Json& obj, std::string_view key);

// A JSON boolean as it is; anything else is false.
bool flag_or_false(const qf::Json& value);

// Exactly "YYYY-MM-DD" naming a real calendar day.
bool is_calendar_date(std::string_view text);

// clean_line of the value at 10 characters when that is a real date, else "".
std::string clean_date(const qf::Json& value);

// Applies the list rule: each item of an array through clean(item), dropped
// items not counted, stopping once limit items are kept; [] otherwise.
template <class Clean>
qf::Json clean_list(const qf::Json& value, std::size_t limit, Clean&& clean) {
    qf::Json out = qf::Json::array();
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (out.size() >= limit) break;
        if (auto kept = clean(item)) out.push_back(std::move(*kept));
    }
    return out;
}

}  // namespace gadgets::detail
