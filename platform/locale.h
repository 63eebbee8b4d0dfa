// What the locale says about the text the program handles: whether the double-byte (Shift JIS)
// code page is active, and the codeset of the terminal and the command line. Both are read from
// LC_ALL, else LC_CTYPE, else LANG, parsed from the variable itself, so the answer does not depend
// on which locales are installed.
#pragma once

#include <string>

namespace zad::platform {

// The locale name that decides: LC_ALL, else LC_CTYPE, else LANG (the first that is set and not
// empty); empty when none is.
std::string locale_name();

// True when the locale names the Japanese language (ja, ja_JP...), a Shift JIS codeset or the
// UTF-8 codeset (a UTF-8 system shows Japanese); false for C, POSIX and other codesets.
bool locale_dbcs_active();

// The codeset part of the locale name ("UTF-8" in "ja_JP.UTF-8"); for "C", "POSIX" or no locale,
// "ANSI_X3.4-1968"; for a name without a codeset, "UTF-8" for C.UTF-8-like names, else the name's
// usual default ("EUC-JP" for ja_JP).
std::string locale_codeset();

// True for the ASCII codeset names: ANSI_X3.4-1968 (the C and POSIX locales), ASCII, US-ASCII.
bool is_ascii_codeset(const std::string& codeset);

// True for UTF-8 codeset names: UTF-8, utf8 (any case, with or without '-' and '_').
bool is_utf8_codeset(const std::string& codeset);

// True for Shift JIS codeset names: SJIS, Shift_JIS, CP932, Windows-31J, MS_Kanji (any case,
// with or without '-' and '_').
bool is_shift_jis_codeset(const std::string& codeset);

}  // namespace zad::platform
