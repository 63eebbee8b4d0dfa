#include "platform/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "common/sjis.h"
#include "platform/locale.h"

namespace zad::platform {

namespace {

const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

// Converts the whole of in; false when any of it does not convert.
bool convert_all(iconv_t cd, const char* data, std::size_t size, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in(data, size);
    out.assign(size * 4 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t in_left = size, out_left = out.size();
    const bool whole = iconv(cd, &ip, &in_left, &op, &out_left) != std::size_t(-1) && in_left == 0 &&
                       iconv(cd, nullptr, nullptr, &op, &out_left) != std::size_t(-1);
    out.resize(out.size() - out_left);
    return whole;
}

char32_t utf32le_at(const std::string& s) {
    return char32_t(static_cast<unsigned char>(s[0])) | char32_t(static_cast<unsigned char>(s[1])) << 8 |
           char32_t(static_cast<unsigned char>(s[2])) << 16 | char32_t(static_cast<unsigned char>(s[3])) << 24;
}

using Decoded = std::vector<std::pair<std::uint16_t, char32_t>>;
using Encoded = std::vector<std::pair<char32_t, std::uint16_t>>;

// Every code of CP932 that converts to one character.
void decode_all(iconv_t to_unicode, Decoded& decoded) {
    std::string out;
    for (int code = 0; code < 0x10000; ++code) {
        const unsigned char lead = static_cast<unsigned char>(code >> 8), low = static_cast<unsigned char>(code);
        char bytes[2];
        std::size_t size;
        if (code < 0x100) {
            if (is_lead_byte(low)) continue;
            bytes[0] = char(low), size = 1;
        } else {
            if (!is_lead_byte(lead) || !is_trail_byte(low)) continue;
            bytes[0] = char(lead), bytes[1] = char(low), size = 2;
        }
        if (convert_all(to_unicode, bytes, size, out) && out.size() == 4)
            decoded.emplace_back(std::uint16_t(code), utf32le_at(out));
    }
}

// The characters from first to before last that convert to a code of CP932.
void encode_range(iconv_t from_unicode, char32_t first, char32_t last, Encoded& encoded) {
    std::string out;
    for (char32_t c = first; c < last; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const char bytes[4] = {char(c & 0xFF), char(c >> 8), 0, 0};
        if (!convert_all(from_unicode, bytes, 4, out) || out.empty() || out.size() > 2) continue;
        const std::uint16_t code = out.size() == 1 ? static_cast<unsigned char>(out[0])
                                                   : std::uint16_t(static_cast<unsigned char>(out[0]) << 8 |
                                                                   static_cast<unsigned char>(out[1]));
        encoded.emplace_back(c, code);
    }
}

// The tables from iconv's own mapping, one code and one character at a time. That costs some
// milliseconds (a character without a code costs iconv as much as one with), and every scan that
// meets its first UTF-8 file waits for them: the codes and the characters are shared out among a
// few threads, each with its own converter. A thread that cannot be started leaves its part to
// this one.
Cp932Tables build_tables() {
    constexpr int parts = 6;  // the codes, and five ranges of characters
    constexpr char32_t range_size = 0x10000 / (parts - 1) + 1;
    Decoded decoded;
    Encoded encoded;
    iconv_t to_unicode = iconv_open("UTF-32LE", "CP932");
    iconv_t from_unicode[parts - 1];
    bool opened = to_unicode != no_converter;
    for (iconv_t& cd : from_unicode) {
        cd = iconv_open("CP932", "UTF-32LE");
        opened = opened && cd != no_converter;
    }
    if (opened) {
        Encoded pieces[parts - 1];
        const auto part = [&](int p) {
            if (p == parts - 1) return decode_all(to_unicode, decoded);
            const char32_t first = char32_t(p) * range_size;
            encode_range(from_unicode[p], first, std::min<char32_t>(first + range_size, 0x10000), pieces[p]);
        };
        std::thread helpers[parts];
        for (int p = 1; p < parts; ++p) {
            try {
                helpers[p] = std::thread(part, p);
            } catch (const std::system_error&) {
            }
        }
        part(0);
        for (int p = 1; p < parts; ++p) {
            if (helpers[p].joinable()) helpers[p].join();
            else part(p);
        }
        for (const Encoded& piece : pieces) encoded.insert(encoded.end(), piece.begin(), piece.end());
    }
    if (to_unicode != no_converter) iconv_close(to_unicode);
    for (iconv_t cd : from_unicode)
        if (cd != no_converter) iconv_close(cd);
    return make_cp932_tables(decoded, encoded);
}

// The keyword as UTF-8: itself in a UTF-8 codeset when it is well formed, else converted.
bool keyword_as_utf8(const std::string& keyword, const std::string& codeset, std::string& utf8) {
    if (is_utf8_codeset(codeset)) {
        const auto* p = reinterpret_cast<const unsigned char*>(keyword.data());
        for (std::size_t i = 0; i < keyword.size();) {
            const Utf8Step step = utf8_step(p + i, keyword.size() - i);
            if (step.status != Utf8Step::ok) return false;
            i += std::size_t(step.length);
        }
        utf8 = keyword;
        return true;
    }
    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == no_converter) return false;
    const bool whole = convert_all(cd, keyword.data(), keyword.size(), utf8);
    iconv_close(cd);
    return whole;
}

// Well-formed UTF-8 that holds at least one multi-byte sequence.
bool is_multibyte_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    bool multi = false;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(p + i, text.size() - i);
        if (step.status != Utf8Step::ok) return false;
        multi = multi || step.length > 1;
        i += std::size_t(step.length);
    }
    return multi;
}

}  // namespace

const Cp932Tables& cp932_tables() {
    static const Cp932Tables tables = build_tables();
    return tables;
}

bool keyword_to_shift_jis(std::string& keyword, const std::string& codeset, UserArea* seed) {
    if (is_shift_jis_codeset(codeset)) return false;
    if (std::none_of(keyword.begin(), keyword.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        return false;
    // In the C locale (ASCII) a keyword of UTF-8 characters was typed on a UTF-8 terminal: a
    // Shift JIS keyword is almost never well-formed UTF-8 with a multi-byte sequence in it.
    const bool typed_in_utf8 = is_ascii_codeset(codeset) && is_multibyte_utf8(keyword);
    std::string utf8;
    if (!keyword_as_utf8(keyword, typed_in_utf8 ? "UTF-8" : codeset, utf8)) return false;
    const Cp932Tables& tables = cp932_tables();
    UserArea area = seed != nullptr ? *seed : UserArea{};
    std::string converted;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Step step = utf8_step(p + i, utf8.size() - i);
        if (step.status != Utf8Step::ok) return false;
        const int code = keyword_code_for(tables, area, step.c);
        if (code < 0 || (seed == nullptr && user_area_index(std::uint16_t(code)) >= 0)) return false;
        if (code >= 0x100) converted += char(code >> 8);
        converted += char(code & 0xFF);
        i += std::size_t(step.length);
    }
    keyword = converted;
    if (seed != nullptr) *seed = std::move(area);
    return true;
}

}  // namespace zad::platform
