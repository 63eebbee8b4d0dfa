/*
 * Applies option strings to the Settings record, one byte at a time. After a letter that names an
 * option, parse_options usually takes a '-' as switching it off or back to a default, and
 * otherwise lets the number there select the value. Several fields hold that number plus one,
 * which leaves 0 for "off". The record carries over from call to call, so a later string changes
 * what earlier ones set.
 */
#include "run/settings.h"

#include <initializer_list>

namespace zad {

std::int16_t read_option_number(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::uint16_t value = 0;  // unsigned, so that overflow wraps as a 16-bit number does
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = std::uint16_t(value * 10u + unsigned(text[at] - '0'));
        ++at;
    }
    // Negated in unsigned arithmetic: for "-5", 0 - 5 wraps to 65531, which the return turns into
    // -5.
    if (negative) value = std::uint16_t(0u - value);
    return std::int16_t(value);
}

namespace {

// The typed number plus one, in 16 bits as the fields hold it.
std::int16_t plus_one(std::int16_t n) { return std::int16_t(std::uint16_t(n) + 1u); }

bool one_of(int v, std::initializer_list<int> set) {
    for (int s : set)
        if (v == s) return true;
    return false;
}

// Numbers in the set are stored plus one, and others fall back to 1, the value a bare letter gets:
// "-w12" stores 13, "-w5" and "-w" store 1.
std::int16_t word_mode_value(std::int16_t n) {
    return one_of(n, {0, 1, 2, 10, 12, 20, 22, 30, 32}) ? std::int16_t(n + 1) : std::int16_t(1);
}

// The number is a sum of 8, 4, 2 and 1, taken apart from the largest down: 11 sets drop_controls
// (3 left), squeeze_blanks (1 left) and strip_leading_blanks, with line_prep 1. Flags are only
// added here, so those of an earlier -m stay until "-m0" or "-m-" clears them.
void apply_m(Settings& s, bool minus, std::int16_t n) {
    if (minus) {
        s.strip_leading_blanks = s.squeeze_blanks = s.controls_to_blanks = s.drop_controls = 0;
        if (s.skip_columns_given == 1) s.line_prep = 0;
        return;
    }
    if (n == 0) {
        s.line_prep = 0;
        s.strip_leading_blanks = s.squeeze_blanks = s.controls_to_blanks = s.drop_controls = 0;
        return;
    }
    int v = n;
    if (v >= 8) { s.drop_controls = 1; v -= 8; }
    if (v >= 4) { s.controls_to_blanks = 1; v -= 4; }
    if (v >= 2) { s.squeeze_blanks = 1; v -= 2; }
    if (v >= 1) {
        s.strip_leading_blanks = 1;
        s.line_prep = std::int16_t(v - 1 == 0 ? 1 : v - 1);
    } else {
        s.line_prep = 1;
    }
}

}  // namespace

void parse_options(Settings& s, OptionSource source, std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 0x20);
    const bool command_line = source == OptionSource::command_line;
    // The number after a letter is not skipped: its sign and digits come round again as bytes that
    // name no option. So letters can follow it directly, as in "-w2i".
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c == '#' || c == ';') return;
        if (c < '#' || c > 'Z') continue;
        const bool minus = i + 1 < text.size() && text[i + 1] == '-';
        auto n = [&] { return read_option_number(text, i + 1); };
        switch (c) {
        case 'A': s.second_word_mode = minus ? std::int16_t(0) : word_mode_value(n()); break;
        case 'W': s.word_mode = minus ? std::int16_t(0) : word_mode_value(n()); break;
        case 'B': s.help_beep = minus ? 0 : 1; break;
        // "-c20" gives 21, which run_steps later brings down to 1 while setting line_format to 20;
        // a number outside the set, such as 5, counts as 1.
        case 'C': {
            if (minus) { s.count_mode = 0; break; }
            int v = plus_one(n());
            s.count_mode = std::int16_t(one_of(v, {1, 2, 11, 12, 21, 22, 31, 32}) ? v : 1);
            break;
        }
        case 'D':
            if (minus) {
                s.line_end_marker = "/";
            } else {
                s.line_end_mode = std::int16_t(n() + 1);
                if (s.line_end_mode == 1) s.line_end_marker = " ";
                else if (s.line_end_mode == 2) s.line_end_marker.clear();
            }
            break;
        case 'E': {
            if (!command_line) break;
            int v = plus_one(n());  // "-e-" reads as the number 0
            // The set holds values after the plus one, so the typed numbers kept are -11, -10, -2,
            // -1, 0, 1, 10 and 11; "-e5" becomes 1.
            s.second_keyword_mode = std::int16_t(one_of(v, {-10, -9, -1, 0, 1, 2, 11, 12}) ? v : 1);
            s.next_arg_is_pattern = 1;
            break;
        }
        case 'F':
            if (minus) s.file_name_mode = 0;
            else s.file_name_mode = plus_one(n()) > 2 ? std::int16_t(2) : plus_one(n());
            break;
        case 'H':
        case '?':
            if (!command_line) break;
            if (minus) s.help_level = 0;
            else s.help_level = plus_one(n()) > 3 ? std::int16_t(1) : plus_one(n());
            break;
        case 'I': s.ignore_case = minus ? 0 : 1; break;
        case 'L':
            if (minus) { s.skip_columns = 0; break; }
            // Only a positive number marks the columns as given, and "-l-" leaves that mark set;
            // apply_m reads it to decide whether "-m-" also clears line_prep.
            if (n() > 0) { s.skip_columns = n(); s.skip_columns_given = 1; }
            else s.skip_columns = 0;
            break;
        case 'M': apply_m(s, minus, minus ? std::int16_t(0) : n()); break;
        case 'N': s.no_line_numbers = minus ? 0 : 1; break;
        case 'O': s.keyword_offset = n(); break;  // "-o-5" is the number -5
        case 'T': {
            if (minus) { s.tag_mode = 0; break; }
            int v = plus_one(n());
            s.tag_mode = std::int16_t(v == 1 || v == 2 ? v : 1);
            break;
        }
        case 'V':
            if (command_line) s.show_version = minus ? 0 : 1;
            break;
        case 'X': {
            if (minus) { s.output_width = s.screen_columns; break; }
            std::int16_t v = n();
            // 0 means the screen's own width; other numbers are held to 30 to 256, so "-x10" gives
            // 30 and "-x300" gives 256.
            s.output_width = v == 0 ? s.screen_columns : v < 30 ? std::int16_t(30) : v > 256 ? std::int16_t(256) : v;
            break;
        }
        case 'Y': {
            if (minus) { s.screen_lines = s.screen_rows; break; }
            std::int16_t v = n();
            s.screen_lines = v == 0 ? s.screen_rows : v;
            break;
        }
        default: break;  // digits, punctuation and letters that name no option
        }
    }
}

}  // namespace zad
