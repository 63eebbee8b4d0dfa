/*
 * Pages through a help text by moving one index, next_line, the line to be written next and so one
 * past the last one shown. start_viewer must run first, as it settles the sizes, page and options
 * that run_pager relies on. run_pager loads the page and loops: it prompts, reads a key and lets
 * act_on_key move the index and write or redraw. The loop ends on Q or once the index reaches the
 * line count, even through a redraw.
 */
#include "help/viewer.h"

#include <algorithm>
#include <cstdint>

#include "help/pages.h"

namespace zad::help {

namespace {

// The number after an option letter: blanks passed over, an optional sign, decimal digits up to
// the first other character; no digits give 0. Kept to 16 bits: a larger number wraps.
int read_number(const std::string& text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint16_t value = 0;
    // The cast after each digit makes the wrap: 65537 gives 1, and 40000 is returned as -25536 by
    // the signed cast below.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = static_cast<std::uint16_t>(value * 10u + unsigned(text[i++] - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

// What a key did, which decides the blanks before the next prompt.
enum class KeyResult { one_line_or_nothing, redrawn, quit };

int line_count(const Viewer& v) { return int(v.lines.size()); }

void write_text(Viewer& v, std::string_view sjis) {
    platform::stderr_write(v.io.channels, platform::display_text(v.io.display, sjis));
}

// A help line: the left margin, its text, a line end; the closing line just as it is.
void write_help_line(Viewer& v, int index) {
    // No margin and no line end, so the cursor stays on the closing line's row.
    if (index == line_count(v) - 1) {
        write_text(v, v.lines[std::size_t(index)]);
        return;
    }
    std::string text(std::size_t(std::max(v.left_margin, 0)), ' ');
    text += v.lines[std::size_t(index)];
    text += '\n';
    write_text(v, text);
}

common::Window text_area(const Viewer& v) { return {0, 0, v.body_height - 1, v.screen_width - 1}; }

void fill(Viewer& v) {
    for (int written = 0; written < v.fill_lines && v.next_line < line_count(v); ++written)
        write_help_line(v, v.next_line++);
}

void redraw(Viewer& v) {
    common::clear_window(v.io.screen, text_area(v), v.fill_attribute);
    platform::screen_move_cursor(v.io.screen, 0, 0);
    fill(v);
}

// Page start: the text area cleared, the page selected and its first fill written.
void start_page(Viewer& v) {
    // Kept for redraw, which clears with this value and does not read the screen again.
    v.fill_attribute = common::read_attribute_at_cursor(v.io.screen);
    common::clear_window(v.io.screen, text_area(v), v.fill_attribute);
    platform::screen_move_cursor(v.io.screen, 0, 0);
    v.lines = page_lines(v.page_number);
    v.bottom_line = page_bottom_line(v.page_number);
    // 100 columns give 10; below 80 columns it is zero or negative, which write_help_line takes as
    // no margin.
    v.left_margin = (v.screen_width - 80) / 2;
    v.next_line = 0;
    fill(v);
}

void write_prompt(Viewer& v) {
    // With 24 body rows on 80 columns this gives 24 blanks at the first prompt, 23 after a key
    // that wrote one line or nothing, and none after a redraw.
    const int blanks = std::min(v.body_height - v.prompt_offset, v.screen_width - 1);
    write_text(v, std::string(std::size_t(std::max(blanks, 0)), ' ') + "\rless>");
}

KeyResult scroll_back_one_line(Viewer& v) {
    if (v.next_line <= v.body_height) return KeyResult::one_line_or_nothing;
    --v.next_line;
    const int index = v.next_line - v.body_height;
    // Rows the line needs once wrapped: 70 bytes on 40 columns scroll 2 rows.
    const int rows = int(v.lines[std::size_t(index)].size()) / v.screen_width + 1;
    platform::screen_save_cursor(v.io.screen);
    platform::screen_scroll_down(v.io.screen, 0, v.body_height - 1, rows);
    platform::screen_move_cursor(v.io.screen, 0, 0);
    write_help_line(v, index);
    platform::screen_restore_cursor(v.io.screen);
    write_text(v, "\rless>");
    return KeyResult::one_line_or_nothing;
}

KeyResult page_up(Viewer& v) {
    const int p = v.next_line - 2 * v.body_height;
    if (p > 1) {
        v.next_line = p;
    } else if (v.next_line == v.body_height) {
        return KeyResult::one_line_or_nothing;
    } else {
        v.next_line = 0;
    }
    redraw(v);
    return KeyResult::redrawn;
}

KeyResult page_down(Viewer& v) {
    if (v.next_line == v.bottom_line) return KeyResult::one_line_or_nothing;
    // Pulls the start back so that a fill of body_height lines ends at bottom_line: on page 1 with
    // a body of 24, next_line 24 leaves 5 lines, so the fill runs from 5 up to 29. A next_line
    // past bottom_line gives a negative difference and lands here too.
    if (v.bottom_line - v.next_line < v.body_height)
        v.next_line = std::max(v.bottom_line - v.body_height, 0);
    redraw(v);
    return KeyResult::redrawn;
}

KeyResult act_on_key(Viewer& v, platform::Key key) {
    // A key with character 0 and another scan code reaches the default case below and writes one
    // line.
    if (key.character == 0) {
        if (key.scan == platform::scan_up) return scroll_back_one_line(v);
        if (key.scan == platform::scan_page_up) return page_up(v);
        if (key.scan == platform::scan_page_down) return page_down(v);
    }
    switch (key.character) {
        case 'T': case 't':
            if (v.next_line <= v.body_height) return KeyResult::one_line_or_nothing;
            v.next_line = 0;
            redraw(v);
            return KeyResult::redrawn;
        case 'B': case 'b':
            if (v.next_line == v.bottom_line) return KeyResult::one_line_or_nothing;
            v.next_line = std::max(v.bottom_line - v.body_height, 0);
            redraw(v);
            return KeyResult::redrawn;
        case 'Q': case 'q':
            write_text(v, "     \r\n");
            return KeyResult::quit;
        case '1': case '2': case '3':
            v.page_number = key.character - '0';
            write_text(v, "         \r");
            start_page(v);
            return KeyResult::redrawn;
        default:
            write_text(v, "         \r");
            // The index is in range because run_pager asks for a key only while next_line is below
            // the line count.
            write_help_line(v, v.next_line++);
            return KeyResult::one_line_or_nothing;
    }
}

}  // namespace

void read_option_string(Viewer& v, std::string option) {
    for (char& c : option)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (std::size_t i = 1; i < option.size(); ++i) {
        // Only peeked at: the loop later meets the "-" itself and passes over it, as it does
        // digits.
        const bool minus_form = i + 1 < option.size() && option[i + 1] == '-';
        switch (option[i]) {
            case 'B':
                v.beep_on = !minus_form;
                break;
            case 'H': case '?':
                if (minus_form) {
                    v.page_number = 0;
                } else {
                    // The option counts from 0: H1 selects page 2, while H3 gives 4, out of range,
                    // and so page 1.
                    const int page = read_number(option, i + 1) + 1;
                    v.page_number = page > page_count || page < 1 ? 1 : page;
                }
                break;
            case 'Y': {
                const int n = minus_form ? 0 : read_number(option, i + 1);
                v.fill_lines = n > 0 ? n : v.body_height;
                break;
            }
            default:
                break;
        }
    }
}

void start_viewer(Viewer& v, platform::ScreenSize size, const std::vector<std::string>& args) {
    v.screen_width = std::max(size.width, 1);
    // Must be set before the options are read, since Y without a positive number falls back to it.
    v.body_height = std::max(size.height - 1, 1);
    v.fill_lines = v.body_height;
    v.page_number = 0;
    v.beep_on = false;
    for (const std::string& arg : args) {
        if (arg.empty()) break;
        if (arg[0] == '-') read_option_string(v, arg);
    }
    if (v.page_number == 0 || v.page_number > page_count) v.page_number = 1;
}

void run_pager(Viewer& v) {
    if (v.screen_width < 80) v.fill_lines /= 2;
    if (v.beep_on) common::beep(v.io.channels);
    v.prompt_offset = 0;
    start_page(v);
    while (v.next_line < line_count(v)) {
        write_prompt(v);
        const std::optional<platform::Key> key = platform::read_key(v.io.keyboard);
        write_text(v, "\r         \r");
        const KeyResult result = act_on_key(v, key.value_or(platform::Key{'Q', 0}));
        if (result == KeyResult::quit) return;
        v.prompt_offset = result == KeyResult::redrawn ? v.body_height : 1;
    }
}

}  // namespace zad::help
