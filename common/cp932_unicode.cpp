#include "common/cp932_unicode.h"

#include <cstring>

#include "common/sjis.h"

namespace zad {

Cp932Tables make_cp932_tables(const std::vector<std::pair<std::uint16_t, char32_t>>& decoded,
                              const std::vector<std::pair<char32_t, std::uint16_t>>& encoded) {
    Cp932Tables t;
    t.from_unicode.assign(0x10000, 0);
    t.kind.assign(0x10000, MapKind::none);
    t.to_unicode.assign(0x10000, Cp932Tables::no_char);
    for (const auto& [code, c] : decoded)
        if (user_area_index(code) < 0 && c < 0x10000) t.to_unicode[code] = std::uint16_t(c);
    for (const auto& [c, code] : encoded) {
        if (c >= 0x10000 || user_area_index(code) >= 0) continue;
        t.from_unicode[c] = code;
        const char32_t back = t.to_unicode[code];
        if (back == c) {
            if (t.kind[c] == MapKind::none) t.kind[c] = MapKind::exact;
        } else if (code < 0x100) {
            t.kind[c] = MapKind::fallback;
        } else {
            // Two characters reach this code: the one it gives back shares it too.
            t.kind[c] = MapKind::shared;
            if (back != Cp932Tables::no_char) t.kind[back] = MapKind::shared;
        }
    }
    return t;
}

std::uint16_t user_area_code(int index) {
    const int lead = 0xF0 + index / 188, t = index % 188;
    return std::uint16_t(lead << 8 | (t < 63 ? 0x40 + t : 0x80 + t - 63));
}

int user_area_index(std::uint16_t code) {
    const int lead = code >> 8, trail = code & 0xFF;
    if (lead < 0xF0 || lead > 0xF9 || !is_trail_byte(std::uint8_t(trail))) return -1;
    return (lead - 0xF0) * 188 + (trail < 0x80 ? trail - 0x40 : trail - 0x80 + 63);
}

namespace {

// The user-defined code of a character, given it a new one when it has none; -1 when full.
int user_code(UserArea& area, char32_t c) {
    if (const auto found = area.codes.find(c); found != area.codes.end()) return found->second;
    if (int(area.chars.size()) >= user_area_size) return -1;
    const std::uint16_t code = user_area_code(int(area.chars.size()));
    area.chars.push_back(c);
    area.codes.emplace(c, code);
    return code;
}

// The character that owns a shared code, or 0 when none does yet.
char32_t owner_of(const UserArea& area, std::uint16_t code) {
    for (const auto& [owned, c] : area.owners)
        if (owned == code) return c;
    return 0;
}

}  // namespace

std::uint16_t file_code_for(const Cp932Tables& tables, UserArea& area, char32_t c) {
    if (c < 0x10000) {
        const MapKind kind = tables.kind[c];
        const std::uint16_t code = tables.from_unicode[c];
        if (kind == MapKind::exact) return code;
        if (kind == MapKind::shared) {
            const char32_t owner = owner_of(area, code);
            if (owner == c) return code;
            if (owner == 0) {
                area.owners.emplace_back(code, c);
                return code;
            }
        }
    }
    const int code = user_code(area, c);
    return code < 0 ? geta_code : std::uint16_t(code);
}

int keyword_code_for(const Cp932Tables& tables, UserArea& area, char32_t c) {
    if (c < 0x10000 && tables.kind[c] != MapKind::none) {
        const std::uint16_t code = tables.from_unicode[c];
        if (tables.kind[c] == MapKind::shared && owner_of(area, code) == 0) area.owners.emplace_back(code, c);
        return code;
    }
    return user_code(area, c);
}

char32_t unicode_for(const Cp932Tables& tables, const UserArea* area, std::uint16_t code) {
    if (area != nullptr) {
        const int index = user_area_index(code);
        if (index >= 0) return index < int(area->chars.size()) ? area->chars[std::size_t(index)] : Cp932Tables::no_char;
        if (const char32_t owner = owner_of(*area, code)) return owner;
    }
    return tables.to_unicode[code];
}

Utf8Step utf8_step(const unsigned char* p, std::size_t n) {
    const unsigned char b = p[0];
    if (b < 0x80) return {Utf8Step::ok, 1, b};
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F;
        if (b == 0xE0) low = 0xA0;   // no overlong forms
        if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {Utf8Step::invalid, 1, 0};
    }
    for (int i = 1; i < length; ++i) {
        if (std::size_t(i) >= n) return {Utf8Step::cut, int(n), 0};
        const unsigned char next = p[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {Utf8Step::invalid, i, 0};
        c = c << 6 | (next & 0x3F);
    }
    return {Utf8Step::ok, length, c};
}

std::size_t first_high_byte(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    // Eight bytes at a time: any of them above 7Fh sets a top bit.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
    }
    for (; i < n; ++i)
        if (p[i] >= 0x80) return i;
    return n;
}

