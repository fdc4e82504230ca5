# Helpers shared by every folder of the build.
include_guard(GLOBAL)

set(DOVEL_TEST_TIMEOUT 300 CACHE STRING "Default per-test time limit in seconds")

# dovel_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library whose public headers live in the folder itself (included as
# <Folder/Header.h> through the folder's parent) and whose sources live under
# Private/Source.
function(dovel_library name)
  cmake_parse_arguments(A "" "INCLUDE_ROOT" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  if(NOT A_INCLUDE_ROOT)
    get_filename_component(A_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  target_include_directories(${name} PUBLIC ${A_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# dovel_test(NAME SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [CONCURRENCY])
# A GoogleTest program registered with CTest under the given labels. With
# CONCURRENCY the program also gets the label "concurrency" and is built by the
# ThreadSanitizer pass.
function(dovel_test name)
  if(NOT DOVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "CONCURRENCY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(labels ${A_LABELS})
  if(A_CONCURRENCY)
    list(APPEND labels concurrency)
    set_property(GLOBAL APPEND PROPERTY DOVEL_CONCURRENCY_TARGETS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT ${DOVEL_TEST_TIMEOUT})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "DOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};DOVEL_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# dovel_script_test(NAME COMMAND ... LABELS ... [TIMEOUT s])
# A test run by an outside program (Python, Perl, shell): end-to-end tests.
function(dovel_script_test name)
  if(NOT DOVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND;LABELS;DEPENDS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT ${DOVEL_TEST_TIMEOUT})
  endif()
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "DOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};DOVEL_BINARY_DIR=${CMAKE_BINARY_DIR};DOVEL_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# dovel_benchmark(LIBRARY SOURCES ... LIBS ...)
# A Google Benchmark program named bench_<LIBRARY>; `make bench` runs it and
# writes build/bench/<LIBRARY>.json.
function(dovel_benchmark library)
  if(NOT DOVEL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(name bench_${library})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
  set_property(GLOBAL APPEND PROPERTY DOVEL_BENCH_TARGETS ${name})
endfunction()

# dovel_server_benchmark(LIBRARY SCRIPT)
# A load script against wfsim's demo site and dovelsrv (dovel-testhost where dovelsrv is not
# built), copied to bench-bin/bench_<LIBRARY>; `make bench` runs it like the programs.
function(dovel_server_benchmark library script)
  if(NOT DOVEL_BENCH OR NOT TARGET wfsim OR NOT (TARGET dovelsrv OR TARGET dovel-testhost))
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/bench-bin/bench_${library})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bench-bin
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set(programs wfsim nqcmd)
  foreach(program dovelsrv dovel-testhost)
    if(TARGET ${program})
      list(APPEND programs ${program})
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER bench_${library} target)
  add_custom_target(${target} DEPENDS ${out} ${programs})
  set_property(GLOBAL APPEND PROPERTY DOVEL_BENCH_TARGETS ${target})
endfunction()

# dovel_fuzzer(NAME SOURCES ... LIBS ...)
# A libFuzzer target; its kept inputs live in fuzz/corpus/<NAME>/.
function(dovel_fuzzer name)
  if(NOT DOVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
  set_property(GLOBAL APPEND PROPERTY DOVEL_FUZZ_TARGETS ${name})
endfunction()
