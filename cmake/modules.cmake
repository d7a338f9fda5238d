# One static library per module under src/, named wk_<module>.
# Sources and headers include each other as "module/file.h" from src/; a
# module includes only modules declared before it (cmake/check_layers.cmake
# runs before any module compiles).

set(WK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

function(wk_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(wk_${name} STATIC ${ARG_SOURCES})
  target_include_directories(wk_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(wk_${name} PRIVATE ${WK_WARNINGS})
  target_link_libraries(wk_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  add_dependencies(wk_${name} wk_layering)
endfunction()

# A GoogleTest binary registered with CTest as one test named after it.
# LABELS lets the test script pick suites (unit, integration, postgres).
function(wk_test name)
  if(NOT WANDERKIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${WK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
endfunction()
