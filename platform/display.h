// Shift JIS text shown on a terminal that speaks another codeset.
//
// The program's texts are Shift JIS (code page 932). When they are written to a terminal and the
// locale's codeset (LC_ALL, else LC_CTYPE, else LANG, read from the variable) is not Shift JIS,
// they are converted to that codeset with iconv, one character at a time, so that the Shift JIS
// column layout is kept: a double-byte character still takes two columns and a half-width
// katakana one. A character that does not convert shows as one "?" per byte. ASCII bytes
// (control codes included) pass unchanged. Output to a file or a pipe is never converted.
//
// Choices:
// - For a UTF-8 codeset, a double-byte character whose Unicode counterpart is not East Asian
//   wide or fullwidth (arrows, Greek, box drawing, "※"...: ambiguous width, one column on
//   most terminals) is followed by a blank, so that it still fills two columns.
// - A codeset that iconv does not know is treated like ASCII: every non-ASCII byte shows as "?".
//
// On a terminal the keywords of a concordance line stand out: keyword 1 in bold red and the
// occurrence of keyword 2 that let the line through in green, as the grep family marks its
// matches. The attributes come from terminfo ($TERM) and take no columns. There are none when
// NO_COLOR is set to a non-empty value, when terminfo gives fewer than 8 colours or lacks the
// sequences, and whenever the output is not a terminal.
//
// Text of a UTF-8 file (read as Shift JIS, common/cp932_unicode.h) is shown as the characters the
// file holds, those CP932 lacks included, each in the columns its Shift JIS form takes: a blank
// follows a character narrower than that (two after a combining mark). On a Shift JIS terminal a
// character CP932 lacks shows as "??"; C1 control characters show as "?" on every terminal.
#pragma once

#include <string>
#include <string_view>

#include "common/cp932_unicode.h"

namespace zad::platform {

struct Display {
    bool on_terminal = false;  // the output is a terminal
    bool converting = false;   // false: texts are written as they are
    bool to_utf8 = false;      // the codeset is UTF-8: the width rule above applies
    void* converter = nullptr;  // the iconv descriptor; null when iconv does not know the codeset
    void* from_utf8 = nullptr;  // UTF-8 to the codeset, for characters CP932 lacks; null for UTF-8
    // The attribute sequences that begin keyword 1 and keyword 2 and the one that ends either;
    // all empty when the keywords are not marked.
    std::string keyword1_on, keyword2_on, attributes_off;
};

// Where the keywords stand in a shown text, in bytes from its start: [begin, end), nothing when
// end <= begin. Parts outside the text are left out; keyword 1 wins where the two overlap.
struct KeywordMarks {
    int keyword1_begin = 0, keyword1_end = 0;
    int keyword2_begin = 0, keyword2_end = 0;
};

// Decides for output on fd: converting when fd is a terminal and the locale's codeset is not
// Shift JIS.
void display_open(Display& display, int fd);

// Converts to the given codeset whatever the output is (for tests and callers that decide for
// themselves); nothing is converted when the codeset is Shift JIS.
void display_open_codeset(Display& display, const std::string& codeset);

// Marks the keywords with the colours of the terminal on fd when it has them (see above);
// display_open does this itself. term_name empty: $TERM.
void display_open_colours(Display& display, int fd, const std::string& term_name = "");

// Frees the converter; the display then converts nothing.
void display_close(Display& display);

// True when the display marks keywords.
inline bool display_marks_keywords(const Display& display) { return !display.attributes_off.empty(); }

// The Shift JIS text as it is to be written: converted when the display converts, else as it is.
// area: the user-defined codes of the UTF-8 file the text comes from (null: a Shift JIS file).
std::string display_text(Display& display, std::string_view sjis, const UserArea* area = nullptr);

// The same with the keywords marked: the text is converted piece by piece, cut where a mark
// begins or ends (character boundaries, so the conversion is the same as the whole text's), each
// marked piece between its attribute sequences. Without marking it is display_text's result.
std::string display_marked_text(Display& display, std::string_view sjis, const KeywordMarks& marks,
                                const UserArea* area = nullptr);

}  // namespace zad::platform
