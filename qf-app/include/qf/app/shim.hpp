#pragma once
// The page-side scripts compiled into the kit (qf-app/shim/*.js).

#include <optional>
#include <string_view>

#include "qf/app/embedded.hpp"

namespace qf::app {

// Every script of qf-app/shim, by file name ("shim.js", ...).
EmbeddedTable shim_files();

// The compatibility shim that opens the one script every page window gets
// before its own: it begins with "(function (boot) {" and ends with
// "(function () {" (trailing white space cut), so the preload bridge text
// follows it directly, then "\n})();\n", the wrapped page scripts, and
// "})(" + boot record + ");\n".
std::string_view page_shim_text();

// Another script of qf-app/shim by file name, or none.
std::optional<std::string_view> shim_script(std::string_view file_name);

}  // namespace qf::app
