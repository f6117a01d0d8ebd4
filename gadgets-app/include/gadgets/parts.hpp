#pragma once
// The parts list of a gadget: what to buy or have at hand, where it is sold,
// what one piece costs, how big it is, where it sits inside the gadget, and
// how far the person has got with it.
//
// A Part is a JSON object of 17 keys, always all present and in this order:
//   "id"       text, never empty, unique within one list
//   "name"     one line, at most 200 characters, never empty
//   "model"    one line, at most 120 characters
//   "what"     multi-line, at most 500 characters
//   "group"    a PartGroup word
//   "qty"      integer 1..999
//   "price"    US dollars for one piece as a floating-point number rounded
//              to cents (0..100000), or null
//   "shop"     one line, at most 80 characters
//   "url"      an https link as clean_link writes it, or ""
//   "seen"     "%Y-%m-%d" when there is a price and a real date, else ""
//   "size"     [across, up, front to back] in mm (0.1..3000) or null
//   "place"    lower left front corner in mm (-3000..3000) or null
//   "optional" boolean
//   "maybe"    boolean, only ever true for an optional part
//   "state"    a PartState word
//   "note"     multi-line, at most 1000 characters
//   "mine"     boolean: the person added the part by hand
//
// Everything here is a pure function of JSON values: it never fails, never
// changes its input and may run on any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include <qf/common.hpp>

namespace gadgets {

using Part = qf::Json;

// The kind of a part. "hardware" is what anything unknown falls back to.
enum class PartGroup { sensor, brain, power, hardware, tools };

// How far the person has got with a part.
enum class PartState { need, ordered, have, skip };

std::string_view part_group_word(PartGroup group);
std::string_view part_state_word(PartState state);
// The exact word only (letter case counts).
std::optional<PartGroup> part_group_from_word(std::string_view word);
std::optional<PartState> part_state_from_word(std::string_view word);

inline constexpr std::size_t k_max_parts = 300;

// Reads a price: a JSON number, or a text such as "$1,299.99", "12.50 usd"
// or "US$ 3". Answers the amount rounded to cents when it lies within
// 0..100000, else nothing.
std::optional<double> read_price(const qf::Json& value);

// Reads a size or place: an array of exactly three JSON numbers, each within
// low..3000. Each is rounded to one decimal and written as an integer when
// whole. Anything else gives null.
qf::Json clean_triple(const qf::Json& value, double low);

// with_app_fields is on for the app's own records (a stored gadget.json, a
// record a page sends back): "id", "state" and "mine" are read, and a part
// without a name keeps its model as its name (or "Unnamed part"). Off, for an
// AI answer and the ready-made build: those three are never read, every part
// gets a new id, the default state and "mine" false, and a nameless item is
// dropped.
std::optional<Part> clean_part(const qf::Json& item, bool with_app_fields);

// A list of at most 300 parts; [] when the value is not an array. Of two
// parts with the same id the later one gets a new id.
qf::Json clean_parts(const qf::Json& value, bool with_app_fields);

}  // namespace gadgets
