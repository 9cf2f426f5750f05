# Writes a C++ source holding the bytes of every embedded file.
# -DMANIFEST=<file with lines "variable|resource name|path">  -DOUT=<generated .cpp>
file(STRINGS "${MANIFEST}" lines)
set(data "")
set(defs "")
set(table "")
set(i 0)
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 var)
  list(GET parts 1 name)
  list(GET parts 2 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  if(hexlen EQUAL 0)
    message(FATAL_ERROR "embed: ${path} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND data "alignas(16) const unsigned char kData${i}[] = {\n    ${bytes}\n};\n")
  if(var STREQUAL "-")
    string(APPEND data "const Resource kEntry${i}{\"${name}\", kData${i}};\n")
    string(APPEND table "    &kEntry${i},\n")
  else()
    string(APPEND defs "const Resource ${var}{\"${name}\", kData${i}};\n")
    string(APPEND table "    &${var},\n")
  endif()
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the files under src/ui/resources; do not edit.
#include \"ui/resources/resources.h\"

namespace quenlark::ui::resources {
namespace {
${data}}  // namespace

${defs}
namespace {
const Resource* const kTable[] = {
${table}};
}  // namespace

std::span<const Resource* const> All() { return kTable; }

}  // namespace quenlark::ui::resources
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
