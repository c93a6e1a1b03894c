# Carries the six game-capture hook files inside cvx_media when CVX_HOOK_FILES_DIR names their
# folder; without it the program carries none and the hook start fails with its own message.
set(CVX_HOOK_FILES_DIR "" CACHE PATH "Folder holding the six game-capture hook files (empty: none embedded)")
if(CVX_HOOK_FILES_DIR)
  set(cvx_hook_names graphics-hook64.dll graphics-hook32.dll inject-helper64.exe inject-helper32.exe
      get-graphics-offsets64.exe get-graphics-offsets32.exe)
  set(cvx_hook_sizes 311144 258920 123152 103696 152848 129296)
  set(cvx_hook_asm "")
  set(cvx_hook_views "")
  set(cvx_hook_inputs "")
  set(index 0)
  foreach(name IN LISTS cvx_hook_names)
    set(file "${CVX_HOOK_FILES_DIR}/${name}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "CVX_HOOK_FILES_DIR has no ${name}")
    endif()
    file(SIZE "${file}" size)
    list(GET cvx_hook_sizes ${index} expected)
    if(NOT size EQUAL expected)
      message(WARNING "${name} has ${size} bytes, not the release's ${expected}")
    endif()
    list(APPEND cvx_hook_inputs "${file}")
    string(APPEND cvx_hook_asm
      "asm(\".section .rodata\\n.balign 16\\ncvx_hook_file_${index}:\\n.incbin \\\"${file}\\\"\\n"
      "cvx_hook_file_${index}_end:\\n.previous\\n\");\n"
      "extern \"C\" const char cvx_hook_file_${index}[];\nextern \"C\" const char cvx_hook_file_${index}_end[];\n")
    string(APPEND cvx_hook_views
      "    std::string_view(cvx_hook_file_${index}, static_cast<std::size_t>(cvx_hook_file_${index}_end - cvx_hook_file_${index})),\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(cvx_hook_source "${CMAKE_BINARY_DIR}/generated/game_hook_files_data.cpp")
  file(CONFIGURE OUTPUT "${cvx_hook_source}" CONTENT
"// Generated at configure time from CVX_HOOK_FILES_DIR; do not edit.
#include <cstddef>
#include <string_view>

#include \"media/game_hook_files.h\"

@cvx_hook_asm@
namespace cvx::media {

const HookFileSet& embedded_hook_files_data() {
  static const HookFileSet set{{
@cvx_hook_views@  }};
  return set;
}

}  // namespace cvx::media
" @ONLY)
  target_sources(cvx_media PRIVATE "${cvx_hook_source}")
  set_source_files_properties("${cvx_hook_source}" PROPERTIES OBJECT_DEPENDS "${cvx_hook_inputs}")
  target_compile_definitions(cvx_media PRIVATE CVX_HOOK_FILES_EMBEDDED=1)
endif()
