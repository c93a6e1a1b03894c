# cvx_unity_batches(<target> <sources...>)
# Compiles a target in batches of its files (a unity build): they share heavy headers (gtest,
# Beast, GStreamer, the fakes), and a batch parses and instantiates those once instead of once per
# file. So names at a file's top level must be unique within its target. A file that includes X11's
# headers is compiled alone: their macros (None, Status, ClientMessage) would rewrite the files
# after it. CVX_UNITY_BATCHES=OFF compiles every file alone.
function(cvx_unity_batches target)
  if(NOT CVX_UNITY_BATCHES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # g++ warns when a type used outside a file (a coroutine's frame) holds one of the file's
  # anonymous-namespace types, but only where that file is not the one compiled, as every file of
  # a batch is not.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} x11_includes REGEX "^#include <X11/")
    if(x11_includes)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# cvx_subsystem(NAME <lib> DIRS <folders...> [DEPS <targets...>] [EACH_FILE_ALONE])
# Builds a static library from every .cpp directly in the given folders, so new files join
# without touching the build. Headers are included as "core/failure.h" from src/. The files
# compile in unity batches unless EACH_FILE_ALONE is given.
function(cvx_subsystem)
  cmake_parse_arguments(ARG "EACH_FILE_ALONE" "NAME" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    if(NOT ARG_EACH_FILE_ALONE)
      cvx_unity_batches(${ARG_NAME} ${sources})
    endif()
    target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# cvx_test_suite(NAME <exe> DIR <folder> DEPS <targets...> [EXCLUDE <files...>] [EMULATOR <command...>])
# One GoogleTest executable per tests/ folder, with the folder's <os>/ tests for the system built
# for; each test case becomes a CTest test. EXCLUDE leaves out neutral files (names in the folder)
# that one system's build cannot run; the caller says why.
# The Windows build raises the discovery time-out (the first run under Wine makes its prefix) and
# names the fixture that stops Wine after the tests.
if(NOT DEFINED CVX_TEST_DISCOVERY_TIMEOUT)
  set(CVX_TEST_DISCOVERY_TIMEOUT 60)
endif()
function(cvx_test_suite)
  cmake_parse_arguments(ARG "" "NAME;DIR" "DEPS;LABELS;EXCLUDE;EMULATOR" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/${CVX_OS}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${ARG_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(WIN32)
    # Tells wine-run that Wine reached the program.
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/wine_started.cpp)
  endif()
  add_executable(${ARG_NAME} ${sources})
  cvx_unity_batches(${ARG_NAME} ${sources})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_EMULATOR)
    # Another runner than the build's own (Wine on the X display); discovery uses it too.
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_EMULATOR}")
  endif()
  # Each case gets its own skip expression there; a change to it lists the cases again.
  set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/gtest_discovery.cmake)
  set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS ${_GOOGLETEST_DISCOVER_TESTS_SCRIPT}
    ${PROJECT_SOURCE_DIR}/cmake/own_skip_expression.cmake)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT ${CVX_TEST_DISCOVERY_TIMEOUT} TEST_LIST ${ARG_NAME}_TESTS)
  # The cases' properties are set by a script of their own, read after the discovered list: a
  # property value holding a list (the environment) cannot pass through gtest_discover_tests, which
  # splits it into separate arguments and so shifts every name and value after it.
  set(properties "ENVIRONMENT \"CVX_SOURCE_DIR=${PROJECT_SOURCE_DIR};CVX_BINARY_DIR=${PROJECT_BINARY_DIR}${CVX_TEST_ENVIRONMENT}\"")
  if(ARG_LABELS)
    string(APPEND properties " LABELS \"${ARG_LABELS}\"")
  endif()
  if(CVX_TEST_FIXTURES)
    string(APPEND properties " FIXTURES_REQUIRED \"${CVX_TEST_FIXTURES}\"")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_properties.cmake)
  file(WRITE ${script} "if(${ARG_NAME}_TESTS)\n  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
