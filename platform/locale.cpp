/*
 * Answers questions about the locale from environment text alone, without setlocale. One variable
 * is picked, its codeset part is cut out or a default is chosen from the name, and codeset names
 * are compared in a squeezed form. Nothing is cached: each query reads the environment again.
 */
#include "platform/locale.h"

#include <cstdlib>

namespace zad::platform {

namespace {
// Lowers ASCII letters only, whatever locale the C library is in: "Shift_JIS" becomes "shiftjis".
// Other characters stay, which is why one ASCII name below keeps its dot.
std::string squeezed_lower(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c;
    }
    return out;
}
}  // namespace

std::string locale_name() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        // A variable set to an empty string counts as unset and the next one is tried.
        if (value && *value) return value;
    }
    return {};
}

bool is_shift_jis_codeset(const std::string& codeset) {
    std::string c = squeezed_lower(codeset);
    return c == "sjis" || c == "shiftjis" || c == "cp932" || c == "windows31j" || c == "mskanji" ||
           c == "ibm943" || c == "pck";
}

bool is_ascii_codeset(const std::string& codeset) {
    const std::string c = squeezed_lower(codeset);
    return c == "ansix3.41968" || c == "ascii" || c == "usascii" || c == "646";
}

bool is_utf8_codeset(const std::string& codeset) { return squeezed_lower(codeset) == "utf8"; }

std::string locale_codeset() {
    std::string name = locale_name();
    // The modifier goes first, so that "ja_JP.UTF-8@x" yields "UTF-8".
    std::size_t at = name.find('@');
    if (at != std::string::npos) name.resize(at);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos) return name.substr(dot + 1);
    if (name.empty() || name == "C" || name == "POSIX") return "ANSI_X3.4-1968";
    if (name.starts_with("ja")) return "EUC-JP";
    return "ISO-8859-1";
}

bool locale_dbcs_active() {
    std::string name = locale_name();
    // The language outweighs the codeset, so "ja_JP.eucJP" is true here; the third character keeps
    // out longer words such as "jam".
    if (name.size() >= 2 && (name[0] == 'j' || name[0] == 'J') && (name[1] == 'a' || name[1] == 'A') &&
        (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@'))
        return true;
    std::size_t dot = name.find('.');
    if (dot == std::string::npos) return false;
    std::string codeset = name.substr(dot + 1);
    std::size_t at = codeset.find('@');
    if (at != std::string::npos) codeset.resize(at);
    // A UTF-8 system shows Japanese, as a Japanese DOS did.
    return is_shift_jis_codeset(codeset) || is_utf8_codeset(codeset);
}

}  // namespace zad::platform
