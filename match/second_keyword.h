// The second keyword (the context word given after -e): the filter that prints a hit of keyword 1
// only when keyword 2 occurs, or with a negative -e mode only when it does not occur, to the right
// or to the left of keyword 1 in the hit's window, optionally within the same sentence, and with
// -a only at word boundaries. Also the sentence marks that bound the search within a sentence.
#pragma once

#include <cstddef>

#include "match/dbcs.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Which side of keyword 1 a sentence is looked for on. On the left side the text is the
// character-reversed window, so its bytes run from keyword 1 leftwards, nearest first.
enum class Side { right, left };

// The position, counted from region_start, at which the sentence ends in the region
// copy[region_start, copy.size): the nearest of these marks (the region's length when none):
//   left side only, the three bytes " | ";
//   a comma with a double quote directly before or after it in the copy;
//   the first question mark, or, only when the region holds no question mark, the first
//   exclamation mark;
//   right side: a full stop directly followed by a double quote;
//   left side: a full stop whose following byte in reading order is no letter or digit and
//   whose byte after that is no full stop (after a double-byte character: its first byte, then
//   its second byte).
// reading is the window in reading order, as long as copy (on the right side the copy itself);
// the left side's full stop reads the bytes that follow it there. Bytes beyond the edges count as
// none of the bytes named. region_start must lie in [0, copy.size].
std::ptrdiff_t sentence_end(Side side, Text copy, std::ptrdiff_t region_start, Text reading);

// True for the modes that look for keyword 2 left of keyword 1 (2, 12, -1, -10); keyword 2 is
// reversed for them before the scan.
bool is_leftward_mode(int second_keyword_mode);

// Decides whether the hit whose window scan.hit_text holds (hit_size bytes, keyword 1 at
// keyword_column, keyword_length bytes long) is printed (true) or dropped (false), by
// second_keyword_mode, second_word_mode and ignore_case. run.keyword2 must be prepared (upper-cased
// under -i, unescaped, reversed for the leftward modes) and not empty. Works in
// scan.second_search_copy; hit_text is not changed. keyword_column may lie anywhere, also before
// the window or beyond its end: only bytes of the window are ever read.
//   Right side (-e0, -e10, -e-1, -e-10): keyword 2 must begin at or after the last byte of
//   keyword 1, before the sentence mark (within a sentence) and before index context_width.
//   Left side (-e1, -e11, -e-2, -e-11): keyword 2, searched reversed in the reversed copy from
//   keyword 1's first byte on, must end after the sentence mark (within a sentence).
// An occurrence counts only when it begins at a character boundary of the window and, with -a,
// passes word_test there; otherwise the next one, one byte further on, is looked at.
// The window index at which the occurrence found begins is left in scan.keyword2_at (-1 when
// none was found), so that a terminal can mark it.
bool second_keyword_test(const RunSetup& run, FileScan& scan);

// Whether the second keyword mode passes a hit when keyword 2 was found (found) or not.
constexpr bool second_keyword_passes(int second_keyword_mode, bool found) { return found == (second_keyword_mode > 0); }

// True for the modes that end the search at the end of the sentence (11, 12, -9, -10).
constexpr bool is_within_sentence_mode(int mode) { return mode == 11 || mode == 12 || mode == -9 || mode == -10; }

// The right side's search of keyword 2, as second_keyword_test makes it, in a text that holds the
// window from some index on, up to the window's end (or up to where nothing more is read: two
// bytes beyond where the last occurrence that counts could end): text as composed, searched the
// same bytes upper-cased under -i. Position 0 of text must be a character boundary of the window
// and lie at or after its index 3. Occurrences begin at or after start and before width, both
// counted in text. Returns where the first occurrence that counts begins, or -1. With the
// sentence modes, text must run to the window's end.
std::ptrdiff_t find_second_right(const RunSetup& run, Text text, Text searched, std::ptrdiff_t start, std::ptrdiff_t width);

}  // namespace zad
