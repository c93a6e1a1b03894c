# The Windows program's resources: its icon (resources/icon.png wrapped as an icon file), its
# version information (the release number of src/app/app_version.h) and its application manifest,
# compiled by windres.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(STRINGS ${PROJECT_SOURCE_DIR}/src/app/app_version.h cvx_version_line REGEX "APP_VERSION = [0-9]+")
string(REGEX REPLACE ".*APP_VERSION = ([0-9]+).*" "\\1" CVX_VERSION "${cvx_version_line}")
set(CVX_ICON_FILE ${CMAKE_BINARY_DIR}/resources/corvalumetrix.ico)
add_custom_command(OUTPUT ${CVX_ICON_FILE}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/resources/windows/icon_from_png.py
    ${PROJECT_SOURCE_DIR}/resources/icon.png ${CVX_ICON_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/icon.png ${PROJECT_SOURCE_DIR}/resources/windows/icon_from_png.py)
set(CVX_MANIFEST_FILE ${CMAKE_BINARY_DIR}/resources/corvalumetrix.manifest)
configure_file(${PROJECT_SOURCE_DIR}/resources/windows/corvalumetrix.manifest.in ${CVX_MANIFEST_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/windows/corvalumetrix.rc.in
  ${CMAKE_BINARY_DIR}/resources/corvalumetrix.rc @ONLY)
add_custom_target(cvx_windows_icon DEPENDS ${CVX_ICON_FILE})

# Adds the icon, version and manifest resources to an executable.
function(cvx_windows_resources target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/corvalumetrix.rc)
  # windres does not see the files a resource script names: a changed manifest rebuilds it.
  set_source_files_properties(${CMAKE_BINARY_DIR}/resources/corvalumetrix.rc PROPERTIES
    OBJECT_DEPENDS ${CVX_MANIFEST_FILE})
  add_dependencies(${target} cvx_windows_icon)
endfunction()

# Corvalumetrix.exe: a window program (no console), with the resources above.
function(cvx_windows_program target)
  cvx_windows_resources(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME Corvalumetrix WIN32_EXECUTABLE ON)
endfunction()
