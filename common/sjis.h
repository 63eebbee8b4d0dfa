// The Shift JIS (code page 932) byte classes and the step of the character walk, shared by both
// programs and by every layer that must keep double-byte characters whole (paths, display, text).
#pragma once

#include <cstddef>
#include <string_view>

namespace zad {

constexpr bool is_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_trail_byte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Length of the character that starts at position at: 2 for a lead byte that has a byte after
// it, else 1.
inline std::size_t char_length_at(std::string_view s, std::size_t at) {
    return (is_lead_byte(static_cast<unsigned char>(s[at])) && at + 1 < s.size()) ? 2 : 1;
}

}  // namespace zad
