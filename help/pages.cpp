#include "help/pages.h"

namespace zad::help {

std::vector<std::string_view> page_lines(int page_number) {
    std::vector<std::string_view> lines;
    std::string_view rest = page_bytes(page_number);
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) {
            lines.push_back(rest);  // the closing line
            break;
        }
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 2);
    }
    return lines;
}

int page_bottom_line(int page_number) {
    switch (page_number) {
        case 1: return 29;
        case 2: return 77;  // beyond the page's last line: B and a late PageDown end the viewer
        case 3: return 20;
        default: return 0;
    }
}

}  // namespace zad::help
