#pragma once
// The gadget record: the one JSON object kept as a gadget's "gadget.json"
// and handed whole to the pages. Every record read from disk, sent back by a
// page or made from an answer passes through normalize_gadget before it is
// kept or shown, so its shape below always holds.
//
// Keys, always all 18 and in this order: "v" (always 1), "id", "name",
// "about", "time", "battery", "created", "edited", "video" (null or
// {"url","title"}), "want", "look" ("radar" or null), "material" ("print",
// "carbon" or "aluminum"), "parts", "case" (null or a case), "wires",
// "steps", "facts", "worth" (null or a worth). The lists are never null.

#include <qf/common.hpp>

namespace gadgets {

using Gadget = qf::Json;

// Makes any JSON value into a well-formed record. Never fails and never
// changes its input; anything that is not an object gives the record of
// defaults. Keys the record doesn't know (a page's "cover" among them) are
// dropped. The app's own bookkeeping is kept: each part's "id", "state" and
// "mine", and each step's "done".
Gadget normalize_gadget(const qf::Json& value);

}  // namespace gadgets
