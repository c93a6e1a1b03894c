# libsrtp2 for the Linux program, compiled in this build (cmake/libsrtp2) from Debian's source
# package with OpenSSL, which scripts/setup unpacks into the user's cache (scripts/source-package).
# Debian's libsrtp2 goes through NSS and makes a crypto context for each packet: about 8 µs to
# protect a 1200-byte packet here, against 2 µs through OpenSSL (each viewer's video is about 900
# packets a second at 1080p60). The program links this copy, so it is loaded at start; the system's
# SRTP plugin, opened later, needs a libsrtp2.so.1 and takes the one already loaded (nothing of
# the system is replaced). The Windows build links its own OpenSSL one into the plugins.
include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)
cvx_source_package(libsrtp2 LIBSRTP2_SOURCE_DIR)
if(NOT EXISTS ${LIBSRTP2_SOURCE_DIR}/srtp/srtp.c)
  message(FATAL_ERROR "libsrtp2's source is not in ${LIBSRTP2_SOURCE_DIR}: run scripts/setup")
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/libsrtp2 ${CMAKE_BINARY_DIR}/libsrtp2 EXCLUDE_FROM_ALL)
