# Warnings every target of ours gets; errors when QF_WERROR is on (CI).
function(qf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(QF_SANITIZE)
    # The sanitizers' checks confuse GCC's flow analysis: it warns of values
    # "maybe used uninitialized" inside the standard library (std::regex).
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(QF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library from the sources found by the given globs; while a folder
# has no sources yet it is an interface library that carries the same public
# includes and links, so dependents configure either way.
function(qf_library name)
  cmake_parse_arguments(ARG "" "" "GLOBS;EXCLUDE;PUBLIC_INCLUDE;PRIVATE_INCLUDE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_GLOBS})
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE} PRIVATE ${ARG_PRIVATE_INCLUDE})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    qf_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()
