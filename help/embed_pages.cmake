# Turns the help pages, kept as UTF-8 text (one line per line), into the Shift JIS bytes that
# the viewer shows: each page is converted with iconv to code page 932, each line end becomes
# CR LF, and the closing line, a single blank without a line end, is appended.
#
#   cmake -DICONV=<iconv program> -DOUTPUT=<file.cpp> -DPAGES="<page1.txt>;<page2.txt>;..."
#         -P embed_pages.cmake

set(body "")
set(cases "")
set(number 0)
foreach(page IN LISTS PAGES)
  math(EXPR number "${number} + 1")
  set(converted "${OUTPUT}.page${number}.sjis")
  execute_process(
    COMMAND "${ICONV}" -f UTF-8 -t CP932 "${page}"
    OUTPUT_FILE "${converted}"
    ERROR_VARIABLE iconv_error
    RESULT_VARIABLE iconv_result)
  if(NOT iconv_result EQUAL 0)
    message(FATAL_ERROR "${page} does not convert to CP932: ${iconv_error}")
  endif()
  file(READ "${converted}" hex HEX)
  file(REMOVE "${converted}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(bytes MATCHES "0x0d,")
    message(FATAL_ERROR "${page} must end its lines with LF only")
  endif()
  if(NOT bytes MATCHES "0x0a,$")
    message(FATAL_ERROR "${page} must end with a line end")
  endif()
  string(REPLACE "0x0a," "0x0d,0x0a,\n" bytes "${bytes}")
  string(APPEND body "constexpr unsigned char page_${number}[] = {\n${bytes}0x20};\n\n")
  string(APPEND cases "        case ${number}: return as_text(page_${number});\n")
endforeach()

file(WRITE "${OUTPUT}.new" "\
// Generated from help/pages/*.txt by help/embed_pages.cmake at build time. Do not edit.
#include \"help/pages.h\"

#include <cstddef>

namespace zad::help {

namespace {

${body}template <std::size_t N>
std::string_view as_text(const unsigned char (&bytes)[N]) {
    return std::string_view(reinterpret_cast<const char*>(bytes), N);
}

}  // namespace

std::string_view page_bytes(int page_number) {
    switch (page_number) {
${cases}        default: return {};
    }
}

}  // namespace zad::help
")
# Rewritten only when it changed, so that an unchanged page does not rebuild the viewer.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
