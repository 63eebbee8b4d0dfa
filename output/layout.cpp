#include "output/layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "files/file_table.h"
#include "platform/display.h"
#include "platform/encoding.h"

namespace zad {

int keyword_column_for(int context_width, int keyword_length, int offset) {
    const int spare = context_width - keyword_length - 1;
    // Rounds down also for a negative dividend, which only a refused layout can give.
    const int half = spare >= 0 ? spare / 2 : -((-spare + 1) / 2);
    return offset + half + 1;
}

void compute_layout(RunSetup& run) {
    Settings& s = run.settings;
    // Lengths and widths are plain ints: a very long keyword or name gets the files refused
    // instead of wrapping into a small width.
    if (s.tag_mode == 1 || s.tag_mode == 2) {
        for (const FileEntry& e : run.files.entries) {
            int length = int(e.shown.size());
            if (s.tag_mode == 2) {
                std::string copy = e.shown;
                length = int(split_path(copy, run.names).name.size());
            }
            run.tag_width = std::max(run.tag_width, length);
        }
        run.line_format += 10;
        run.tag_width += s.no_line_numbers == 0 ? 1 : 3;
    }
    if (s.no_line_numbers == 1) run.line_format += 1;
    else run.line_number_width += 10;
    run.keyword_length = int(run.keyword1.size());
    run.second_keyword_length = int(run.keyword2.size());
    run.context_width = s.output_width - run.tag_width - run.line_number_width;
    run.keyword_column = keyword_column_for(run.context_width, run.keyword_length, s.keyword_offset);
}

bool check_layout_fits(const RunSetup& run, FileScan& scan, FileEntry& entry) {
    upcase_name(entry.shown, run.names);
    scan.line_counter = 0;
    const long fixed = long(run.keyword_length) + run.tag_width + run.line_number_width;
    if (fixed > long(run.settings.output_width) - 4) {
        out_stderr(scan.output, entry.shown + ": Too much info to display!\n");
        return true;
    }
    return false;
}

void compose_concordance_line(const RunSetup& run, FileScan& scan, int d) {
    const LineRing& entries = scan.ring;
    Byte* out = scan.hit_text.data();
    int size = 0;
    int need = run.keyword_column - d;
    int i = 5;
    if (need >= 0) {
        while (i > 0) {
            --i;
            need -= entries[i].size;
            if (need < 0) break;
        }
    }
    if (need > 0) {  // the earlier lines ran out: blanks stand in for them
        std::memset(out, ' ', std::size_t(need));
        size = need;
        need = 0;
    }
    int start = -need;
    // A keyword column far to the left puts the window's start beyond the current line: the
    // window then begins that far into the lines after it (and may be empty).
    while (i <= 10 && start > entries[i].size) {
        start -= entries[i].size;
        ++i;
    }
    const bool padded = size > 0;
    int lead_line = -1, lead_pos = 0;  // where the lead-in byte comes from, when from a line
    // The window is filled to context_width, and at least past keyword 1 and the byte after
    // it, which the word and context-word tests read even when an offset puts them beyond the
    // shown columns.
    const int fill_to = std::max(run.context_width, run.keyword_column + run.keyword_length + 1);
    for (bool first = true; i <= 10 && (first || size < fill_to); ++i, first = false) {
        const int from = first ? start : 0;
        const int length = entries[i].size - from;
        if (length <= 0) continue;
        if (!padded && lead_line < 0) {
            lead_line = i;
            lead_pos = from;
        }
        std::memcpy(out + size, entries[i].text + from, std::size_t(length));
        size += length;
    }
    // The shown text never begins with the second half of a character.
    if (lead_line >= 0) {
        const Text line{entries[lead_line].text, entries[lead_line].size};
        if (size > 1 && starts_double_byte_at(line, lead_pos)) out[1] = ' ';
        // A lead-in byte that is the second half of a character is never shown; a blank stands
        // in for it so that the character walk of the window starts in step with the text.
        if (ends_double_byte_at(line, lead_pos)) out[0] = ' ';
    }
    scan.hit_size = size;
}

int shown_length(Text shown, int context_width) {
    const int room = context_width - 1;
    if (shown.size <= room) return int(shown.size);
    return starts_double_byte_at(shown, context_width - 2) ? context_width - 2 : room;
}

namespace {

void append_padded_left(std::string& line, std::string_view text, int width) {
    if (int(text.size()) < width) line.append(std::size_t(width) - text.size(), ' ');
    line.append(text);
}

}  // namespace

namespace {

// Writes text at out right-aligned in width columns (blanks before it); returns the end.
char* put_padded_left(char* out, std::string_view text, int width) {
    if (int(text.size()) < width) {
        std::memset(out, ' ', std::size_t(width) - text.size());
        out += std::size_t(width) - text.size();
    }
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The decimal digits of n, formatted at the end of digits[20]; returns where they begin.
char* format_number(std::uint64_t n, char (&digits)[20]) {
    char* at = digits + sizeof digits;
    do {
        *--at = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return at;
}

}  // namespace

std::size_t concordance_fields_room(const RunSetup& run, const FileEntry& entry) {
    const bool tags = run.line_format >= 10;
    const bool numbers = run.line_format % 10 == 0;
    const int tag_width = numbers ? run.tag_width - 1 : run.tag_width - 3;
    return (tags ? std::max<std::size_t>(std::size_t(std::max(tag_width, 0)), entry.shown.size()) + 3 : 0) +
           (numbers ? 20 + 3 : 0);
}

char* put_concordance_fields(const RunSetup& run, char* out, std::uint64_t line_number, const FileEntry& entry) {
    const bool tags = run.line_format >= 10;
    const bool numbers = run.line_format % 10 == 0;
    if (tags) {
        const int tag_width = numbers ? run.tag_width - 1 : run.tag_width - 3;
        out = put_padded_left(out, entry.shown, tag_width);
        out = numbers ? put_padded_left(out, ":", 1) : put_padded_left(out, " | ", 3);
    }
    if (numbers) {
        char digits[20];
        const char* number = format_number(line_number, digits);
        out = put_padded_left(out, std::string_view(number, std::size_t(digits + sizeof digits - number)), 7);
        out = put_padded_left(out, " | ", 3);
    }
    return out;
}

void print_concordance_line(const RunSetup& run, FileScan& scan, std::uint64_t line_number, const FileEntry& entry) {
    const Text shown{scan.hit_text.data() + 1, scan.hit_size > 0 ? scan.hit_size - 1 : 0};
    const int length = shown_length(shown, run.context_width);
    scan.hit_size = length + 1;  // the cut, made in place
    if (run.line_format >= 20) return;
    const bool tags = run.line_format >= 10;
    const bool numbers = run.line_format % 10 == 0;
    const int tag_width = numbers ? run.tag_width - 1 : run.tag_width - 3;
    char digits[20];
    const char* number = format_number(line_number, digits);
    const std::string_view number_text(number, std::size_t(digits + sizeof digits - number));
    const std::string_view text(reinterpret_cast<const char*>(shown.data), std::size_t(length));
    // A UTF-8 file's text (read as Shift JIS) goes out in UTF-8, each character as the file held
    // it; on a terminal in the terminal's codeset, the columns kept.
    const UserArea* area = utf8_area(scan.input.decoder);
    const bool as_is = area == nullptr && !scan.display.converting && !platform::display_marks_keywords(scan.display);
    if (as_is && run.block_search.prefilter_allowed) {
        // The line is composed straight into the output: the fields, the text, CR LF.
        const std::size_t most = concordance_fields_room(run, entry) + text.size() + 2;
        if (char* const start = out_console_room(scan.output, most)) {
            char* out = put_concordance_fields(run, start, line_number, entry);
            out = put_padded_left(out, text, 0);
            out = put_padded_left(out, "\r\n", 2);
            out_console_commit(scan.output, start, std::size_t(out - start));
            return;
        }
    }
    std::string& line = scan.line_buffer;
    line.clear();
    if (tags) {
        append_padded_left(line, entry.shown, tag_width);
        line += numbers ? ":" : " | ";
    }
    if (numbers) {
        append_padded_left(line, number_text, 7);
        line += " | ";
    }
    if (platform::display_marks_keywords(scan.display)) {
        // The shown text begins at window index 1.
        platform::KeywordMarks marks;
        marks.keyword1_begin = run.keyword_column - 1;
        marks.keyword1_end = marks.keyword1_begin + run.keyword_length;
        if (scan.keyword2_at >= 0) {
            marks.keyword2_begin = scan.keyword2_at - 1;
            marks.keyword2_end = marks.keyword2_begin + run.second_keyword_length;
        }
        line += platform::display_marked_text(scan.display, text, marks, area);
    } else if (scan.display.converting || (area != nullptr && scan.display.on_terminal)) {
        line += platform::display_text(scan.display, text, area);
    } else if (area != nullptr) {
        cp932_to_utf8(platform::cp932_tables(), area, text, line);
    } else {
        line.append(text);
    }
    line += "\r\n";
    out_console(scan.output, line);
}

}  // namespace zad
