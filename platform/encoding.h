// Keywords typed on a command line that speaks another codeset than Shift JIS. The searched
// texts are Shift JIS, while a modern terminal and its shell speak UTF-8 (or EUC-JP): a keyword
// typed there is converted to Shift JIS (CP932) before any other keyword step, so that it finds
// the text it names. Raw Shift JIS bytes given by a script are not valid text in the locale's
// codeset and stay as they are; options and file names are never converted.
#pragma once

#include <string>

namespace zad::platform {

// Converts the keyword in place from codeset to CP932 when the codeset is not Shift JIS, the
// keyword holds a byte above 7Fh, and the whole keyword is valid text in the codeset that
// converts to CP932. Returns true when it was converted.
bool keyword_to_shift_jis(std::string& keyword, const std::string& codeset);

}  // namespace zad::platform
