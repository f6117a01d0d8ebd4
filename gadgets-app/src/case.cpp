/*
 * Rebuilds the case and worth sections of a record from arbitrary JSON, taking over known keys and
 * passing each value through a cleaning rule. The lists share one pattern: a lambda builds a fresh
 * object from an item, or returns nothing when a required field is unusable. A section whose
 * essential lists end up empty becomes null as a whole, so readers need to test for null before
 * looking inside. Material names are checked against a single word table.
 */
#include <gadgets/case.hpp>

#include <gadgets/clean.hpp>
#include <gadgets/parts.hpp>
#include <gadgets/steps.hpp>

#include "record_rules.hpp"

namespace gadgets {

using qf::Json;
using detail::field;

namespace {

// A word's position is the numeric value of its Material, so the table and the enum must keep the
// same order. The loop in material_from_word runs to 3 and has to grow along with the table.
constexpr std::string_view k_material_words[] = {"print", "carbon", "aluminum"};

std::optional<std::string> link_of(const Json& value) {
    // The type test comes first because get_ref throws when the value is not a string.
    if (!value.is_string()) return std::nullopt;
    return clean_link(value.get_ref<const std::string&>());
}

Json price_or_null(const Json& value) {
    const auto price = read_price(value);
    return price ? Json(*price) : Json(nullptr);
}

}  // namespace

std::string_view material_word(Material material) { return k_material_words[static_cast<int>(material)]; }

std::optional<Material> material_from_word(std::string_view word) {
    for (int i = 0; i < 3; ++i)
        if (k_material_words[i] == word) return static_cast<Material>(i);
    return std::nullopt;
}

// An unknown material becomes an empty string, not an error. The match is exact, so "carbon" is
// kept while "Carbon" gives an empty string.
std::string material_or_empty(const Json& value) {
    if (!value.is_string()) return {};
    const auto material = material_from_word(value.get_ref<const std::string&>());
    return material ? std::string(material_word(*material)) : std::string();
}

Json clean_case_pieces(const Json& value) {
    return detail::clean_list(value, k_max_case_items, [](const Json& item) -> std::optional<Json> {
        std::string name = clean_line(field(item, "name"), 200);
        // The name is the one thing a piece can't do without; the other fields are stored in
        // whatever form their cleaning rule returns.
        if (name.empty()) return std::nullopt;
        Json piece = Json::object();
        piece["name"] = std::move(name);
        piece["what"] = clean_text(field(item, "what"), 500);
        piece["size"] = clean_triple(field(item, "size"), 0.1);
        piece["place"] = clean_triple(field(item, "place"), -3000);
        piece["plastic"] = detail::flag_or_false(field(item, "plastic"));
        return piece;
    });
}

Json clean_case_shops(const Json& value) {
    return detail::clean_list(value, k_max_case_items, [](const Json& item) -> std::optional<Json> {
        std::string name = clean_line(field(item, "name"), 80);
        auto url = link_of(field(item, "url"));
        // A shop needs both a name and an acceptable link, unlike a look-alike, which may go
        // without the link.
        if (name.empty() || !url) return std::nullopt;
        Json shop = Json::object();
        shop["name"] = std::move(name);
        shop["what"] = clean_text(field(item, "what"), 500);
        shop["url"] = std::move(*url);
        shop["for"] = material_or_empty(field(item, "for"));
        return shop;
    });
}

Json clean_case(const Json& value) {
    Json pieces = clean_case_pieces(field(value, "pieces"));
    Json shops = clean_case_shops(field(value, "shops"));
    // A note, a printer or tips alone give nothing to make.
    if (pieces.empty() && shops.empty()) return nullptr;

    const Json& raw_tips = field(value, "tips");
    Json tips = clean_facts(raw_tips);
    for (auto& tip : tips) {
        // The material is read from the raw entry that find_fact_source matches to the cleaned
        // tip, so raw_tips has to be the uncleaned list. A tip with no match gets an empty
        // material.
        const Json* source = find_fact_source(tip, raw_tips);
        tip["for"] = source ? material_or_empty(field(*source, "for")) : std::string();
    }

    const Json& raw_printer = field(value, "printer");
    Json bed = clean_triple(field(raw_printer, "bed"), 10);
    Json printer = nullptr;
    // The bed size decides whether there is a printer at all: a name without a usable bed leaves
    // null.
    if (!bed.is_null()) {
        printer = Json::object();
        printer["name"] = clean_line(field(raw_printer, "name"), 80);
        printer["bed"] = std::move(bed);
    }

    Json out = Json::object();
    out["note"] = clean_text(field(value, "note"), 1000);
    out["pieces"] = std::move(pieces);
    out["printer"] = std::move(printer);
    out["shops"] = std::move(shops);
    out["tips"] = std::move(tips);
    return out;
}

Json clean_worth_prices(const Json& value) {
    return detail::clean_list(value, k_max_case_items, [](const Json& item) -> std::optional<Json> {
        const auto low = read_price(field(item, "low"));
        if (!low) return std::nullopt;
        const auto high = read_price(field(item, "high"));
        // Writing the test as !(low > 0) refuses zero, negative numbers and NaN together. A range
        // of 40 to 40 is kept, while 0 to 40 and 50 to 40 are refused.
        if (!high || !(*low > 0) || *high < *low) return std::nullopt;
        Json range = Json::object();
        range["for"] = material_or_empty(field(item, "for"));
        range["low"] = *low;
        range["high"] = *high;
        return range;
    });
}

Json clean_look_alikes(const Json& value) {
    return detail::clean_list(value, k_max_case_items, [](const Json& item) -> std::optional<Json> {
        std::string name = clean_line(field(item, "name"), 200);
        if (name.empty()) return std::nullopt;
        Json like = Json::object();
        like["name"] = std::move(name);
        like["what"] = clean_text(field(item, "what"), 500);
        // An unreadable price turns into null and a refused link into an empty string; neither
        // drops the entry.
        like["price"] = price_or_null(field(item, "price"));
        like["url"] = link_of(field(item, "url")).value_or(std::string());
        like["seen"] = detail::clean_date(field(item, "seen"));
        return like;
    });
}

Json clean_worth(const Json& value) {
    Json prices = clean_worth_prices(field(value, "prices"));
    // Without one valid price range the reasons, look-alikes and earlier facts are dropped too.
    if (prices.empty()) return nullptr;
    Json out = Json::object();
    out["prices"] = std::move(prices);
    out["why"] = clean_text(field(value, "why"), 1000);
    out["like"] = clean_look_alikes(field(value, "like"));
    out["before"] = clean_facts(field(value, "before"));
    return out;
}

}  // namespace gadgets
