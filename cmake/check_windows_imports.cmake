# cmake -DOBJDUMP=<objdump> -DSYSTEM_DLLS=<folder> -DEXECUTABLES=<a;b> -P check_windows_imports.cmake
# Fails unless every executable is a 64-bit Windows program that imports only DLLs that Windows
# itself provides: the program is one file. The folder holds Wine's own build of the Windows system
# DLLs; the C and C++ run-times that Windows does not ship (MSVC's redistributables, mingw's
# libstdc++, libgcc and winpthread) do not count as system DLLs even where Wine has a copy. The
# core API sets (api-ms-win-core-*, such as the Windows Runtime's) are names that Windows itself
# resolves to its own DLLs, with no file of that name.
foreach(exe IN LISTS EXECUTABLES)
  execute_process(COMMAND ${OBJDUMP} -p ${exe} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${exe}: objdump failed")
  endif()
  if(NOT dump MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "${exe}: not a 64-bit Windows executable")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  set(names)
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(lower MATCHES "^(msvcp|vcruntime|libstdc|libgcc|libwinpthread)" OR
       (NOT EXISTS ${SYSTEM_DLLS}/${lower} AND NOT lower MATCHES "^api-ms-win-core-[a-z0-9-]+-l[0-9]+-[0-9]+-[0-9]+\\.dll$"))
      message(FATAL_ERROR "${exe} imports ${name}, which is not a Windows system DLL")
    endif()
    list(APPEND names ${lower})
  endforeach()
  list(JOIN names " " names)
  message(STATUS "${exe}: ${names}")
endforeach()
