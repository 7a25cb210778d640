# vortel_add_test(NAME SOURCES... LIBS...) builds one GoogleTest executable and registers
# each of its tests with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(vortel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vortel_test_support GTest::gtest_main GTest::gmock)
  # Most tests stand a plain folder in for a device; the tests of the refusal turn it off.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VORTEL_TEST_FOLDER_DRIVES=1")
endfunction()
