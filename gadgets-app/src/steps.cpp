/*
 * Turns the steps, wires and facts of an answer into records with fixed keys and limited lengths.
 * Each list goes through clean_list, which calls the cleaner for one item and drops those that
 * answer nullopt. find_fact_source goes the other way, from a cleaned fact back to the raw item it
 * came from.
 */
#include <gadgets/steps.hpp>

#include <gadgets/clean.hpp>

#include "record_rules.hpp"

namespace gadgets {

using qf::Json;
using detail::field;

namespace {

// Counts kept names; blank ones don't use up a place.
constexpr std::size_t k_max_step_parts = 20;

// Text that clean_link refuses becomes "", so the key is always there.
std::string link_or_empty(const Json& value) {
    if (!value.is_string()) return {};
    return clean_link(value.get_ref<const std::string&>()).value_or(std::string());
}

const std::string& text_or_empty(const Json& value) {
    static const std::string k_empty;
    return value.is_string() ? value.get_ref<const std::string&>() : k_empty;
}

}  // namespace

// A step without text is dropped, whatever else it holds. For a plain text, field finds no
// members, so parts is [] and done is false. done is also false whenever with_done is false, even
// if the item says true.
std::optional<Json> clean_step(const Json& item, bool with_done) {
    // A list of plain texts is a list of steps.
    std::string text = clean_text(item.is_object() ? field(item, "text") : item, 2000);
    if (text.empty()) return std::nullopt;
    Json parts = Json::array();
    const Json& names = field(item, "parts");
    if (names.is_array()) {
        for (const auto& name : names) {
            if (parts.size() >= k_max_step_parts) break;
            std::string line = clean_line(name, 200);
            if (!line.empty()) parts.push_back(std::move(line));
        }
    }
    Json step = Json::object();
    step["text"] = std::move(text);
    step["parts"] = std::move(parts);
    step["done"] = with_done && detail::flag_or_false(field(item, "done"));
    return step;
}

Json clean_steps(const Json& value, bool with_done) {
    return detail::clean_list(value, k_max_steps, [&](const Json& item) { return clean_step(item, with_done); });
}

// A plain text such as "Example board" is taken as the part with an empty pin. Another type gives
// two empty texts, which clean_wire then judges.
Json clean_wire_end(const Json& value) {
    Json end = Json::object();
    if (value.is_string()) {
        end["part"] = clean_line(value, 200);
        end["pin"] = "";
    } else {
        end["part"] = clean_line(field(value, "part"), 200);
        end["pin"] = clean_line(field(value, "pin"), 80);
    }
    return end;
}

// One named end is enough: a wire from pin "VCC" of no part to "Example board" is kept.
std::optional<Json> clean_wire(const Json& item) {
    Json from = clean_wire_end(field(item, "from"));
    Json to = clean_wire_end(field(item, "to"));
    // Pins alone say nothing about where the wire goes.
    if (from["part"].get_ref<const std::string&>().empty() && to["part"].get_ref<const std::string&>().empty())
        return std::nullopt;
    Json wire = Json::object();
    wire["from"] = std::move(from);
    wire["to"] = std::move(to);
    wire["color"] = clean_line(field(item, "color"), 40);
    wire["note"] = clean_text(field(item, "note"), 500);
    return wire;
}

Json clean_wires(const Json& value) { return detail::clean_list(value, k_max_wires, clean_wire); }

// Either a title or a body is enough to keep a fact; a link alone isn't.
std::optional<Json> clean_fact(const Json& item) {
    std::string title = clean_line(field(item, "title"), 200);
    std::string body = clean_text(field(item, "body"), 2000);
    if (title.empty() && body.empty()) return std::nullopt;
    Json fact = Json::object();
    fact["title"] = std::move(title);
    fact["body"] = std::move(body);
    fact["url"] = link_or_empty(field(item, "url"));
    return fact;
}

Json clean_facts(const Json& value) { return detail::clean_list(value, k_max_facts, clean_fact); }

// Cleans each raw item with the same limits as clean_fact, 200 and 2000, because fact holds
// cleaned text; if the limits differed, long facts would no longer match. The first match wins
// among duplicates, and the pointer leads into raw.
const Json* find_fact_source(const Json& fact, const Json& raw) {
    const Json& title = field(fact, "title");
    const Json& body = field(fact, "body");
    if (!title.is_string() || !body.is_string() || !raw.is_array()) return nullptr;
    for (const auto& item : raw) {
        if (clean_line(field(item, "title"), 200) == title.get_ref<const std::string&>() &&
            clean_text(field(item, "body"), 2000) == body.get_ref<const std::string&>())
            return &item;
    }
    return nullptr;
}

// A missing or non-text member counts as "", so two records that both lack the key are the same.
bool same_text_ignoring_case(const Json& a, const Json& b, std::string_view key) {
    return qf::lower_text(text_or_empty(field(a, key))) == qf::lower_text(text_or_empty(field(b, key)));
}

}  // namespace gadgets
