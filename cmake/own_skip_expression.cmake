# Read by the discovery script (cmake/gtest_discovery.cmake) for each case it finds. GoogleTest's
# discovery counts a case as skipped whenever its output holds any skip marker, so a failing case
# that prints another case's skip line (a child run of a suite, a log) would pass as a skip. Each
# case is skipped only by its own line: GoogleTest's "[  SKIPPED ] NAME", NAME being what the case
# runs as (its --gtest_filter value, "Transports/Suite.Case/ws" or "Typed/0.Case", not the name
# CTest shows), followed by anything but a name's character (the time, the end of the line, the
# parameter in the summary) or by the end of the output.

# The expression that matches the skip line of the case named `name`, and no other case's.
function(cvx_own_skip_expression name out)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" escaped "${name}")
  set(${out} "\\[  SKIPPED \\] ${escaped}([^A-Za-z0-9_/.]|$)" PARENT_SCOPE)
endfunction()
