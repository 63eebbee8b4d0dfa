// The three help pages of the viewer, held as the Shift JIS texts (code page 932) it shows.
// Page 1 is the brief option list and the usage, page 2 the option details, page 3 the keys of
// the viewer. The texts are kept readable in help/pages/page*.txt and converted at build time.
#pragma once

#include <string_view>
#include <vector>

namespace zad::help {

constexpr int page_count = 3;

// The bytes of page 1 to 3 as stored: every line ends with CR LF, and the closing line, a single
// blank without CR LF, comes last. Empty for any other number.
std::string_view page_bytes(int page_number);

// The lines of page 1 to 3 without their CR LF; the last one is the closing line " ".
std::vector<std::string_view> page_lines(int page_number);

// The value that PageDown and B work from: 29, 77 and 20 for pages 1, 2 and 3.
int page_bottom_line(int page_number);

}  // namespace zad::help
