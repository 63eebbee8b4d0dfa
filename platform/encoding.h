// Text in other codesets than Shift JIS, where iconv is needed: the CP932 mapping tables built
// once from iconv's own mapping (common/cp932_unicode.h converts with them), and keywords typed
// on a command line that speaks another codeset.
//
// The searched texts are read as Shift JIS, while a modern terminal and its shell speak UTF-8 (or
// EUC-JP): a keyword typed there is converted to Shift JIS (CP932) before any other keyword step,
// so that it finds the text it names. Raw Shift JIS bytes given by a script are not valid text in
// the locale's codeset and stay as they are; options and file names are never converted.
#pragma once

#include <string>

#include "common/cp932_unicode.h"

namespace zad::platform {

// The CP932 tables, built from iconv the first time they are asked for (a few milliseconds) and
// shared, never changed, by every run of the process. Safe to call from several threads.
const Cp932Tables& cp932_tables();

// Converts the keyword in place from codeset to CP932 when the codeset is not Shift JIS, the
// keyword holds a byte above 7Fh, and the whole keyword is valid text in the codeset; in an ASCII
// codeset (the C locale) a keyword of well-formed UTF-8 with a multi-byte character in it is
// taken as UTF-8, typed on a UTF-8 terminal whatever the locale says. Characters
// are converted as iconv converts them; one that CP932 lacks takes a code of the user-defined
// area in seed (the codes every UTF-8 file starts with), so that the keyword finds it in a UTF-8
// file. Without a seed such a keyword is not converted. Returns true when it was converted; seed
// changes only then.
bool keyword_to_shift_jis(std::string& keyword, const std::string& codeset, UserArea* seed = nullptr);

}  // namespace zad::platform
