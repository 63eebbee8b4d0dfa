// Word search: whether an occurrence of a keyword stands at word boundaries. There is no list of
// word characters; a word is a run of characters of one word class (char_class_at), so a boundary
// lies wherever the class changes. This serves English text (letters and digits against blanks and
// punctuation) and Japanese text alike, which changes script at most word edges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/dbcs.h"

namespace zad {

// Tests the occurrence of length bytes at byte position pos of text by the stored -w/-a mode
// (the typed number plus 1):
//   0              no test, every occurrence passes;
//   1, 11, 21, 31  a boundary at its start and at its end;
//   2              a boundary at its start only;
//   3, 13, 23, 33  a boundary at its end only.
// Other values (the option parser never stores them) test nothing. A boundary at the start means
// that the classes at pos - 1 and pos differ, at the end those at pos + length - 1 and
// pos + length; only these four classes are looked at. Character boundaries are counted from the
// first byte of text, and positions outside it (before its start, at or after its end) have the
// class of a blank, so pos and length may be any values.
bool word_test(int mode, Text text, std::ptrdiff_t pos, std::ptrdiff_t length, bool dbcs_active);

// Whether a mode asks for a boundary at the start (1, 11, 21, 31, 2) and at the end (1, 11, 21,
// 31, 3, 13, 23, 33) of the occurrence: word_test passes exactly when each boundary asked for is
// there.
constexpr bool word_mode_tests_start(int mode) { return mode == 1 || mode == 11 || mode == 21 || mode == 31 || mode == 2; }
constexpr bool word_mode_tests_end(int mode) {
    return mode == 1 || mode == 11 || mode == 21 || mode == 31 || mode == 3 || mode == 13 || mode == 23 || mode == 33;
}

// The word class of every double-byte code (double_byte_class, by first byte * 256 + second
// byte), then of every byte as a character of its own (at 65536 + the byte), made once for each
// setting of dbcs_active at its first use; the table lives to the end.
const std::uint8_t* double_byte_classes(bool dbcs_active);

// The word test of a hit at pos in its line, told from the line alone, before any window is
// composed: 1 passes, 0 fails, -1 when the line cannot tell. The window that the scan composes
// holds the line's bytes with the hit at keyword_column, but differs from the line at its first
// two bytes and beyond the line's ends; so the line tells when every byte the four classes rest on
// (the character after the hit, and the runs of lead bytes before the four positions with the
// byte that ends each run) lies inside the line and at window index 2 or later.
int word_test_in_line(int mode, Text line, std::ptrdiff_t pos, std::ptrdiff_t length, int keyword_column,
                      bool dbcs_active);

}  // namespace zad
