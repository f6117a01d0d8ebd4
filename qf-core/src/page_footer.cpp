// The footer's text: what is drawn where, measured with the Helvetica metrics
// so that the right text ends exactly at the margin. No PDF library here; the
// file work is in linux/pdf_footer.cpp.

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "qf/pdf_footer.hpp"
#include "qf/text.hpp"

namespace qf {
namespace {

// Helvetica advance widths (thousandths of the font size) for the codes 32 to
// 126, the printable ASCII range of WinAnsiEncoding.
constexpr std::array<std::uint16_t, 95> k_helvetica_widths = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  //  !"#$%&'()*+,-./
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0-9 :;<=>?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @A-O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P-Z [\]^_
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // `a-o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,        // p-z {|}~
};

// Codes outside the table: the width of a typical glyph.
constexpr unsigned k_other_width = 556;

unsigned glyph_width(unsigned char byte) {
    if (byte >= 32 && byte <= 126) return k_helvetica_widths[byte - 32];
    return k_other_width;
}

// The bytes actually drawn under WinAnsiEncoding. Latin-1 letters keep their
// one byte; controls, the C1 range (which WinAnsi maps to other glyphs such
// as the euro sign) and anything beyond U+00FF show as "?".
std::string winansi_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        const bool drawable = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
        out += drawable ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
    }
    return out;
}

// A PDF literal string's body: brackets and backslashes get a backslash.
std::string escape_literal(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 4);
    for (char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Fills "{page}" and "{pages}" in one pass, so digits put in are never
// looked at again.
std::string fill_page_numbers(std::string_view tmpl, std::size_t page, std::size_t pages) {
    constexpr std::string_view k_page = "{page}";
    constexpr std::string_view k_pages = "{pages}";
    std::string out;
    for (std::size_t i = 0; i < tmpl.size();) {
        if (tmpl.substr(i, k_page.size()) == k_page) {
            out += std::to_string(page);
            i += k_page.size();
        } else if (tmpl.substr(i, k_pages.size()) == k_pages) {
            out += std::to_string(pages);
            i += k_pages.size();
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

// The shortest decimal that reads back as the same float, never with an
// exponent ("8", "0.33").
std::string short_number(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string two_decimals(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 2);
    if (r.ec != std::errc()) return "0.00";
    return std::string(buf, r.ptr);
}

}  // namespace

PageFooter new_page_footer(std::string left) {
    PageFooter footer;
    footer.left = std::move(left);
    footer.right = "Page {page} of {pages}";
    footer.left_is_plain = true;
    return footer;
}

namespace detail {

std::string footer_stream_text(const PageFooter& footer, float width, std::size_t page,
                               std::size_t pages) {
    std::string out = "Q\nq BT /QfFooter " + short_number(footer.font_size) + " Tf " +
                      short_number(footer.gray) + " g\n";
    enum class Slot { left, center, right };
    const std::pair<Slot, const std::string*> slots[] = {
        {Slot::left, &footer.left}, {Slot::center, &footer.center}, {Slot::right, &footer.right}};
    for (const auto& [slot, tmpl] : slots) {
        if (tmpl->empty()) continue;
        const std::string text = (slot == Slot::left && footer.left_is_plain)
                                     ? *tmpl
                                     : fill_page_numbers(*tmpl, page, pages);
        const std::string drawn = winansi_bytes(text);
        unsigned units = 0;
        for (char c : drawn) units += glyph_width(static_cast<unsigned char>(c));
        const float w = static_cast<float>(units) * footer.font_size / 1000.0f;
        float x = footer.margin;
        if (slot == Slot::center) x = (width - w) * 0.5f;
        if (slot == Slot::right) x = (width - footer.margin) - w;
        out += "1 0 0 1 " + two_decimals(x) + " " + two_decimals(footer.baseline) + " Tm (" +
               escape_literal(drawn) + ") Tj\n";
    }
    out += "ET Q\n";
    return out;
}

}  // namespace detail
}  // namespace qf
