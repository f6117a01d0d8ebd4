# Embedding files into a program at build time.
#
#   qf_embed_files(<target> <name> <root-dir> [GLOBS <pattern>...])
#
# Compiles every file under <root-dir> that matches one of the patterns
# (relative to <root-dir>; default: every file, recursively) into <target>
# as a table of (name, bytes), where the name is the file's path relative to
# <root-dir> with "/" between folders. The table is reached in C++ through
#
#   #include "qf/app/embedded.hpp"
#   QF_DECLARE_EMBEDDED(<name>)           // at namespace scope, once
#   qf::app::EmbeddedTable t = qf::app::embedded::<name>();
#   const qf::app::EmbeddedFile* f = qf::app::find_embedded(t, "index.html");
#
# <name> must be a C++ identifier. The table follows the files: adding or
# removing one re-globs at build time (CONFIGURE_DEPENDS), changing one
# regenerates the table. The bytes are written by a small generator program
# (qf_embed_gen) built first, which is much faster than CMake's file(READ HEX)
# for fonts and pictures.

set(QF_EMBED_GEN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/embed/qf_embed_gen.cpp)

function(qf_embed_files target name root)
  cmake_parse_arguments(ARG "" "" "GLOBS" ${ARGN})
  if(NOT ARG_GLOBS)
    set(ARG_GLOBS "*")
  endif()
  if(NOT TARGET qf_embed_gen)
    add_executable(qf_embed_gen ${QF_EMBED_GEN_SOURCE})
    qf_warnings(qf_embed_gen)
  endif()
  set(patterns)
  foreach(g ${ARG_GLOBS})
    list(APPEND patterns ${root}/${g})
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${patterns})
  list(SORT files)
  set(list_text "")
  foreach(f ${files})
    file(RELATIVE_PATH rel ${root} ${f})
    string(APPEND list_text "${rel}\n${f}\n")
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/qf_embed)
  set(list_file ${dir}/${name}.list)
  set(out ${dir}/${name}.cpp)
  file(MAKE_DIRECTORY ${dir})
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${list_text}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND qf_embed_gen ${out} ${name} ${list_file}
    DEPENDS qf_embed_gen ${list_file} ${files}
    COMMENT "Embedding ${name} (${root})"
    VERBATIM)
  # The generated table includes qf/app/embedded.hpp: <target> links qf_app
  # (directly or through qf_app_gtk), which also holds find_embedded.
  target_sources(${target} PRIVATE ${out})
endfunction()
