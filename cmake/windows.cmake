# The Windows build (cmake/windows-toolchain.cmake): header-only libraries from the build machine,
# Windows 10 as the target version, and Wine as the runner of the test executables.

# Boost (Asio, Beast) and nlohmann-json are used as Debian ships them, header-only. Only their own
# folders are exposed to the cross compiler, never the build machine's /usr/include as a whole.
set(cvx_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${cvx_host_headers}/include)
foreach(folder boost nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${cvx_host_headers}/include/${folder} SYMBOLIC)
endforeach()

file(STRINGS /usr/include/boost/version.hpp cvx_boost_version REGEX "define BOOST_LIB_VERSION")
string(REGEX REPLACE ".*\"([0-9]+)_([0-9]+).*" "\\1.\\2.0" cvx_boost_version "${cvx_boost_version}")
file(STRINGS /usr/include/nlohmann/json.hpp cvx_json_version REGEX "version [0-9.]+$" LIMIT_COUNT 1)
string(REGEX REPLACE ".*version ([0-9.]+)$" "\\1" cvx_json_version "${cvx_json_version}")

# A package configuration for each, so that the subsystems' find_package calls work unchanged.
function(cvx_header_package name version target link_libraries)
  set(dir ${cvx_host_headers}/cmake/${name})
  file(WRITE ${dir}/${name}Config.cmake "
if(NOT TARGET ${target})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${cvx_host_headers}/include\"
    INTERFACE_LINK_LIBRARIES \"${link_libraries}\")
endif()
")
  file(WRITE ${dir}/${name}ConfigVersion.cmake "
set(PACKAGE_VERSION ${version})
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
  set(${name}_DIR ${dir} CACHE PATH "" FORCE)
endfunction()
# Asio's sockets and its Windows event loop live in Winsock.
cvx_header_package(Boost ${cvx_boost_version} Boost::headers "ws2_32;mswsock")
cvx_header_package(nlohmann_json ${cvx_json_version} nlohmann_json::nlohmann_json "")
set(Boost_NO_BOOST_CMAKE OFF)
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
# An inline function compiled in several objects (Asio's, Beast's, the standard library's) keeps the
# copy of whichever object the linker reads first. mingw's g++ still lets a caller keep values in
# registers that its own object's copy of the callee leaves alone (-fipa-ra, on at -O2), where
# Linux's treats such a callee as replaceable; another object's copy, compiled differently, then
# overwrites them. With the test files at -Og, a test object's copy of a Beast buffer sequence's
# copy constructor clobbered its product caller's registers, and the signaling connection sent every
# message's text a second time, unmasked.
add_compile_options(-fno-ipa-ra)

# Every test executable runs under Wine in the build tree's own prefix.
set(CVX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run ${CVX_WINE_PREFIX})
# The tests that draw with Direct3D run on the X display of the test run, in a prefix of their own.
set(CVX_WINE_DISPLAY_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run --display ${CVX_WINE_PREFIX})
find_path(CVX_WINE_SYSTEM_DLLS kernel32.dll NO_CMAKE_FIND_ROOT_PATH REQUIRED
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows)
# The listing of a suite's cases waits for wine-run's own limit (600 s), which ends a listing that
# hangs and still prints what it wrote.
set(CVX_TEST_DISCOVERY_TIMEOUT 660)
set(CVX_TEST_FIXTURES wine)
# Tests that meet one of Wine's known gaps skip themselves, saying so.
set(CVX_TEST_ENVIRONMENT ";CVX_UNDER_WINE=1")

# stb_image, as Debian ships it (header only here; Debian's compiled part is a Linux library): its
# implementation is compiled once into a small library of its own.
if(NOT EXISTS /usr/include/stb/stb_image.h)
  message(FATAL_ERROR "/usr/include/stb is missing: run scripts/setup")
endif()
file(CREATE_LINK /usr/include/stb ${cvx_host_headers}/stb SYMBOLIC)
file(WRITE ${CMAKE_BINARY_DIR}/stb_image_impl.c "#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n")
add_library(cvx_stb_image STATIC ${CMAKE_BINARY_DIR}/stb_image_impl.c)
target_include_directories(cvx_stb_image SYSTEM PUBLIC ${cvx_host_headers}/stb)
