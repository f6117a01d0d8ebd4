/*
 * Condenses stored gadget records into display data: one summary card per gadget, plus flat rows
 * of the parts still needed. Lookups go through a helper that answers null for whatever is
 * missing, so malformed records count as having no data instead of throwing. Money is added up as
 * whole cents and turned into decimal amounts when the card is written. The store runs the card
 * builder as a callback while its lock is held, and the ordering by edit time follows after the
 * lock is released.
 */
#include <gadgets/cards.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace gadgets {
namespace {

// Hands out a shared static null when the key or the object is missing, so calls can be chained
// without checks. The result refers into the object passed in and must not outlive it.
const qf::Json& field(const qf::Json& object, const char* key) {
    static const qf::Json k_null;
    if (!object.is_object()) return k_null;
    auto it = object.find(key);
    return it == object.end() ? k_null : *it;
}

bool is_text(const qf::Json& v, const char* text) { return v.is_string() && v.get_ref<const std::string&>() == text; }

// Sums wrap around on overflow, as 64-bit sums of cents did before.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    // Signed overflow is undefined in C++, so the addition is done unsigned: the largest value
    // plus 1 gives the smallest.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

}  // namespace

std::int64_t part_cents(const qf::Json& part) {
    const qf::Json& price = field(part, "price");
    if (!price.is_number()) return 0;
    // Rounding matters because 19.99 * 100.0 comes out just under 1999, and a plain cast would
    // give 1998.
    const double cents = std::round(price.get<double>() * 100.0);  // halves away from zero
    // NaN would slip through both range checks below, and casting it to an integer is undefined.
    if (std::isnan(cents)) return 0;
    // 2^63 is exactly representable; anything at or above it is out of range.
    if (cents >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // The comparison is strict because -2^63 itself still fits.
    if (cents < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cents);
}

// A missing, fractional or textual quantity counts as 1, and so does an unsigned one too big for
// the signed type. Zero and negative integers pass through unchanged.
std::int64_t part_quantity(const qf::Json& part) {
    const qf::Json& qty = field(part, "qty");
    if (qty.is_number_unsigned()) {
        auto v = qty.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                          : 1;
    }
    if (qty.is_number_integer()) return qty.get<std::int64_t>();
    return 1;
}

qf::Json gadget_card(const ListedGadget& gadget) {
    const qf::Json& record = gadget.record;
    const qf::Json& parts = field(record, "parts");
    const bool has_parts = parts.is_array() && !parts.empty();

    // Tools stay out of the part counts and the whole cost, yet still count as needed. With one
    // part had at 10.00, four needed at 2.50 and a needed tool at 30.00: counted 2, need 2, whole
    // 20.00, left 40.00.
    std::int64_t counted = 0, have = 0, ordered = 0, need = 0, unpriced = 0;
    std::int64_t left = 0, whole = 0;
    if (parts.is_array()) {
        for (const auto& part : parts) {
            const qf::Json& state = field(part, "state");
            if (is_text(state, "skip")) continue;
            const std::int64_t cost = wrapping_mul(part_cents(part), part_quantity(part));
            if (!is_text(field(part, "group"), "tools")) {
                ++counted;
                if (is_text(state, "have")) ++have;
                if (is_text(state, "ordered")) ++ordered;
                whole = wrapping_add(whole, cost);
            }
            if (is_text(state, "need")) {
                ++need;
                left = wrapping_add(left, cost);
                // Null covers both an absent price and an explicit null; a price of 0 counts as
                // priced.
                if (field(part, "price").is_null()) ++unpriced;
            }
        }
    }

    qf::Json card = qf::Json::object();
    for (const char* key : {"id", "name", "about", "look", "material"}) card[key] = field(record, key);
    card["cover"] = cover_url(gadget.folder);
    card["edited"] = field(record, "edited");
    // Looks at the raw list, so a gadget whose parts are all skipped is not waiting although its
    // counts are 0.
    card["waiting"] = !has_parts;
    card["parts"] = counted;
    card["have"] = have;
    card["ordered"] = ordered;
    card["need"] = need;
    card["left"] = static_cast<double>(left) / 100.0;
    card["whole"] = static_cast<double>(whole) / 100.0;
    card["unpriced"] = unpriced;
    return card;
}

std::vector<qf::Json> gadget_cards(GadgetStore& store) {
    std::vector<GadgetStore::ListedCard> listed;
    {
        std::lock_guard hold(store.lock());
        listed = store.scan_cards(gadget_card);
        // The cover may change without the record: its link is fresh each time.
        for (auto& entry : listed) entry.card["cover"] = cover_url(entry.folder);
    }
    // Latest edit first; gadgets with equal edit values keep the order of the scan.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.edited > b.edited; });
    std::vector<qf::Json> cards;
    cards.reserve(listed.size());
    for (auto& entry : listed) cards.push_back(std::move(entry.card));
    return cards;
}

std::vector<qf::Json> shopping_rows(const std::vector<ListedGadget>& gadgets) {
    std::vector<qf::Json> rows;
    for (const auto& gadget : gadgets) {
        const qf::Json& parts = field(gadget.record, "parts");
        if (!parts.is_array()) continue;
        for (const auto& part : parts) {
            if (!is_text(field(part, "state"), "need")) continue;
            qf::Json row = qf::Json::object();
            row["gadget"] = {{"id", field(gadget.record, "id")}, {"name", field(gadget.record, "name")}};
            row["part"] = part;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void sort_guides(std::vector<GuideEntry>& guides) {
    // guide_entry starts the key with the time, so descending order puts the newest guide first.
    std::stable_sort(guides.begin(), guides.end(),
                     [](const GuideEntry& a, const GuideEntry& b) { return a.key > b.key; });
}

}  // namespace gadgets
