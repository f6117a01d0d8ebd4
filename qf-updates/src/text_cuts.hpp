#pragma once
// Trimming and cutting by characters for the updater's texts. The shared
// text layer takes these over once it has them.

#include <cstddef>
#include <string>
#include <string_view>

namespace qf::updates {

// Without Unicode White_Space at either end; bytes that aren't UTF-8 stay.
std::string_view trim_space(std::string_view text);

// The first n characters (code points) of text.
std::string cut_chars(std::string_view text, std::size_t n);

}  // namespace qf::updates
