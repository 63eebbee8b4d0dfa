// The PC BIOS screen helpers that both programs use: the attribute at the cursor, clearing a
// window, and the beep. They keep the BIOS shape (rows and columns of page 0, an attribute for
// the blanks) on top of the terminal screen of platform/terminal.h.
#pragma once

#include <cstdint>

#include "platform/io.h"
#include "platform/terminal.h"

namespace zad::common {

// The BIOS normal attribute: light grey on black.
constexpr std::uint8_t normal_attribute = 0x07;

// Rows top..bottom and columns left..right of the screen, inclusive, counted from 0.
struct Window {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// The attribute of the character at the cursor. A terminal cannot be asked for it, so this is
// normal_attribute; it is still carried to clear_window as on the BIOS.
std::uint8_t read_attribute_at_cursor(const platform::Screen& screen);

// Blanks the window. On a terminal the blanks take the terminal's current colours, whatever
// the attribute; with no screen nothing happens. The cursor is to be placed afterwards.
void clear_window(platform::Screen& screen, Window window, std::uint8_t attribute);

// Rings the bell: the character 7 on the error stream.
void beep(platform::OutputChannels& channels);

}  // namespace zad::common
