#pragma once
// Page numbers stamped into the footer of a finished PDF, and a count of the
// text-drawing operations of a PDF (to notice a print that came back empty).
//
// Both work on whole PDF files held in memory and keep nothing between calls;
// they may run on any thread, also at the same time.

#include <cstddef>
#include <string>
#include <string_view>

#include "qf/common.hpp"

namespace qf {

// Up to three short texts drawn in 8-point Helvetica, mid gray, along the
// bottom of every page. In a template "{page}" stands for the page's number
// and "{pages}" for the number of pages; an empty template draws nothing.
struct PageFooter {
    std::string left;    // starts at the left margin
    std::string center;  // centred on the page
    std::string right;   // ends at the right margin
    float font_size = 8.0f;
    float gray = 0.33f;      // fill gray, 0 black to 1 white
    float baseline = 24.0f;  // above the origin of the page's user space
    float margin = 36.0f;
    // The left text is drawn as it stands, with no page numbers filled in:
    // it is someone's own text (a gadget's name), not one of our templates.
    bool left_is_plain = false;
};

// The build guides' footer: the given text on the left, drawn as it stands,
// and "Page {page} of {pages}" on the right.
PageFooter new_page_footer(std::string left);

// The same document with the footer drawn on every page, written anew as a
// whole file; or "The PDF couldn't be read/saved ..." with the reason.
Result<std::string> add_page_numbers(std::string_view pdf, const PageFooter& footer);

// The number of text-showing operations (Tj, TJ, ' and ") in the content
// streams of all pages; 0 also when the bytes aren't a readable PDF.
std::size_t count_pdf_words(std::string_view pdf);

namespace detail {
// The footer stream's data for page `page` of `pages` on a page `width`
// points wide, from the "Q" that ends the page's own drawing to "ET Q".
std::string footer_stream_text(const PageFooter& footer, float width, std::size_t page,
                               std::size_t pages);
}  // namespace detail

}  // namespace qf
