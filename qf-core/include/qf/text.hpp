#pragma once
// Text work every part of the app shares: reading and checking UTF-8, the
// Unicode white space and trimming, lower-casing, percent and form encoding,
// and truthiness and numbers read from text the way the pages read them.
// Pure functions, callable from any thread.
//
// Broken UTF-8 is always read the same way: each maximal invalid subpart
// (the longest start of a sequence that could still have become valid, or
// one byte) stands for one U+FFFD, as browsers decode it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common.hpp"

namespace qf {

inline constexpr char32_t k_replacement_char = 0xFFFD;

// ---- UTF-8 ----------------------------------------------------------------

// Length (1 to 4) of the valid UTF-8 sequence that starts at byte `i`, or 0
// with `bad` set to the length of the maximal invalid subpart there.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

// The character that starts at byte `i`, moving `i` past it; a maximal
// invalid subpart reads as U+FFFD. `i` must be inside `s`.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Whether `s` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view s);

// `bytes` with every maximal invalid subpart replaced by U+FFFD.
std::string valid_utf8_text(std::string_view bytes);

// The characters of a UTF-8 text (broken parts as U+FFFD), and back.
std::u32string utf8_to_code_points(std::string_view s);
std::string code_points_to_utf8(std::u32string_view s);
// Appends one character as UTF-8; a surrogate or a value past U+10FFFF is
// written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The longest start of `text` that holds at most `max_bytes` bytes and ends
// on a character boundary (a broken part counts as one character).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The first `count` characters of `text` (a broken part counts as one).
std::string_view first_code_points(std::string_view text, std::size_t count);

// The text as one log line that nothing in it can break or forge: broken
// UTF-8 becomes U+FFFD, line ends and tabs become "\\n", "\\r" and "\\t",
// other control characters (C0, DEL and C1) "\\xHH". Past `max_chars`
// characters the rest is cut, at a character, and "…" follows.
std::string one_line_text(std::string_view text, std::size_t max_chars = std::string_view::npos);

// ---- white space ------------------------------------------------------------

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end (a broken sequence is
// not white space and stops the trim).
std::string_view trim_white(std::string_view text);
// The text without Unicode white space at its start.
std::string_view trim_white_start(std::string_view text);

// The text without ASCII space, tab, CR, LF, FF and VT at either end, for
// protocol texts such as header values.
std::string_view trim_ascii_space(std::string_view text);

// ---- letter case ----------------------------------------------------------

// Full Unicode lower-casing with the language-neutral rules (final sigma
// included), so the answer never depends on the computer's locale.
std::string lower_text(std::string_view text);

// Only A-Z become a-z; every other byte stays.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool equals_ascii_nocase(std::string_view a, std::string_view b);
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

// ---- percent and form encoding ----------------------------------------------

// The value of one hex digit, or -1.
int hex_digit_value(char c);

// Every "%" followed by two hex digits becomes that byte; any other "%"
// stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);

// Like percent_decode, but a "%" without two hex digits after it refuses the
// whole text.
std::optional<std::string> percent_decode_exact(std::string_view text);

// Percent-encodes (upper-case hex) every byte outside ASCII letters, digits,
// "-._~" and the bytes of `also_keep`.
std::string percent_encode(std::string_view bytes, std::string_view also_keep = {});

// percent_encode with nothing more kept: a URL component.
std::string percent_encode_component(std::string_view bytes);

// A query read as application/x-www-form-urlencoded pairs: split at "&",
// empty pieces skipped, each split at its first "=", "+" read as a space,
// percent escapes decoded, invalid UTF-8 replaced by U+FFFD.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form_pairs(std::string_view query);

// The pairs written back in application/x-www-form-urlencoded form, joined
// by "&" (spaces as "+").
std::string serialize_form_pairs(const FormPairs& pairs);

// ---- truthiness and numbers -------------------------------------------------

// Truthiness the way the pages see it: null, false, 0, NaN and "" are false;
// every other number and text, and every array and object (empty ones too),
// are true.
bool json_truthy(const Json& value);

// A finite decimal number: an optional sign, digits with an optional decimal
// point (at least one digit), an optional exponent, and nothing else. Too
// large is refused; too small to hold reads as zero. Words such as
// "Infinity" and "NaN", and hex, are refused.
std::optional<double> read_decimal(std::string_view text);

// read_decimal of the text with Unicode white space trimmed at both ends.
std::optional<double> number_from_text(std::string_view text);

// A finite JSON number, or number_from_text of a JSON string; none otherwise.
std::optional<double> json_number(const Json& value);

// A whole decimal number of 64 bits: an optional "+", then ASCII digits only.
std::optional<std::uint64_t> read_unsigned(std::string_view text);

}  // namespace qf
