# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=Function -DHEADER=Header.h -P EmbedFile.cmake
# Writes a C++ source defining korvane::sandbox::NAME() (declared in HEADER),
# which returns the bytes of INPUT. Bytes, not a raw string literal, so no text in the file
# can end the literal early.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines of 16 bytes.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${INPUT}; do not edit.
#include \"${HEADER}\"

namespace korvane::sandbox {
namespace {
constexpr unsigned char kBytes[] = {
    ${bytes}0x00};
}  // namespace

std::string_view ${NAME}() noexcept {
    return {reinterpret_cast<const char*>(kBytes), ${size}};
}

}  // namespace korvane::sandbox
")
# Only a changed file makes the sandbox rebuild.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
