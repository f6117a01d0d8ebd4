#pragma once
// The cleaners every text of a gadget record passes through. They are pure:
// they never fail, never change their input and may run on any thread.
//
// Lengths count characters (Unicode scalar values), never bytes or UTF-16
// units; "white space" is the Unicode White_Space set. Texts are UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <qf/common.hpp>

namespace gadgets {

// A string as it is; a number as the JSON writer prints it ("12", "-3",
// "2.5"); the empty text for anything else.
std::string value_text(const qf::Json& value);

// The first n characters of text, without white space at the end.
std::string cut_to_chars(std::string_view text, std::size_t n);

// One line of at most n characters: white space becomes single spaces,
// control and text-direction characters go, no space at either end.
std::string clean_line(const qf::Json& value, std::size_t n);

// A text of at most n characters that keeps its line breaks (CR LF becomes
// LF, tabs become spaces, other control characters go), trimmed at both ends.
std::string clean_text(const qf::Json& value, std::size_t n);

// clean_line of the value at 120 characters, or "New gadget" when empty.
std::string name_or_default(const qf::Json& value);

// A web link fit to store: https only, a real domain name (with a dot, not a
// local one, no IP address), no user name or password, at most 2000 bytes.
// A bare "example.com/x" gets "https://" in front. The answer is the link as
// the URL parser writes it; nothing when refused.
std::optional<std::string> clean_link(std::string_view text);

// A name fit for a folder or file name: the characters / \ : * ? " < > | and
// control characters become spaces, white space runs become one space, at
// most 60 characters, dots and white space trimmed at both ends; "New gadget"
// when nothing is left.
std::string safe_file_name(std::string_view text);

}  // namespace gadgets
