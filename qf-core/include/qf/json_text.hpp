#pragma once
// Turning outside text into JSON a strict parser accepts, parsing it, reading
// a JSON object from a file, and the deep merge that lays patches and saved
// documents over their defaults. Pure functions (apart from the file read),
// callable from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common.hpp"
#include "qf/text.hpp"

namespace qf {

// Deeper nesting than this is refused before parsing, so hostile input can't
// exhaust the stack of anything that walks the value recursively.
inline constexpr std::size_t k_max_json_depth = 512;

// Either a view of the caller's input (nothing had to change, so nothing was
// copied) or a text of its own. A borrowed view is valid as long as the input.
class CompatText {
public:
    explicit CompatText(std::string_view borrowed) : m_borrowed(borrowed) {}
    explicit CompatText(std::string owned) : m_owned(std::move(owned)) {}

    std::string_view view() const { return m_owned ? std::string_view(*m_owned) : m_borrowed; }
    // Whether this is a new text rather than the input itself.
    bool changed() const { return m_owned.has_value(); }
    std::string str() const { return std::string(view()); }

private:
    std::string_view m_borrowed;
    std::optional<std::string> m_owned;
};

// The value of the four hex digits at the start of `bytes`, if there are four.
std::optional<std::uint16_t> read_hex4(std::string_view bytes);

// Appends input[last_copied, escape) and "\ufffd" to `out` (created on the
// first call with room for the whole input) and moves `last_copied` past the
// six-byte escape.
void write_replacement_escape(std::string_view input, std::optional<std::string>& out,
                              std::size_t& last_copied, std::size_t escape);

// Replaces every "\uXXXX" escape of a lone UTF-16 surrogate with "\ufffd";
// escaped backslashes are never read as the start of an escape.
CompatText fix_lone_surrogates(std::string_view text);

// Invalid UTF-8 becomes U+FFFD (one per maximal invalid subsequence), then
// lone surrogate escapes are fixed. Clean input comes back as a view of itself.
CompatText json_text_from_bytes(std::string_view bytes);

// A strict parse of one JSON value followed by nothing but white space, with
// nesting limited to k_max_json_depth. Errors name the line and column.
Result<Json> parse_json_strict(std::string_view text);

// json_text_from_bytes, then parse_json_strict.
Result<Json> parse_json_compat(std::string_view bytes);

// The JSON object a file holds. Errors: the read error in words, the parse
// error, or "not an object".
Result<Json> read_json_object(const std::filesystem::path& path);

// Objects merge key by key (new keys at the end, existing ones keep their
// place); any other patch value replaces the target. A null is stored as
// null: a merge never removes a key.
Json merge_json(Json target, Json patch);

}  // namespace qf
