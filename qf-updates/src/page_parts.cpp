/*
 * Looks up the embedded qf-updates script and stylesheet by file name and hands them to the app
 * builder.
 */
#include "qf/updates/page_parts.hpp"

#include <string>

#include "qf/app/embedded.hpp"

QF_DECLARE_EMBEDDED(qf_updates_pages)

namespace qf::updates {

namespace {

// A name that isn't found gives an empty string, so its part is still added, only empty.
std::string page_file(std::string_view name) {
    const auto* f = app::find_embedded(app::embedded::qf_updates_pages(), name);
    return f ? std::string(f->bytes) : std::string();
}

}  // namespace

void add_updates_page_parts(app::AppBuilder& builder) {
    builder.add_page_script("qf-updates", page_file("qf-updates.js"));
    builder.add_page_file("qf-updates.css", page_file("qf-updates.css"));
}

}  // namespace qf::updates