BlockVerdict classify_block(const unsigned char* p, std::size_t n, std::size_t& cut_tail) {
    cut_tail = 0;
    bool multi = false;
    for (std::size_t i = first_high_byte(p, n); i < n;) {
        const Utf8Step step = utf8_step(p + i, n - i);
        if (step.status == Utf8Step::invalid) return BlockVerdict::not_utf8;
        if (step.status == Utf8Step::cut) {
            cut_tail = n - i;
            break;
        }
        multi = multi || step.length > 1;
        i += std::size_t(step.length);
        if (step.length == 1) i += first_high_byte(p + i, n - i);
    }
    return multi ? BlockVerdict::utf8 : BlockVerdict::undecided;
}

namespace {

inline unsigned char* put_code(unsigned char* out, std::uint16_t code) {
    if (code >= 0x100) *out++ = static_cast<unsigned char>(code >> 8);
    *out++ = static_cast<unsigned char>(code);
    return out;
}

}  // namespace

std::size_t utf8_to_cp932(const Cp932Tables& tables, UserArea& area, const unsigned char* p, std::size_t n,
                          bool at_end, unsigned char* out, std::size_t& consumed) {
    unsigned char* o = out;
    std::size_t i = 0;
    const std::uint16_t* codes = tables.from_unicode.data();
    const MapKind* kinds = tables.kind.data();
    while (i < n) {
        for (; i + 8 <= n; i += 8, o += 8) {  // a run of ASCII, eight bytes at a time
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            std::memcpy(o, &w, 8);
        }
        if (i == n) break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        // The usual case of Japanese text: a three-byte sequence with an exact code.
        if ((b & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
            const char32_t c = char32_t(b & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
            if (c >= 0x800 && kinds[c] == MapKind::exact) {  // surrogates are never exact
                o = put_code(o, codes[c]);
                i += 3;
                continue;
            }
        }
        const Utf8Step step = utf8_step(p + i, n - i);
        if (step.status == Utf8Step::cut && !at_end) break;
        if (step.status == Utf8Step::ok) {
            o = put_code(o, file_code_for(tables, area, step.c));
        } else {
            o = put_code(o, geta_code);
        }
        i += std::size_t(step.length);
    }
    consumed = i;
    return std::size_t(o - out);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void cp932_to_utf8(const Cp932Tables& tables, const UserArea* area, std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        std::size_t size = 1;
        std::uint16_t code = b;
        if (is_lead_byte(b) && i + 1 < text.size() && is_trail_byte(static_cast<unsigned char>(text[i + 1]))) {
            size = 2;
            code = std::uint16_t(b << 8 | static_cast<unsigned char>(text[i + 1]));
        }
        const char32_t c = unicode_for(tables, area, code);
        if (c == Cp932Tables::no_char) out.append(size, '?');
        else append_utf8(out, c);
        i += size;
    }
}

}  // namespace zad
