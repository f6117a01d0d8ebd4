/*
 * Builds a complete gadget record from any JSON value by running each known key through its own
 * cleaning rule. Missing or malformed input still yields a record with the full set of keys,
 * filled with defaults, empty values or nulls, so later code can rely on the shape.
 */
#include <gadgets/gadget.hpp>

#include <gadgets/case.hpp>
#include <gadgets/clean.hpp>
#include <gadgets/parts.hpp>
#include <gadgets/steps.hpp>
#include <gadgets/video.hpp>

#include "record_rules.hpp"

namespace gadgets {

using qf::Json;
using detail::field;

Gadget normalize_gadget(const Json& value) {
    // Built key by key in the record's order; nothing of the input is copied
    // except through its key's rule, and the input's own "v" is never read.
    Gadget g = Json::object();
    g["v"] = 1;
    g["id"] = clean_line(field(value, "id"), 64);
    g["name"] = name_or_default(field(value, "name"));
    g["about"] = clean_text(field(value, "about"), 500);
    g["time"] = clean_line(field(value, "time"), 120);
    g["battery"] = clean_line(field(value, "battery"), 120);
    // Both times are kept as plain lines of at most 40 characters; nothing here checks that they
    // are dates.
    g["created"] = clean_line(field(value, "created"), 40);
    g["edited"] = clean_line(field(value, "edited"), 40);
    g["video"] = clean_video(field(value, "video"));
    g["want"] = clean_text(field(value, "want"), 2000);
    const Json& look = field(value, "look");
    // Any value but the exact text "radar" becomes null.
    g["look"] = look.is_string() && look.get_ref<const std::string&>() == "radar" ? Json("radar") : Json(nullptr);
    const std::string material = material_or_empty(field(value, "material"));
    // An unknown or missing material falls back to print, so the stored word is one from the
    // table.
    g["material"] = material.empty() ? std::string(material_word(Material::print)) : material;
    g["parts"] = clean_parts(field(value, "parts"), true);
    g["case"] = clean_case(field(value, "case"));
    g["wires"] = clean_wires(field(value, "wires"));
    g["steps"] = clean_steps(field(value, "steps"), true);
    g["facts"] = clean_facts(field(value, "facts"));
    g["worth"] = clean_worth(field(value, "worth"));
    return g;
}

}  // namespace gadgets
