# cmake -DCTEST=… -DBUILD_DIR=… -P check_skip_expressions.cmake
# Every discovered GoogleTest case (a test run with --gtest_filter) has a skip expression, and is
# skipped only by the line naming itself as GoogleTest names it (its filter's value, which for
# parametrised and typed cases is not the name CTest shows): its own line is a skip, another case's
# line (a child run's output, a log) and the line of a case whose name merely begins with its own
# are not.
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N --show-only=json-v1
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests of ${BUILD_DIR}")
endif()
string(JSON tests GET "${listing}" tests)
string(JSON count LENGTH "${tests}")
set(checked 0)
# Names may hold brackets, which a CMake list does not keep apart: one line each.
set(wrong "")
set(wrong_count 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON test GET "${tests}" ${i})
  string(JSON shown GET "${test}" name)
  set(name)
  string(JSON argument_count ERROR_VARIABLE no_command LENGTH "${test}" command)
  if(NOT no_command AND argument_count GREATER 0)
    math(EXPR last_argument "${argument_count} - 1")
    foreach(j RANGE ${last_argument})
      string(JSON argument GET "${test}" command ${j})
      if(argument MATCHES "^--gtest_filter=(.+)")
        set(name "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  if("${name}" STREQUAL "")
    continue()  # not a discovered case
  endif()
  # The case's skip expressions, as a JSON list: CTest counts a skip when any of them matches.
  set(expressions "")
  set(expression_count 0)
  string(JSON properties ERROR_VARIABLE no_properties GET "${test}" properties)
  if(NOT no_properties)
    string(JSON property_count LENGTH "${properties}")
  endif()
  if(NOT no_properties AND property_count GREATER 0)
    math(EXPR last_property "${property_count} - 1")
    foreach(j RANGE ${last_property})
      string(JSON property_name GET "${properties}" ${j} name)
      if(property_name STREQUAL "SKIP_REGULAR_EXPRESSION")
        string(JSON expressions GET "${properties}" ${j} value)
        string(JSON expression_count LENGTH "${expressions}")
      endif()
    endforeach()
  endif()
  if(expression_count EQUAL 0)
    string(APPEND wrong "\n${shown}: no skip expression of its own (any skip line counts, or none)")
    math(EXPR wrong_count "${wrong_count} + 1")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  # The line, with the text before and after it, and whether it must count as this test's skip.
  foreach(case
      "1|[  SKIPPED ] ${name} (0 ms)\n"
      "1|[==========] 1 test ran.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] ${name}\r\n"
      "1|[  SKIPPED ] ${name}"
      "1|[  SKIPPED ] ${name}, where GetParam() = false\n"
      "0|[  SKIPPED ] Another.CaseOfTheSuite (0 ms)\n"
      "0|[  SKIPPED ] ${name}Longer (0 ms)\n"
      "0|[  SKIPPED ] ${name}/1 (0 ms)\n"
      "0|[  PASSED  ] ${name} (0 ms)\n")
    string(REGEX REPLACE "^(.)\\|.*" "\\1" skip "${case}")
    string(REGEX REPLACE "^.\\|" "" text "${case}")
    set(matched 0)
    math(EXPR last_expression "${expression_count} - 1")
    foreach(k RANGE ${last_expression})
      string(JSON expression GET "${expressions}" ${k})
      if(text MATCHES "${expression}")
        set(matched 1)
      endif()
    endforeach()
    if(NOT matched EQUAL skip)
      string(REPLACE "\n" "\\n" line "${text}")
      string(REPLACE "\r" "\\r" line "${line}")
      string(APPEND wrong "\n${shown}: '${line}' counts as its skip: ${matched}, should: ${skip}")
      math(EXPR wrong_count "${wrong_count} + 1")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no discovered GoogleTest case found in ${BUILD_DIR}")
endif()
if(wrong_count GREATER 0)
  message(FATAL_ERROR "${wrong_count} wrong skip expressions:${wrong}")
endif()
message("${checked} cases: each is skipped by its own skip line only")
