# q472_embed(<target> "name=path" ...)
# Builds a static library that holds each file's bytes (through the assembler's
# .incbin, so large images cost no compile time) and a table from name to bytes,
# read through core/embedded.h.
function(q472_embed target)
  set(asm "${CMAKE_BINARY_DIR}/generated/${target}.S")
  set(cpp "${CMAKE_BINARY_DIR}/generated/${target}_index.cpp")
  set(asm_text "")
  set(decls "")
  set(rows "")
  set(deps "")
  set(i 0)
  # PE/COFF names its read-only data .rdata and has no ELF section types or stack note.
  if(WIN32)
    set(section_prefix ".rdata$q472_res_")
    set(section_flags "\"dr\"")
  else()
    set(section_prefix ".rodata.q472_res_")
    set(section_flags "\"a\"")
  endif()
  foreach(entry ${ARGN})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${entry}" ${start} -1 path)
    string(APPEND asm_text
      "  .section ${section_prefix}${i},${section_flags}\n  .balign 16\n  .global q472_res_${i}_begin\nq472_res_${i}_begin:\n"
      "  .incbin \"${path}\"\n  .global q472_res_${i}_end\nq472_res_${i}_end:\n  .byte 0\n")
    string(APPEND decls "extern \"C\" const unsigned char q472_res_${i}_begin[];\nextern \"C\" const unsigned char q472_res_${i}_end[];\n")
    string(APPEND rows "  {\"${name}\", q472_res_${i}_begin, q472_res_${i}_end},\n")
    list(APPEND deps "${path}")
    math(EXPR i "${i} + 1")
  endforeach()
  if(NOT WIN32)
    string(APPEND asm_text "  .section .note.GNU-stack,\"\",@progbits\n")
  endif()
  file(GENERATE OUTPUT "${asm}" CONTENT "${asm_text}")
  file(GENERATE OUTPUT "${cpp}" CONTENT
"#include \"core/embedded.h\"
#include <cstring>
${decls}
namespace {
struct Row { const char* name; const unsigned char* begin; const unsigned char* end; };
const Row rows[] = {
${rows}};
}
std::optional<std::span<const unsigned char>> q472::embedded_file(std::string_view name) {
  for (const auto& r : rows)
    if (name == r.name) return std::span<const unsigned char>(r.begin, static_cast<std::size_t>(r.end - r.begin));
  return std::nullopt;
}
std::vector<std::string> q472::embedded_names() {
  std::vector<std::string> out;
  for (const auto& r : rows) out.emplace_back(r.name);
  return out;
}
")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${deps}")
  add_library(${target} OBJECT "${asm}" "${cpp}")
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
