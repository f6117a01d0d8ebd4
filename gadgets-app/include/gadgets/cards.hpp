#pragma once
// What the Gadgets and Shopping list pages show across all gadgets, worked
// out from the gadget list: one card per gadget (counts,
// what is still needed, what it costs) and one row per part still needed;
// and the order of the build-guide list.

#include <cstdint>
#include <string>
#include <vector>

#include <qf/common.hpp>

#include <gadgets/store.hpp>

namespace gadgets {

// A part's price in whole cents (0 without a numeric price), rounded half
// away from zero and held within 64 bits.
std::int64_t part_cents(const qf::Json& part);

// A part's "qty" when it is a whole number within 64 bits, else 1.
std::int64_t part_quantity(const qf::Json& part);

// {"id", "name", "about", "look", "material", "cover", "edited", "waiting",
// "parts", "have", "ordered", "need", "left", "whole", "unpriced"}.
qf::Json gadget_card(const ListedGadget& gadget);

// The cards of every gadget, newest "edited" first. Takes the store lock
// for the scan; a gadget whose file hasn't changed since the last listing
// keeps its card (with a fresh "cover" link).
std::vector<qf::Json> gadget_cards(GadgetStore& store);

// {"gadget": {"id", "name"}, "part": the part} for every part in state
// "need", gadgets in the order given, parts in their stored order.
std::vector<qf::Json> shopping_rows(const std::vector<ListedGadget>& gadgets);

// One build guide of the list, with the key it is ordered by: its "when"
// ("%Y-%m-%dT%H:%M:%S", local time), a space, and its file name.
struct GuideEntry {
    qf::Json entry;
    std::string key;
};

// Newest first (the key compared byte by byte, largest first); equal keys
// keep their order.
void sort_guides(std::vector<GuideEntry>& guides);

}  // namespace gadgets
