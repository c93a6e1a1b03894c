# Read by CTest after a suite's discovered cases. GoogleTest's discovery counts a case as skipped
# whenever its output holds any skip marker, so a failing case that prints another case's skip line
# (a child run of a suite, a log) would pass as a skip. Each case is skipped only by its own line:
# GoogleTest's "[  SKIPPED ] Suite.Name" followed by the time, the end of a line or of the output.

# The expression that matches the skip line of the case named `name`, and no other case's.
function(cvx_own_skip_expression name out)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" escaped "${name}")
  set(${out} "\\[  SKIPPED \\] ${escaped}( |\r|\n|$)" PARENT_SCOPE)
endfunction()

function(cvx_own_skip_expressions tests)
  foreach(name IN LISTS tests)
    cvx_own_skip_expression("${name}" expression)
    set_tests_properties("${name}" PROPERTIES SKIP_REGULAR_EXPRESSION "${expression}")
  endforeach()
endfunction()
