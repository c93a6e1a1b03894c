# cmake -DCTEST=… -DBUILD_DIR=… -P check_skip_expressions.cmake
# Every test that a skip line can count as skipped is skipped only by the line naming itself: its
# own line is a skip, another case's line (a child run's output, a log) and the line of a case whose
# name merely begins with its own are not.
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N --show-only=json-v1
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests of ${BUILD_DIR}")
endif()
string(JSON tests GET "${listing}" tests)
string(JSON count LENGTH "${tests}")
set(checked 0)
set(wrong)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON test GET "${tests}" ${i})
  string(JSON name GET "${test}" name)
  string(JSON properties ERROR_VARIABLE none GET "${test}" properties)
  if(none)
    continue()
  endif()
  string(JSON property_count LENGTH "${properties}")
  set(expression)
  if(property_count GREATER 0)
    math(EXPR last_property "${property_count} - 1")
    foreach(j RANGE ${last_property})
      string(JSON property_name GET "${properties}" ${j} name)
      if(property_name STREQUAL "SKIP_REGULAR_EXPRESSION")
        string(JSON expression GET "${properties}" ${j} value 0)
      endif()
    endforeach()
  endif()
  if("${expression}" STREQUAL "")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  # The line, with the text before and after it, and whether it must count as this test's skip.
  foreach(case
      "1|[  SKIPPED ] ${name} (0 ms)\n"
      "1|[==========] 1 test ran.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] ${name}\r\n"
      "1|[  SKIPPED ] ${name}"
      "0|[  SKIPPED ] Another.CaseOfTheSuite (0 ms)\n"
      "0|[  SKIPPED ] ${name}Longer (0 ms)\n"
      "0|[  SKIPPED ] ${name}/1 (0 ms)\n"
      "0|[  PASSED  ] ${name} (0 ms)\n")
    string(REGEX REPLACE "^(.)\\|.*" "\\1" skip "${case}")
    string(REGEX REPLACE "^.\\|" "" text "${case}")
    if(text MATCHES "${expression}")
      set(matched 1)
    else()
      set(matched 0)
    endif()
    if(NOT matched EQUAL skip)
      string(REPLACE "\n" "\\n" shown "${text}")
      string(REPLACE "\r" "\\r" shown "${shown}")
      list(APPEND wrong "${name}: '${shown}' counts as its skip: ${matched}, should: ${skip}")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no test with a skip line found in ${BUILD_DIR}")
endif()
if(wrong)
  list(LENGTH wrong wrong_count)
  list(JOIN wrong "\n" shown)
  message(FATAL_ERROR "${wrong_count} wrong skip expressions:\n${shown}")
endif()
message("${checked} tests: each is skipped by its own skip line only")
