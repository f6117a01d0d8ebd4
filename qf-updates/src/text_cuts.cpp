/*
 * Trims and cuts UTF-8 text by code points with ICU's macros, which step over one character at a
 * time and give a negative value for a malformed one.
 */
#include "text_cuts.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qf::updates {

std::string_view trim_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    std::int32_t start = 0;
    while (start < len) {
        std::int32_t i = start;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    std::int32_t end = len;
    while (end > start) {
        std::int32_t i = end;
        UChar32 c;
        // Looks back no further than start, so text that is all white ends up empty.
        U8_PREV(p, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string cut_chars(std::string_view s, std::size_t n) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    // A malformed sequence counts as one character, and text shorter than n comes back whole. For
    // "aéb" and n = 2 the cut falls after 3 bytes.
    for (std::size_t count = 0; count < n && i < len; ++count) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        (void)c;
    }
    return std::string(s.substr(0, static_cast<std::size_t>(i)));
}

}  // namespace qf::updates
