# Dear ImGui for both programs: compiled in this build (cmake/imgui) from Debian's source package,
# which scripts/setup unpacks into the user's cache (scripts/source-package). CVX_IMGUI_SOURCE names
# another unpacked source.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/windows/sources.txt cvx_imgui_pin REGEX "^imgui=")
string(REPLACE "=" "-" cvx_imgui_folder "${cvx_imgui_pin}")
string(REPLACE ":" "_" cvx_imgui_folder "${cvx_imgui_folder}")
if(CVX_IMGUI_SOURCE)
  set(IMGUI_SOURCE_DIR ${CVX_IMGUI_SOURCE})
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(IMGUI_SOURCE_DIR $ENV{XDG_CACHE_HOME}/corvalumetrix/sources/${cvx_imgui_folder})
else()
  set(IMGUI_SOURCE_DIR $ENV{HOME}/.cache/corvalumetrix/sources/${cvx_imgui_folder})
endif()
if(NOT EXISTS ${IMGUI_SOURCE_DIR}/imgui.h)
  message(FATAL_ERROR "Dear ImGui's source is not in ${IMGUI_SOURCE_DIR}: run scripts/setup")
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/imgui ${CMAKE_BINARY_DIR}/imgui EXCLUDE_FROM_ALL)
