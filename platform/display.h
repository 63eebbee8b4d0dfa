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
#pragma once

#include <string>
#include <string_view>

namespace zad::platform {

struct Display {
    bool converting = false;  // false: texts are written as they are
    bool to_utf8 = false;     // the codeset is UTF-8: the width rule above applies
    void* converter = nullptr;  // the iconv descriptor; null when iconv does not know the codeset
};

// Decides for output on fd: converting when fd is a terminal and the locale's codeset is not
// Shift JIS.
void display_open(Display& display, int fd);

// Converts to the given codeset whatever the output is (for tests and callers that decide for
// themselves); nothing is converted when the codeset is Shift JIS.
void display_open_codeset(Display& display, const std::string& codeset);

// Frees the converter; the display then converts nothing.
void display_close(Display& display);

// The Shift JIS text as it is to be written: converted when the display converts, else as it is.
std::string display_text(Display& display, std::string_view sjis);

}  // namespace zad::platform
