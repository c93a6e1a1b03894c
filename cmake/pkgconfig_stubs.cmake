# GStreamer's .pc names libunwind as a private requirement. On Debian, LLVM's libunwind-16-dev
# (which the libc++ of the fuzz targets needs) replaces libunwind-dev and ships no .pc file, so
# pkg-config refuses GStreamer although nothing of libunwind is compiled or linked in a shared
# build. An empty libunwind.pc in the build tree satisfies the lookup in that case only.
execute_process(COMMAND pkg-config --exists libunwind RESULT_VARIABLE cvx_has_libunwind_pc)
if(NOT cvx_has_libunwind_pc EQUAL 0)
  set(stub_dir ${CMAKE_BINARY_DIR}/pkgconfig-stubs)
  file(WRITE ${stub_dir}/libunwind.pc
    "Name: libunwind\nDescription: placeholder for a private GStreamer requirement\nVersion: 1.6.2\n")
  set(ENV{PKG_CONFIG_PATH} "${stub_dir}:$ENV{PKG_CONFIG_PATH}")
endif()
