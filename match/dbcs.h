// Shift JIS (code page 932) text helpers: byte classes, the character walk from the start of a
// text, in-place upper-casing and reversal, blank handling, and the word classes on which word
// search rests. Texts are byte strings with an explicit length (they never hold a NUL); nothing
// here allocates, and every result fits in a buffer as long as its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/sjis.h"

namespace zad {

using Byte = unsigned char;

// Byte classes: fixed Shift JIS ranges, independent of the system's code page (is_lead_byte and
// is_trail_byte are in common/sjis.h).
constexpr bool is_control(Byte b) { return b <= 0x1F || b == 0x7F; }
constexpr bool is_blank(Byte b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }
constexpr bool is_alnum(Byte b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}
constexpr bool is_punct(Byte b) {
    return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
           (b >= 0x7B && b <= 0x7E);
}

// A view of a text as bytes: positions are byte offsets from its first byte.
struct Text {
    const Byte* data;
    std::ptrdiff_t size;
};

inline Text text_of(std::string_view s) {
    return {reinterpret_cast<const Byte*>(s.data()), std::ptrdiff_t(s.size())};
}

// Length of the character that starts at position p of a text of n bytes: 2 for a lead byte that
// has a byte after it, else 1.
inline int char_length_at(const Byte* s, std::ptrdiff_t n, std::ptrdiff_t p) {
    return (is_lead_byte(s[p]) && p + 1 < n) ? 2 : 1;
}

// Upper-cases the ASCII letters a-z in place; double-byte characters are left whole and unchanged.
void upcase_text(Byte* s, std::ptrdiff_t n);

// Reverses the order of the characters in place; a two-byte character (a lead byte followed by a
// trail-range byte) keeps its own byte order, any other byte is a character of its own.
void reverse_text(Byte* s, std::ptrdiff_t n);

// Copies src to dst with every run of is_blank bytes reduced to its first byte. Returns the length.
std::ptrdiff_t collapse_blank_runs(Byte* dst, const Byte* src, std::ptrdiff_t n);

// Copies src to dst without its leading is_blank bytes and full-width spaces (81h 40h).
// Returns the length.
std::ptrdiff_t skip_leading_blanks(Byte* dst, const Byte* src, std::ptrdiff_t n);

// True when the character walk from position 0 starts a double-byte character at position n.
bool starts_double_byte_at(Text t, std::ptrdiff_t n);

// True when position n is the second byte of a double-byte character.
bool ends_double_byte_at(Text t, std::ptrdiff_t n);

// Word class of a double-byte code (first byte * 256 + second byte); see char_class_at.
int double_byte_class(std::uint16_t code, bool dbcs_active);

// Word class of the character that covers position n: 0 letters and digits, 1 punctuation,
// 2 half-width katakana, 3 katakana, 4 hiragana, 5 kanji, 6 full-width letters and digits,
// 7 other full-width symbols, 9 blanks, controls and positions outside the text, 10 other codes.
// Classes 3 (beyond 815Bh and 8362h), 4, 5 and 7 need dbcs_active.
int char_class_at(Text t, std::ptrdiff_t n, bool dbcs_active);

// The character walk as an incremental cursor: is_boundary(p) tells whether p is a character
// boundary of the walk from position 0 (the end of the text is one) and moves the cursor to the
// first boundary at or after p. Positions must not go backwards.
//
// Rather than walking every character up to p, it looks back from p over the lead bytes since
// the cursor: the byte before them either is no lead byte (a character always ends there) or is
// the cursor's boundary, and the lead bytes after it pair off from there. Each byte is looked at
// about once however many positions are asked.
struct BoundaryWalk {
    Text text;
    std::ptrdiff_t at = 0;  // a character boundary
    bool is_boundary(std::ptrdiff_t p) {
        if (p >= text.size) {
            at = text.size;
            return p == text.size;
        }
        if (p <= at) return p == at;
        std::ptrdiff_t q = p;
        while (q > at && is_lead_byte(text.data[q - 1])) --q;
        const bool boundary = (p - q) % 2 == 0;
        at = boundary ? p : p + 1;  // else p ends the pair that begins at p - 1
        return boundary;
    }
};

}  // namespace zad
