# Shared helpers for the project's CMake files.

# msp_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
function(msp_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # TEST_TMPDIR (gtest's TempDir) keeps the files a test writes in the build folder: in /tmp they
  # stayed after every run, and the suites of two builds overwrote each other's fixed names.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "MSP_BUILD_DIR=${CMAKE_BINARY_DIR}"
               ENVIRONMENT_MODIFICATION "TEST_TMPDIR=set:${CMAKE_CURRENT_BINARY_DIR}/")
endfunction()

# msp_test_uses_all_modules(<test>): the test is built after every plant module and finds each
# at <PLANT>_MODULE.
function(msp_test_uses_all_modules name)
  foreach(p Norvanth Cravenna Pellisand Ludmere Samquist Obrelle Fendrow Tarnwick)
    add_dependencies(${name} ${p}_msp)
    string(TOUPPER ${p} upper)
    target_compile_definitions(${name} PRIVATE ${upper}_MODULE="$<TARGET_FILE:${p}_msp>")
  endforeach()
endfunction()

# msp_add_bench(<name> SOURCES ... LIBS ...): one Google Benchmark executable.
function(msp_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# msp_add_module(<Plant> [FIXTURE] SOURCES ... LIBS ...): a plug-in module <Plant>_msp that
# exports only mexFunction and mexfilerequiredapiversion. The plants' modules go to modules/,
# where msp-sim finds them by name; a test's own (FIXTURE) to tests/modules/, out of that list.
function(msp_add_module plant)
  cmake_parse_arguments(M "FIXTURE" "" "SOURCES;LIBS" ${ARGN})
  set(target ${plant}_msp)
  set(folder ${CMAKE_BINARY_DIR}/modules)
  if(M_FIXTURE)
    set(folder ${CMAKE_BINARY_DIR}/tests/modules)
  endif()
  add_library(${target} SHARED ${M_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target}
    LIBRARY_OUTPUT_DIRECTORY ${folder})
  # The export list goes in as a link input, not as -Wl,--version-script=<path>: CMake escapes a
  # path inside a link option wrongly for the shell when it holds a $, and the link then fails.
  target_link_libraries(${target} PRIVATE ${M_LIBS} ${PROJECT_SOURCE_DIR}/cmake/module.map)
  # Clang puts its sanitizer runtime in executables only; a sanitized module finds it at load.
  if(NOT (MSP_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
