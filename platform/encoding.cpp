#include "platform/encoding.h"

#include <iconv.h>

#include <algorithm>

#include "platform/locale.h"

namespace zad::platform {

bool keyword_to_shift_jis(std::string& keyword, const std::string& codeset) {
    if (is_shift_jis_codeset(codeset)) return false;
    if (std::none_of(keyword.begin(), keyword.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        return false;
    iconv_t cd = iconv_open("CP932", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string converted(keyword.size() * 2 + 8, '\0');  // CP932 never needs more than this
    char* in = keyword.data();
    std::size_t in_left = keyword.size();
    char* out = converted.data();
    std::size_t out_left = converted.size();
    // Invalid or incomplete input, or a character without a CP932 code, leaves the keyword alone.
    const bool whole = iconv(cd, &in, &in_left, &out, &out_left) != std::size_t(-1) && in_left == 0 &&
                       iconv(cd, nullptr, nullptr, &out, &out_left) != std::size_t(-1);
    iconv_close(cd);
    if (!whole) return false;
    converted.resize(converted.size() - out_left);
    keyword = converted;
    return true;
}

}  // namespace zad::platform
