# Turns a file into a C++ source that holds its bytes as an array, so the program carries it.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_file.cmake
# The source defines `const std::uint8_t <SYMBOL>[]` and `const std::size_t <SYMBOL>Size`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
set(out "// Generated from ${INPUT} at build time; do not edit.\n")
string(APPEND out "#include <cstddef>\n#include <cstdint>\n\n#include \"${HEADER}\"\n\n")
string(APPEND out "namespace ${NAMESPACE} {\n\nconst std::uint8_t ${SYMBOL}[] = {\n    ${bytes}\n};\n\n")
string(APPEND out "const std::size_t ${SYMBOL}Size = ${size};\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
