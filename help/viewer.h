// The help viewer: reads its option argument ("-H0Y24", "-H1Y50B"...), fills the screen with a
// help page and pages through it at the "less>" prompt until the page has been shown to its end
// or Q is pressed. All of its text goes to the error stream (DOS text mode), converted for the
// terminal's codeset when that stream is a terminal; clearing, scrolling and cursor placement go
// to the screen only.
//
// Choices where the screen is a terminal:
// - The screen size is the terminal's (80 x 25 when there is none or it reports none); the text
//   area is every row above the bottom one, at least one row.
// - B and PageDown never start before the page's first line: a start below 0 becomes 0.
// - The blanks written before the prompt are at most one row short of the screen width, so that
//   on a terminal taller than it is wide they never wrap onto a new row.
// - The end of input acts as Q.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/screen.h"
#include "platform/display.h"
#include "platform/io.h"
#include "platform/terminal.h"

namespace zad::help {

// What the viewer writes to and reads from.
struct ViewerIo {
    platform::Screen screen;            // control sequences
    platform::Keyboard keyboard;        // keys from the terminal (platform/terminal.h)
    platform::OutputChannels channels;  // the error stream carries all text
    platform::Display display;          // conversion of that text for a terminal
};

// The viewer's whole state, passed to each step.
struct Viewer {
    int screen_width = 80;   // columns of the screen
    int body_height = 24;    // rows above the bottom row: the text area
    int fill_lines = 24;     // lines written by one fill
    int page_number = 0;     // 1 to 3 once started
    bool beep_on = false;    // ring the bell once at start
    int next_line = 0;       // index of the next line to write in the current page
    int bottom_line = 0;     // what PageDown and B work from
    int left_margin = 0;     // blanks before every line on a wide screen (when positive)
    std::uint8_t fill_attribute = common::normal_attribute;
    int prompt_offset = 0;   // rows already accounted for before the next prompt
    std::vector<std::string_view> lines;  // the current page, its closing line last
    ViewerIo io;
};

// Start-up: takes the screen size, reads each option string of args (the arguments after the
// program name; an empty one ends the reading, those not beginning with "-" are passed over)
// and settles the page number (0 or above 3 becomes 1).
void start_viewer(Viewer& viewer, platform::ScreenSize size, const std::vector<std::string>& args);

// Acts on one option string beginning with "-": B, B-, H n (or ? n), H-, Y n, Y-; every other
// character is passed over. The letters may be in either case.
void read_option_string(Viewer& viewer, std::string option);

// Shows the page and answers keys until the page has been written to its end or Q (or the end
// of input) comes. Throws platform::WriteError when the error stream cannot be written.
void run_pager(Viewer& viewer);

}  // namespace zad::help
