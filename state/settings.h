// The record of every option value of a run (Settings), filled by the option parser (run/settings.h)
// from ZAD.CFG and the command line before the first file, and read by every layer after that.
#pragma once

#include <cstdint>
#include <string>

namespace zad {

// Most fields hold the typed number plus one, so that 0 means "off" or "not given".
struct Settings {
    std::int16_t word_mode = 0;            // -w: 0 off; 1, 2, 3, 11, 13, 21, 23, 31, 33
    std::int16_t second_word_mode = 0;     // -a: as word_mode, for keyword 2
    std::int16_t help_beep = 0;            // -b
    std::int16_t count_mode = 0;           // -c: 0, 1, 2, 11, 12 (21, 22, 31, 32 before start-up)
    std::int16_t line_end_mode = 0;        // -d: n + 1; 1 blank marker, 2 no marker
    std::string line_end_marker = "/";     // one character or empty
    std::int16_t second_keyword_mode = 0;  // -e: -10, -9, -1, 0, 1, 2, 11, 12
    std::int16_t next_arg_is_pattern = 0;  // -e: the next argument is a keyword
    std::int16_t file_name_mode = 0;       // -f: 0 every file, 1 files with hits, 2 never
    std::int16_t help_level = 0;           // -h, -?: 0 none, 1 brief, 2 details, 3 viewer keys
    std::int16_t ignore_case = 0;          // -i
    std::int16_t skip_columns = 0;         // -l
    std::int16_t skip_columns_given = 0;   // -l with a positive number was seen
    std::int16_t line_prep = 0;            // -m: gate of line preparation
    std::int16_t strip_leading_blanks = 0; // -m +1
    std::int16_t squeeze_blanks = 0;       // -m +2
    std::int16_t controls_to_blanks = 0;   // -m +4
    std::int16_t drop_controls = 0;        // -m +8
    std::int16_t no_line_numbers = 0;      // -n
    std::int16_t keyword_offset = 0;       // -o: shift of the keyword column
    std::int16_t tag_mode = 0;             // -t: 0 none, 1 entry as held, 2 base name
    std::int16_t show_version = 0;         // -v
    std::int16_t output_width = 80;        // -x: 30 to 256
    std::int16_t screen_lines = 24;        // -y: passed to the help viewer
    std::int16_t screen_columns = 80;      // fixed for the run
    std::int16_t screen_rows = 24;         // fixed for the run
};

}  // namespace zad
