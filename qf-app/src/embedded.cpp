/*
 * Finds an embedded file by exact name; null when none matches.
 */
#include "qf/app/embedded.hpp"

namespace qf::app {

const EmbeddedFile* find_embedded(EmbeddedTable table, std::string_view name) {
    for (const auto& f : table)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace qf::app
