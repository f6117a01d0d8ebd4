include(GoogleTest)

# Every tests/*_test.cpp of a library becomes its own test program, so a
# broken test file stops only itself. Cases are registered with ctest under
# the label "unit" (child halves: "child", below). QF_TEST_DATA_DIR names the
# library's tests/data, QF_SOURCE_DIR the top of the tree. Helpers shared by
# every library's tests live in tests/support at the top of the tree and are
# included by their bare names.
function(qf_unit_tests prefix dir)
  if(NOT QF_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support_sources CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  if(support_sources)
    add_library(${prefix}_test_support STATIC ${support_sources})
    target_link_libraries(${prefix}_test_support PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_include_directories(${prefix}_test_support PUBLIC ${dir} ${PROJECT_SOURCE_DIR}/tests/support)
    qf_warnings(${prefix}_test_support)
    set(support ${prefix}_test_support)
  endif()
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${prefix}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${support} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${exe} PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${exe} PRIVATE QF_TEST_DATA_DIR="${dir}/data" QF_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    qf_warnings(${exe})
    # The child halves of tests that run this program again (suites named
    # "...Child") do their work only inside that second run; on their own
    # they would only skip, so they carry the label "child" apart from "unit".
    gtest_discover_tests(${exe} TEST_FILTER "-*Child.*" PROPERTIES LABELS unit TIMEOUT 120 DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${exe} TEST_FILTER "*Child.*" PROPERTIES LABELS child TIMEOUT 120 DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
