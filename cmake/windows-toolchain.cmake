# Cross-compiles for 64-bit Windows with Debian's mingw-w64, POSIX thread model (the win32 model of
# GCC 12 has no std::thread or std::mutex), everything linked statically so that the program is one
# executable. Libraries come from the prefix that scripts/windows-deps builds: CVX_WINDOWS_DEPS
# (cache variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(cvx_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${cvx_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${cvx_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${cvx_triplet}-windres)
set(CMAKE_AR ${cvx_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${cvx_triplet}-ranlib CACHE FILEPATH "")

if(NOT CVX_WINDOWS_DEPS AND DEFINED ENV{CVX_WINDOWS_DEPS})
  set(CVX_WINDOWS_DEPS $ENV{CVX_WINDOWS_DEPS})
endif()
set(CVX_WINDOWS_DEPS "${CVX_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows libraries")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CVX_WINDOWS_DEPS)

# Search libraries and packages in the cross-built prefix only, programs on the build machine.
set(CMAKE_FIND_ROOT_PATH ${CVX_WINDOWS_DEPS} /usr/${cvx_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only, never the build machine's.
if(CVX_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${CVX_WINDOWS_DEPS}/lib/pkgconfig:${CVX_WINDOWS_DEPS}/lib/gstreamer-1.0/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# No libgcc, libstdc++ or winpthread DLLs beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
