#pragma once
// Files compiled into the program (see cmake/QfEmbed.cmake): the page files,
// the page-side scripts. A table is a fixed list of (name, bytes); names are
// relative paths with "/" between folders and no leading "/".

#include <cstddef>
#include <span>
#include <string_view>

namespace qf::app {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

using EmbeddedTable = std::span<const EmbeddedFile>;

// The first entry whose name equals `name` byte for byte, or null.
const EmbeddedFile* find_embedded(EmbeddedTable table, std::string_view name);

}  // namespace qf::app

// Declares the accessor of a table that qf_embed_files(<target> <name> ...)
// compiled into the program: qf::app::embedded::<name>().
#define QF_DECLARE_EMBEDDED(name)                \
    namespace qf::app::embedded {                \
    ::qf::app::EmbeddedTable name();             \
    }
