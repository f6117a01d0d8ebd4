#pragma once
// The case a gadget is built into, and what a finished one could sell for.
//
//   Case       {"note", "pieces", "printer", "shops", "tips"}, or null when it
//              has neither a piece nor a shop.
//   CasePiece  {"name", "what", "size", "place", "plastic"}
//   CasePrinter{"name", "bed"}; null as a whole without a usable bed.
//   CaseShop   {"name", "what", "url", "for"}: name and link never empty.
//   CaseTip    a Fact plus "for".
//   Worth      {"prices", "why", "like", "before"}, or null without a usable
//              price range.
//   PriceRange {"for", "low", "high"}: 0 < low <= high.
//   LookAlike  {"name", "what", "price", "url", "seen"}
//
// "for" is always a Material word or "". Pure functions of JSON values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <qf/common.hpp>

namespace gadgets {

// What a gadget's outside is made of.
enum class Material { print, carbon, aluminum };

std::string_view material_word(Material material);
// The exact word only: no trimming, letter case counts.
std::optional<Material> material_from_word(std::string_view word);
// A JSON string that is exactly a Material word gives that word; anything
// else gives "".
std::string material_or_empty(const qf::Json& value);

inline constexpr std::size_t k_max_case_items = 12;

qf::Json clean_case_pieces(const qf::Json& value);
qf::Json clean_case_shops(const qf::Json& value);
qf::Json clean_case(const qf::Json& value);

qf::Json clean_worth_prices(const qf::Json& value);
qf::Json clean_look_alikes(const qf::Json& value);
qf::Json clean_worth(const qf::Json& value);

}  // namespace gadgets
