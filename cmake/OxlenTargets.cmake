# Helpers that keep one static library per subsystem folder and one test
# program per test folder, with the dependencies stated where they are used.

# oxlen_add_library(<target> [DEPS <targets>...])
# Builds every *.cpp of the current folder (test files excluded) into a static
# library. Headers are included by their path from the project root
# ("common/base/string.h"); generated code is found under build/src.
function(oxlen_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# oxlen_add_tests(<target> [DEPS <targets>...] [SOURCES <extra files>...])
# Builds every *_test.cpp of the current folder into one GoogleTest program and
# registers each of its tests with CTest.
function(oxlen_add_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${target} ${tests} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "OXLEN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# oxlen_add_fuzzer(<target> SOURCES <files>... DEPS <targets>... [CORPUS <dir>] [RUNS <n>]
#                  [TIME <seconds>] [MAX_LEN <n>])
# Only with OXLEN_FUZZ: a libFuzzer program, part of the "fuzzers" target, and
# a ctest entry (label "fuzz") that runs it from a fixed seed, starting from
# the committed seed corpus when one is given, until RUNS inputs or TIME
# seconds (default 15), whichever comes first; one input taking more than 60
# seconds counts as a hang (only a guard: an input takes milliseconds, but a
# busy machine may hold the fuzzer back for seconds). New inputs go to a new
# temporary folder of the run (tests/fuzz/run_fuzzer.sh), removed at its end.
function(oxlen_add_fuzzer target)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS;TIME;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 50000)
  endif()
  if(NOT ARG_TIME)
    set(ARG_TIME 15)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${target})
  add_test(NAME ${target}
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fuzz/run_fuzzer.sh $<TARGET_FILE:${target}>
                   "${ARG_CORPUS}" -runs=${ARG_RUNS} -max_total_time=${ARG_TIME} -timeout=60
                   -seed=1 -max_len=${ARG_MAX_LEN})
  set_tests_properties(${target} PROPERTIES LABELS fuzz)
endfunction()
