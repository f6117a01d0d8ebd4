/*
 * Turns loosely typed part records into parts with a fixed set of fields, known words and bounded
 * numbers. clean_parts sends its items through clean_part, which uses the price, quantity and
 * triple readers, and then gives repeated ids a new one. A value that can't be read becomes a
 * default, an empty text or null instead of an error. with_app_fields decides whether a stored id,
 * state and "mine" flag count or are ignored.
 */
#include <gadgets/parts.hpp>

#include <charconv>
#include <cmath>
#include <set>
#include <string>

#include <gadgets/clean.hpp>
#include <gadgets/uuid.hpp>

#include "record_rules.hpp"

namespace gadgets {

using qf::Json;
using detail::field;

namespace {

// The position of each word is the number of its enum value, in both directions, so the order must
// match PartGroup, and the next list PartState. The lookup loops count to 5 and 4, so a new word
// needs its loop raised too.
constexpr std::string_view k_group_words[] = {"sensor", "brain", "power", "hardware", "tools"};
constexpr std::string_view k_state_words[] = {"need", "ordered", "have", "skip"};

// Empty text gives true, so the callers test for emptiness or length themselves.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits only, or groups of thousands: "1,299", "12,345,678".
bool is_whole_amount(std::string_view whole) {
    if (whole.empty()) return false;
    if (all_digits(whole)) return true;
    // For "12,345,678" the first group is "12" and the loop then takes "345" and "678". "1299,500"
    // fails on its four-digit start, and "1,29" on its two-digit group.
    std::size_t comma = whole.find(',');
    std::string_view first = whole.substr(0, comma);
    if (first.empty() || first.size() > 3 || !all_digits(first)) return false;
    while (comma != std::string_view::npos) {
        const std::size_t next = whole.find(',', comma + 1);
        std::string_view group = whole.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
        if (group.size() != 3 || !all_digits(group)) return false;
        comma = next;
    }
    return true;
}

// " us$1,299.50 " is trimmed and raised to "US$1,299.50", loses its prefix, splits into "1,299"
// and "50", and is read as 1299.50. A sign, a missing whole part as in ".50" or a bare dot as in
// "12." gives nothing.
std::optional<double> read_price_text(std::string_view raw) {
    std::string text(qf::trim_white(raw));
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string_view t = text;
    if (t.ends_with("USD")) t.remove_suffix(3);
    if (t.starts_with("US$"))
        t.remove_prefix(3);
    else if (t.starts_with("USD"))
        t.remove_prefix(3);
    else if (t.starts_with("$"))
        t.remove_prefix(1);
    const std::string_view amount = qf::trim_white(t);

    const std::size_t dot = amount.find('.');
    const std::string_view whole = amount.substr(0, dot);
    // Without a dot the fraction is "0", so "12" is read as "12.0"; a dot with nothing after it
    // leaves the fraction empty and is refused.
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : amount.substr(dot + 1);
    if (fraction.empty() || !all_digits(fraction) || !is_whole_amount(whole)) return std::nullopt;

    std::string plain;
    for (char c : whole)
        if (c != ',') plain += c;
    plain += '.';
    plain += fraction;
    return qf::read_decimal(plain);
}

// How many pieces: a number or a numeric text, rounded up into 1..999.
long long read_quantity(const Json& value) {
    std::optional<double> number;
    if (value.is_number())
        number = value.get<double>();
    else if (value.is_string())
        number = qf::read_decimal(qf::trim_white(value.get_ref<const std::string&>()));
    // Text that is no number counts as one piece.
    if (!number || !std::isfinite(*number)) return 1;
    const double up = std::ceil(*number);
    // The bounds are tested before the cast, because casting a double too large for long long is
    // undefined. So 2.1 gives 3, 0 and -4 give 1, and 5000 gives 999.
    if (up < 1) return 1;
    if (up > 999) return 999;
    return static_cast<long long>(up);
}

}  // namespace

std::string_view part_group_word(PartGroup group) { return k_group_words[static_cast<int>(group)]; }
std::string_view part_state_word(PartState state) { return k_state_words[static_cast<int>(state)]; }

std::optional<PartGroup> part_group_from_word(std::string_view word) {
    for (int i = 0; i < 5; ++i)
        if (k_group_words[i] == word) return static_cast<PartGroup>(i);
    return std::nullopt;
}

std::optional<PartState> part_state_from_word(std::string_view word) {
    for (int i = 0; i < 4; ++i)
        if (k_state_words[i] == word) return static_cast<PartState>(i);
    return std::nullopt;
}

std::optional<double> read_price(const Json& value) {
    std::optional<double> number;
    if (value.is_number())
        number = value.get<double>();
    else if (value.is_string())
        number = read_price_text(value.get_ref<const std::string&>());
    // Out of range means no price, not the nearest bound: 100000 is kept and 100001 is dropped.
    if (!number || !std::isfinite(*number) || *number < 0 || *number > 100000) return std::nullopt;
    const double cents = std::round(*number * 100) / 100;
    // -0.0 isn't below zero, so it passes the range test above and is caught here.
    return cents == 0 ? 0.0 : cents;  // never a negative zero
}

// All or nothing: one item that isn't a number or lies outside low..3000 makes the whole triple
// null. clean_part passes 0.1 as low for sizes, which must be positive, and -3000 for places.
Json clean_triple(const Json& value, double low) {
    if (!value.is_array() || value.size() != 3) return nullptr;
    Json out = Json::array();
    for (const auto& item : value) {
        if (!item.is_number()) return nullptr;
        const double v = item.get<double>();
        // Written as a negated "inside" test so that NaN, which fails every comparison, is refused
        // as well.
        if (!(v >= low && v <= 3000)) return nullptr;
        const double tenth = std::round(v * 10) / 10;
        // Whole values are stored as integers: 12.04 rounds to 12 and is kept as 12, while 12.34
        // is kept as 12.3.
        if (tenth == std::round(v))
            out.push_back(static_cast<long long>(tenth));
        else
            out.push_back(tenth);
    }
    return out;
}

std::optional<Part> clean_part(const Json& item, bool with_app_fields) {
    if (!item.is_object()) return std::nullopt;
    std::string name = clean_line(field(item, "name"), 200);
    std::string model = clean_line(field(item, "model"), 120);
    if (name.empty()) {
        // Without app fields a part with no name is dropped; with them it stays, under its model
        // or as "Unnamed part".
        if (!with_app_fields) return std::nullopt;
        name = model.empty() ? std::string("Unnamed part") : model;
    }
    const std::optional<double> price = read_price(field(item, "price"));
    const bool optional = detail::flag_or_false(field(item, "optional"));
    const std::string stored_id = with_app_fields ? clean_line(field(item, "id"), 64) : std::string();
    const std::string stored_state = with_app_fields ? clean_line(field(item, "state"), 64) : std::string();
    const PartGroup group =
        part_group_from_word(qf::lower_text(clean_line(field(item, "group"), 20))).value_or(PartGroup::hardware);

    // Optional parts and tools start as "skip", the others as "need". A stored state replaces that
    // only if it is a known word, and without app fields stored_state is empty, so the default
    // stands.
    PartState state = optional || group == PartGroup::tools ? PartState::skip : PartState::need;
    if (auto kept = part_state_from_word(stored_state)) state = *kept;

    const Json& url = field(item, "url");
    std::optional<std::string> link;
    if (url.is_string()) link = clean_link(url.get_ref<const std::string&>());

    Part part = Json::object();
    part["id"] = stored_id.empty() ? new_uuid() : stored_id;
    part["name"] = name;
    part["model"] = model;
    part["what"] = clean_text(field(item, "what"), 500);
    part["group"] = part_group_word(group);
    part["qty"] = read_quantity(field(item, "qty"));
    part["price"] = price ? Json(*price) : Json(nullptr);
    part["shop"] = clean_line(field(item, "shop"), 80);
    part["url"] = link.value_or(std::string());
    // The date belongs to the price, so it is emptied when no price could be read.
    part["seen"] = price ? detail::clean_date(field(item, "seen")) : std::string();
    part["size"] = clean_triple(field(item, "size"), 0.1);
    part["place"] = clean_triple(field(item, "place"), -3000);
    part["optional"] = optional;
    // Counts only on an optional part; on a required one it is false whatever the record says.
    part["maybe"] = optional && detail::flag_or_false(field(item, "maybe"));
    part["state"] = part_state_word(state);
    part["note"] = clean_text(field(item, "note"), 1000);
    part["mine"] = with_app_fields && detail::flag_or_false(field(item, "mine"));
    return part;
}

Json clean_parts(const Json& value, bool with_app_fields) {
    Json parts = detail::clean_list(value, k_max_parts, [&](const Json& item) { return clean_part(item, with_app_fields); });
    std::set<std::string> seen;
    for (auto& part : parts) {
        auto& id = part["id"];
        // The first part with an id keeps it, and a later one with the same id gets a new one:
        // "a", "b", "a" becomes "a", "b" and a fresh id.
        if (!seen.insert(id.get<std::string>()).second) id = new_uuid();
    }
    return parts;
}

}  // namespace gadgets
