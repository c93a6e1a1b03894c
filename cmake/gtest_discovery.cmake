# The discovery script that gtest_discover_tests runs after each build of a suite (cvx_test_suite):
# CMake's own, less the skip expression it gives every case, which counts a case as skipped when its
# output holds any case's skip line. cmake/own_skip_expression.cmake gives each case its own.
include(${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake)
file(READ "${CTEST_FILE}" script)
string(REPLACE " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]" "" script "${script}")
if(script MATCHES "SKIP_REGULAR_EXPRESSION")
  message(FATAL_ERROR "${CTEST_FILE}: a skip expression of another form than expected was left in")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
