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

// Appends the code of a character's conversion (1 or 2 bytes: out) to encoded; other outputs
// are no code.
void add_code(Encoded& encoded, char32_t c, const char* out, std::size_t size) {
    if (size == 0 || size > 2) return;
    const std::uint16_t code = size == 1 ? static_cast<unsigned char>(out[0])
                                         : std::uint16_t(static_cast<unsigned char>(out[0]) << 8 |
                                                         static_cast<unsigned char>(out[1]));
    encoded.emplace_back(c, code);
}

// The characters of chars in one call of iconv (a converter that passes over what it cannot
// convert): each followed by a line feed, so that each one's output is what stands before the
// next line feed, none when it has no code. False when the line feeds do not come out one per
// character (an output that holds a line feed's byte): nothing is added then.
bool encode_together(iconv_t skipping, const std::vector<char32_t>& chars, Encoded& encoded) {
    std::string in;
    in.reserve(chars.size() * 8);
    for (const char32_t c : chars) {
        for (const char32_t v : {c, char32_t(U'\n')}) {
            const char bytes[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
            in.append(bytes, 4);
        }
    }
    std::string out(chars.size() * 4 + 16, '\0');
    iconv(skipping, nullptr, nullptr, nullptr, nullptr);
    char* ip = in.data();
    char* op = out.data();
    std::size_t in_left = in.size(), out_left = out.size();
    // A converter that passes over characters says so with EILSEQ, at the end or at the end of a
    // piece of its own: called again while it goes on.
    while (in_left > 0) {
        const std::size_t before = in_left;
        if (iconv(skipping, &ip, &in_left, &op, &out_left) != std::size_t(-1)) break;
        if (errno != EILSEQ || in_left == before) return false;
    }
    if (iconv(skipping, nullptr, nullptr, &op, &out_left) == std::size_t(-1)) return false;
    out.resize(out.size() - out_left);
    if (std::size_t(std::count(out.begin(), out.end(), '\n')) != chars.size()) return false;
    std::size_t pos = 0;
    for (const char32_t c : chars) {
        const std::size_t end = out.find('\n', pos);
        add_code(encoded, c, out.data() + pos, end - pos);
        pos = end + 1;
    }
    return true;
}

// The characters from first to before last that convert to a code of CP932: all at once where a
// converter that passes over characters with no code serves (one call of iconv for thousands of
// characters, where most have none), else one at a time. The line feed itself is converted alone.
void encode_range(iconv_t from_unicode, iconv_t skipping, char32_t first, char32_t last, Encoded& encoded) {
    std::vector<char32_t> chars;
    for (char32_t c = first; c < last; ++c)
        if ((c < 0xD800 || c > 0xDFFF) && c != U'\n') chars.push_back(c);
    std::string out;
    const auto one = [&](char32_t c) {
        const char bytes[4] = {char(c & 0xFF), char(c >> 8), 0, 0};
        if (convert_all(from_unicode, bytes, 4, out)) add_code(encoded, c, out.data(), out.size());
    };
    const bool newline = first <= U'\n' && U'\n' < last;
    if (skipping != no_converter && encode_together(skipping, chars, encoded)) {
        if (newline) {
            Encoded lf;
            std::swap(lf, encoded);
            one(U'\n');
            std::swap(lf, encoded);
            // In order of characters, as one at a time gives them.
            const auto at = std::lower_bound(encoded.begin(), encoded.end(), U'\n',
                                             [](const auto& e, char32_t c) { return e.first < c; });
            encoded.insert(at, lf.begin(), lf.end());
        }
        return;
    }
    encoded.clear();
    for (char32_t c = first; c < last; ++c)
        if (c < 0xD800 || c > 0xDFFF) one(c);
}

// The tables from iconv's own mapping: the codes one at a time, the characters all in one call
// (one at a time, a character without a code cost iconv as much as one with). That costs a few
// milliseconds, and every scan that meets its first UTF-8 file (or a keyword typed in UTF-8)
// waits for them: the codes are decoded on a second thread while this one encodes the
// characters (more threads, each with converters of its own, cost more to start than they
// saved: 4-5 ms against 2.4 ms for the whole on one thread). A thread that cannot be started
// leaves its part to this one.
Cp932Tables build_tables() {
    Decoded decoded;
    Encoded encoded;
    iconv_t to_unicode = iconv_open("UTF-32LE", "CP932");
    iconv_t from_unicode = iconv_open("CP932", "UTF-32LE"), skipping = iconv_open("CP932//IGNORE", "UTF-32LE");
    if (to_unicode != no_converter && from_unicode != no_converter) {
        const auto decode = [&] { decode_all(to_unicode, decoded); };
        std::thread helper;
        try {
            helper = std::thread(decode);
        } catch (const std::system_error&) {
        }
        encode_range(from_unicode, skipping, 0, 0x10000, encoded);
        if (helper.joinable()) helper.join();
        else decode();
    }
    for (iconv_t cd : {to_unicode, from_unicode, skipping})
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
