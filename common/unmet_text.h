// Text of a UTF-8 file that was passed over unconverted, and meeting its characters later. A
// file's user-defined codes go to the characters CP932 lacks in the order the text first holds
// them, past 1,880 of them every new one is the geta mark, and each code two characters share
// goes to the one met first. Reading every line meets every character in file order. The fast
// paths pass over lines (they can be neither a hit nor its context) or count their hits in the
// file's own bytes, and meet none of their characters. The codes must still be the same ones: a
// code's bytes decide more than the character shown (the geta mark or another character, -w
// classes, a keyword naming a code by number, and in lines over 999 bytes, which are cut into
// pieces that may split a character, which bytes are read as the first of a pair). So before a
// converted character takes a new code, or decides which character owns a shared code, while any
// text passed over is unmet, that text is met first, in file order, up to the character. Each
// part is met once: a file costs at most one more walk over its text, and one that needs no new
// code after text was passed over (a Shift JIS text turned into UTF-8 needs none) costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/cp932_unicode.h"

namespace zad {

struct UnmetText {
    int fd = -1;             // the file, read again from here where its bytes are gone
    bool pending = false;    // some text passed over has not been met
    std::uint64_t from = 0;  // the file offset where it begins
    // The file's bytes that are at hand: raw[0, raw_size) are those from file offset raw_offset.
    const unsigned char* raw = nullptr;
    std::size_t raw_size = 0;
    std::uint64_t raw_offset = 0;
    std::uint64_t text_start = 0;  // the offset of the first byte of text (after a byte order mark)
    std::vector<unsigned char> bytes;  // for reading back
};

// A new file: nothing passed over.
void start_unmet_text(UnmetText& unmet, int fd);

// The file's bytes [offset, offset + size) were passed over (whole lines: they start after a line
// feed, or where the text starts).
void pass_over(UnmetText& unmet, std::uint64_t offset, std::size_t size);

// Whether text passed over must be met before the area gives a new code or owner.
inline bool must_meet_first(const UserArea& area) { return area.unmet != nullptr && area.unmet->pending; }

// Meets the characters of the UTF-8 text p[0, n) as converting it does (utf8_to_cp932: the same
// codes, owners and geta marks, nothing written); returns the bytes used (a sequence cut off by
// the end is left).
std::size_t meet_utf8_text(const Cp932Tables& tables, UserArea& area, const unsigned char* p, std::size_t n);

// Meets every character of the text from where the unmet text begins up to `at` (a character in
// raw), in file order, as converting it does (the same codes, the same geta marks); then nothing
// is unmet.
void meet_unmet_text(const Cp932Tables& tables, UserArea& area, const unsigned char* at);

}  // namespace zad
