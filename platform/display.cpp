/*
 * Turns Shift JIS text into the bytes a terminal is to receive and puts colour sequences around
 * the keywords. Opening a display fills its iconv descriptors and its terminfo strings;
 * display_text then walks the text character by character, and display_marked_text cuts it into
 * pieces and passes each one through display_text. Text that comes with a UserArea takes a
 * separate path that looks up each code's Unicode character. Display owns its descriptors until
 * display_close, which the two codeset openers call first.
 */
#include "platform/display.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/sjis.h"
#include "platform/encoding.h"
#include "platform/locale.h"

// term.h defines every capability name as a macro (lines, columns, bold...), so it comes last
// and this file avoids those names.
#include <term.h>

namespace zad::platform {

namespace {

// East Asian Wide and Fullwidth ranges (the blocks code page 932 reaches, and their neighbours).
bool is_wide(char32_t cp) {
    // The range ends at FF60h because the half-width katakana that follow take one column.
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
           (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Characters that take no column of their own: combining marks, joiners, variation selectors.
bool is_zero_width(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
           (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0x3099 && cp <= 0x309A) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// The first code point of a UTF-8 text (0 when it is not well formed).
char32_t first_code_point(const char* p, std::size_t size) {
    // The lead byte gives the length. E2 86 92 takes the three-byte case: 2 << 12 | 6 << 6 | 12h =
    // 2192h, an arrow.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    if (size >= 1 && b(0) < 0x80) return b(0);
    if (size >= 2 && (b(0) & 0xE0) == 0xC0) return char32_t(b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (size >= 3 && (b(0) & 0xF0) == 0xE0)
        return char32_t(b(0) & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (size >= 4 && (b(0) & 0xF8) == 0xF0)
        return char32_t(b(0) & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 |
               char32_t(b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    return 0;
}

// Converts one character (one or two bytes) and appends it; false when it does not convert.
bool append_converted(Display& display, std::string_view character, std::string& out) {
    if (display.converter == nullptr) return false;
    iconv_t cd = static_cast<iconv_t>(display.converter);
    // Puts the descriptor back in its initial state, since an earlier character that failed may
    // have left it elsewhere.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in_bytes[2];
    // The buffer holds two bytes, so a caller must never pass a longer character.
    std::memcpy(in_bytes, character.data(), character.size());
    char* in = in_bytes;
    std::size_t in_left = character.size();
    char converted[16];
    char* to = converted;
    std::size_t to_left = sizeof converted;
    if (iconv(cd, &in, &in_left, &to, &to_left) == std::size_t(-1) || in_left != 0) return false;
    // In a codeset with shift states this writes the sequence back to the initial state, so each
    // character stands alone in the output.
    if (iconv(cd, nullptr, nullptr, &to, &to_left) == std::size_t(-1)) return false;
    const std::size_t size = sizeof converted - to_left;
    if (size == 0) return false;
    out.append(converted, size);
    // The arrow 81A8h becomes 2192h, which is not wide, so a blank fills its second column.
    if (display.to_utf8 && character.size() == 2 && !is_wide(first_code_point(converted, size)))
        out += ' ';
    return true;
}

// A terminfo string capability without padding ("$<5>"), or empty.
std::string terminfo_string(const char* name) {
    const char* value = tigetstr(const_cast<char*>(name));
    // tigetstr gives null for an absent capability and -1 for a name that is not a string
    // capability.
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    std::string out;
    for (const char* p = value; *p; ++p) {
        // p moves to the '>' and the loop steps past it; a "$<" that is never closed is copied as
        // it stands.
        const char* close = p[0] == '$' && p[1] == '<' ? std::strchr(p, '>') : nullptr;
        if (close) p = close;
        else out += *p;
    }
    return out;
}

std::string with_colour(const std::string& format, int colour) {
    // tiparm returns a buffer that its next call reuses, so the result is copied at once.
    const char* text = tiparm(format.c_str(), colour);
    return text ? std::string(text) : std::string();
}

// Converts a whole UTF-8 text with the descriptor and appends it; false when it does not convert.
bool append_from_utf8(void* converter, const std::string& utf8, std::string& out) {
    if (converter == nullptr) return false;
    iconv_t cd = static_cast<iconv_t>(converter);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = utf8;
    char converted[16];
    char* ip = in.data();
    char* to = converted;
    std::size_t in_left = in.size(), to_left = sizeof converted;
    // Nothing is appended before both calls succeed, so after a failure the caller can add its "?"
    // bytes to an unchanged out.
    if (iconv(cd, &ip, &in_left, &to, &to_left) == std::size_t(-1) || in_left != 0) return false;
    if (iconv(cd, nullptr, nullptr, &to, &to_left) == std::size_t(-1)) return false;
    out.append(converted, sizeof converted - to_left);
    return true;
}

// One character of a UTF-8 file's text (its Shift JIS form and code), as the file held it.
void append_file_char(Display& display, const UserArea& area, std::string_view character, std::uint16_t code,
                      std::string& out) {
    const Cp932Tables& tables = cp932_tables();
    const char32_t c = unicode_for(tables, &area, code);
    const std::size_t size = character.size();
    if (c == Cp932Tables::no_char || (c >= 0x80 && c <= 0x9F)) {
        out.append(size, '?');
        return;
    }
    // The file's own character, where CP932 read as iconv reads it gives another (or none).
    const bool own = c != unicode_for(tables, nullptr, code);
    // The terminal would read the bytes of an own character as whatever CP932 assigns to that
    // code, so "?" stands in for them.
    if (!display.converting) {  // a Shift JIS terminal
        if (own) out.append(size, '?');
        else out.append(character);
        return;
    }
    if (display.to_utf8) {
        append_utf8(out, c);
        // Zero width is tested first because 3099h and 309Ah also lie in a wide range. With a
        // two-byte form, such a mark gets two blanks, a narrow character one and a wide one none.
        const std::size_t width = is_zero_width(c) ? 0 : is_wide(c) ? 2 : 1;
        if (width < size) out.append(size - width, ' ');
        return;
    }
    std::string utf8;
    append_utf8(utf8, c);
    // An own character must start from its Unicode value, as the CP932 converter would take its
    // code for another character or refuse it.
    const bool shown = own ? append_from_utf8(display.from_utf8, utf8, out) : append_converted(display, character, out);
    if (!shown) out.append(size, '?');
}

}  // namespace

void display_open_colours(Display& display, int fd, const std::string& term_name) {
    // Cleared first, so that every early return below leaves the keywords unmarked.
    display.keyword1_on.clear();
    display.keyword2_on.clear();
    display.attributes_off.clear();
    const char* no_colour = std::getenv("NO_COLOR");
    if ((no_colour != nullptr && *no_colour != '\0') || isatty(fd) != 1) return;
    int error = 0;
    // With an error pointer given, setupterm returns on failure instead of printing a message and
    // ending the program.
    if (setupterm(term_name.empty() ? nullptr : term_name.c_str(), fd, &error) != 0) return;
    const int colours = tigetnum(const_cast<char*>("colors"));
    const std::string foreground = terminfo_string("setaf"), emphasis = terminfo_string("bold"),
                      normal = terminfo_string("sgr0");
    // The three strings are copies by now, so they outlive the terminal data freed here.
    del_curterm(cur_term);
    // An absent colour count is negative and fails this test too. A missing bold is accepted:
    // keyword 1 is then plain red.
    if (colours < 8 || foreground.empty() || normal.empty()) return;
    const std::string red = with_colour(foreground, 1), green = with_colour(foreground, 2);  // ANSI colours
    if (red.empty() || green.empty()) return;
    display.keyword1_on = emphasis + red;
    display.keyword2_on = green;
    display.attributes_off = normal;
}

void display_open_codeset(Display& display, const std::string& codeset) {
    display_close(display);
    if (is_shift_jis_codeset(codeset)) return;
    display.converting = true;
    display.to_utf8 = is_utf8_codeset(codeset);
    iconv_t cd = iconv_open(codeset.c_str(), "CP932");
    // When the open fails, converter stays null while converting stays true, which makes
    // append_converted refuse each character and "?" appear.
    if (cd != reinterpret_cast<iconv_t>(-1)) display.converter = cd;
    if (display.to_utf8) return;
    cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) display.from_utf8 = cd;
}

void display_open(Display& display, int fd) {
    display_close(display);
    if (isatty(fd) != 1) return;
    // This resets the whole Display, so the colours and on_terminal have to be set after it.
    display_open_codeset(display, locale_codeset());
    display_open_colours(display, fd);
    display.on_terminal = true;
}

void display_close(Display& display) {
    if (display.converter != nullptr) iconv_close(static_cast<iconv_t>(display.converter));
    if (display.from_utf8 != nullptr) iconv_close(static_cast<iconv_t>(display.from_utf8));
    // The null descriptors left here make a second close do nothing.
    display = Display{};
}

std::string display_text(Display& display, std::string_view sjis, const UserArea* area) {
    // With an area the loop runs even when nothing is converted, because some characters must
    // still become "?".
    if (!display.converting && area == nullptr) return std::string(sjis);
    std::string out;
    // A two-byte character often takes three bytes in UTF-8; this is only a first size, and the
    // string grows when needed.
    out.reserve(sjis.size() * 3 / 2);
    std::size_t i = 0;
    while (i < sjis.size()) {
        const unsigned char c = static_cast<unsigned char>(sjis[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // A lead byte at the end of the text, or before a byte that is no trail byte, counts as a
        // single character, so the loop never reads past the end.
        const bool pair = is_lead_byte(c) && i + 1 < sjis.size() &&
                          is_trail_byte(static_cast<unsigned char>(sjis[i + 1]));
        const std::size_t size = pair ? 2 : 1;
        if (area != nullptr)
            append_file_char(display, *area, sjis.substr(i, size),
                             std::uint16_t(pair ? c << 8 | static_cast<unsigned char>(sjis[i + 1]) : c), out);
        else if (!append_converted(display, sjis.substr(i, size), out))
            out.append(size, '?');
        i += size;
    }
    return out;
}

std::string display_marked_text(Display& display, std::string_view sjis, const KeywordMarks& marks,
                                const UserArea* area) {
    if (!display_marks_keywords(display)) return display_text(display, sjis, area);
    const int size = int(sjis.size());
    // In a text of 10 bytes a mark of 8 to 15 becomes 8 to 10. An end before its begin is raised
    // to it, which leaves an empty mark.
    const auto inside = [&](int at) { return std::clamp(at, 0, size); };
    const int k1_begin = inside(marks.keyword1_begin), k1_end = std::max(k1_begin, inside(marks.keyword1_end));
    const int k2_begin = inside(marks.keyword2_begin), k2_end = std::max(k2_begin, inside(marks.keyword2_end));
    // With keyword 1 at [2, 6), keyword 2 at [4, 9) and size 10, the sorted cuts are 0, 2, 4, 6,
    // 9, 10. Keyword 1 takes 2 to 6 and keyword 2 only 6 to 9.
    int cuts[] = {0, k1_begin, k1_end, k2_begin, k2_end, size};
    std::sort(std::begin(cuts), std::end(cuts));
    std::string out;
    const std::string* marked = nullptr;  // the attributes in force: keyword1_on, keyword2_on or none
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        const int from = cuts[i], to = cuts[i + 1];
        if (from == to) continue;
        const std::string* mark = from >= k1_begin && from < k1_end   ? &display.keyword1_on
                                  : from >= k2_begin && from < k2_end ? &display.keyword2_on
                                                                       : nullptr;
        // Neighbouring pieces with the same mark, such as 2 to 4 and 4 to 6 above, share one pair
        // of sequences.
        if (mark != marked) {
            // Turned off before the next mark begins, since the green sequence alone would not end
            // the bold of keyword 1.
            if (marked != nullptr) out += display.attributes_off;
            if (mark != nullptr) out += *mark;
            marked = mark;
        }
        out += display_text(display, sjis.substr(std::size_t(from), std::size_t(to - from)), area);
    }
    // Ends a mark that reaches the end of the text, so that it does not colour what is written
    // next.
    if (marked != nullptr) out += display.attributes_off;
    return out;
}

}  // namespace zad::platform
