# For the Windows build: GoogleTest from the sources that Debian's googletest
# package installs, built by the cross compiler, and Wine to run the test
# programs, in a prefix of its own under the build tree. Without Wine, or
# without GoogleTest's sources, the tests that need them skip (code 77); under
# CI=true they fail instead. vorlenka.exe itself needs neither.

set(VORLENKA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
if(EXISTS ${VORLENKA_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VORLENKA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Our warning flags are not GoogleTest's.
  set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")
  set_property(TARGET gtest gtest_main PROPERTY COMPILE_WARNING_AS_ERROR OFF)
  include(GoogleTest)
  set(VORLENKA_GOOGLETEST ON)
else()
  set(VORLENKA_GOOGLETEST OFF)
endif()

# A test that only says why it does not run: skipped, or failed under CI=true.
function(vorlenka_not_run name reason)
  add_test(NAME ${name} COMMAND sh -c
    "echo 'SKIPPED: ${reason}'; [ \"$CI\" = true ] && exit 1; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

find_program(VORLENKA_WINE NAMES wine64 wine PATHS /usr/lib/wine)
set(VORLENKA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(vorlenka_wine_run ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
if(VORLENKA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${vorlenka_wine_run} ${VORLENKA_WINE} ${VORLENKA_WINE_PREFIX})
  # Wine's server outlives the programs it runs: it is started once and ended after the last test.
  add_test(NAME Windows.WineStart COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME Windows.WineStop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
  set_tests_properties(Windows.WineStart PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(Windows.WineStop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# Runs the GoogleTest program target under Wine, each test as a test of its own.
function(vorlenka_discover_tests target)
  if(VORLENKA_WINE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
      PROPERTIES FIXTURES_REQUIRED wine)
  else()
    vorlenka_not_run(${target}.NotRun "wine not found; install the Debian packages wine and wine64")
  endif()
endfunction()
