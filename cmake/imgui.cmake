# Dear ImGui for both programs: compiled in this build (cmake/imgui) from Debian's source package,
# which scripts/setup unpacks into the user's cache (scripts/source-package). CVX_IMGUI_SOURCE names
# another unpacked source.
include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)
if(CVX_IMGUI_SOURCE)
  set(IMGUI_SOURCE_DIR ${CVX_IMGUI_SOURCE})
else()
  cvx_source_package(imgui IMGUI_SOURCE_DIR)
endif()
if(NOT EXISTS ${IMGUI_SOURCE_DIR}/imgui.h)
  message(FATAL_ERROR "Dear ImGui's source is not in ${IMGUI_SOURCE_DIR}: run scripts/setup")
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/imgui ${CMAKE_BINARY_DIR}/imgui EXCLUDE_FROM_ALL)
