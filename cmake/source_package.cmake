# `cvx_source_package(NAME VAR)`: sets VAR to the folder that scripts/source-package unpacks the
# Debian source package NAME into (the version pinned in scripts/windows/sources.txt, in the user's
# cache); scripts/setup unpacks the ones the Linux build compiles.
function(cvx_source_package name var)
  file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/windows/sources.txt pin REGEX "^${name}=")
  string(REPLACE "=" "-" folder "${pin}")
  string(REPLACE ":" "_" folder "${folder}")
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(${var} $ENV{XDG_CACHE_HOME}/corvalumetrix/sources/${folder} PARENT_SCOPE)
  else()
    set(${var} $ENV{HOME}/.cache/corvalumetrix/sources/${folder} PARENT_SCOPE)
  endif()
endfunction()
