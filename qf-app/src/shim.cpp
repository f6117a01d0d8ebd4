/*
 * Finds files embedded in the program by name, and gives the page script without its trailing
 * blanks.
 */
#include "qf/app/shim.hpp"

QF_DECLARE_EMBEDDED(qf_shim)

namespace qf::app {

EmbeddedTable shim_files() { return embedded::qf_shim(); }

std::optional<std::string_view> shim_script(std::string_view file_name) {
    const auto* f = find_embedded(shim_files(), file_name);
    if (!f) return std::nullopt;
    return f->bytes;
}

std::string_view page_shim_text() {
    auto text = shim_script("shim.js").value_or(std::string_view());
    // A missing shim.js gives an empty text, which skips the loop.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace qf::app
