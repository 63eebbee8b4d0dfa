// Shared by the help viewer tests: Shift JIS bytes written as hex, and the bytes the viewer is
// expected to write on its error stream, built from the pages and the viewer's fixed texts.
#pragma once

#include <string>
#include <string_view>

#include "help/pages.h"

// Bytes from hex digits, blanks ignored: sjis("8140 82a0") is a full-width blank and "あ".
inline std::string sjis(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += char(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

// The viewer's error stream, piece by piece. Line ends are CR LF (DOS text mode).
struct ExpectedOutput {
    int page = 1;
    int margin = 0;  // blanks before each line on a wide screen
    std::string bytes;

    ExpectedOutput& on_page(int p) {
        page = p;
        return *this;
    }
    // Lines from index first up to, not including, index end; the closing line has no line end.
    ExpectedOutput& lines(int first, int end) {
        const auto all = zad::help::page_lines(page);
        for (int i = first; i < end; ++i) {
            if (i == int(all.size()) - 1) {
                bytes += all[std::size_t(i)];
            } else {
                bytes += std::string(std::size_t(margin), ' ');
                bytes += all[std::size_t(i)];
                bytes += "\r\n";
            }
        }
        return *this;
    }
    // The prompt after `blanks` blanks, then the wipe that follows the key.
    ExpectedOutput& prompt(int blanks) {
        bytes += std::string(std::size_t(blanks), ' ') + "\rless>\r         \r";
        return *this;
    }
    // What a key that writes one line adds: the wipe and the line.
    ExpectedOutput& one_line(int index) {
        bytes += "         \r";
        return lines(index, index + 1);
    }
    ExpectedOutput& text(std::string_view t) {
        bytes += t;
        return *this;
    }
    ExpectedOutput& quit() { return text("     \r\r\n"); }
};
