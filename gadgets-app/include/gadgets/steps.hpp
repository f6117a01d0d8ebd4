#pragma once
// Build steps, wiring and facts of a gadget.
//
//   Step     {"text", "parts", "done"}: the action (multi-line, at most 2000
//            characters, never empty), up to 20 part names (one line of at
//            most 200 characters each), and the person's done mark.
//   Wire     {"from", "to", "color", "note"}: two WireEnds, at least one of
//            which names a part; color one line of 40, note multi-line 500.
//   WireEnd  {"part", "pin"}: one line of 200, one line of 80; may be "".
//   Fact     {"title", "body", "url"}: one line of 200, multi-line 2000, an
//            https link or ""; the title or the body is not empty.
//
// Lists: at most 200 steps, 300 wires, 100 facts; never null. Everything is
// a pure function of JSON values and may run on any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include <qf/common.hpp>

namespace gadgets {

inline constexpr std::size_t k_max_steps = 200;
inline constexpr std::size_t k_max_wires = 300;
inline constexpr std::size_t k_max_facts = 100;

// with_done keeps stored "done" marks (the app's own records); without it
// every step starts not done (an AI answer). A plain text item is a step.
std::optional<qf::Json> clean_step(const qf::Json& item, bool with_done);
qf::Json clean_steps(const qf::Json& value, bool with_done);

// A plain text is the part's name; an object gives its "part" and "pin";
// anything else gives two empty texts.
qf::Json clean_wire_end(const qf::Json& value);
// Nothing when neither end names a part.
std::optional<qf::Json> clean_wire(const qf::Json& item);
qf::Json clean_wires(const qf::Json& value);

// Nothing when both title and body are empty.
std::optional<qf::Json> clean_fact(const qf::Json& item);
qf::Json clean_facts(const qf::Json& value);

// The first item of the raw list that cleans to the fact's title and body,
// or null when none does (or raw is not an array). The pointer is into raw.
const qf::Json* find_fact_source(const qf::Json& fact, const qf::Json& raw);

// Whether a[key] and b[key] are the same text once both are lower-cased in
// full Unicode; a missing key or a value that is not text reads as "".
bool same_text_ignoring_case(const qf::Json& a, const qf::Json& b, std::string_view key);

}  // namespace gadgets
