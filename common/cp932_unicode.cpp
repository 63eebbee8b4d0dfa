#include "common/cp932_unicode.h"
#include "common/cpu.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/sjis.h"
#include "common/unmet_text.h"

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
    std::size_t singles = 0, half_width = 0;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (t.kind[c] != MapKind::exact || t.from_unicode[c] >= 0x100) continue;
        std::string bytes;
        append_utf8(bytes, c);
        t.single_code_lead[static_cast<unsigned char>(bytes[0])] = true;
        singles += 1;
        half_width += c >= 0xFF61 && c <= 0xFF9F;
    }
    t.singles_half_width = singles == half_width && half_width == 0xFF9F - 0xFF61 + 1;
    for (int b = 0; b < 0x100; ++b)
        if (t.single_code_lead[std::size_t(b)]) t.single_code_lead_bytes += char(b);
    t.shared_codes.assign(0x10000 / 64, 0);
    for (std::size_t code = 0; code < 0x10000; ++code) {
        const char32_t c = t.to_unicode[code];
        if (c != Cp932Tables::no_char && t.kind[c] == MapKind::shared) t.shared_codes[code >> 6] |= std::uint64_t(1) << (code & 63);
    }
    t.pair_in_order.assign(0x10000 + 2, 0);  // an entry to spare for reads of four bytes
    for (char32_t c = 0x800; c < 0x10000; ++c) {
        const std::uint16_t code = t.from_unicode[c];
        if (t.kind[c] != MapKind::exact || code < 0x100) continue;
        const unsigned char bytes[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
        std::memcpy(&t.pair_in_order[c], bytes, 2);
    }
    t.utf8_of_code.assign(0x10000, 0);
    for (std::size_t code = 0; code < 0x10000; ++code) {
        const char32_t c = t.to_unicode[code];
        if (c == Cp932Tables::no_char) continue;
        std::string bytes;
        append_utf8(bytes, c);
        std::uint32_t packed = std::uint32_t(bytes.size()) << 24;
        std::memcpy(&packed, bytes.data(), bytes.size());  // the low bytes on a little-endian machine
        t.utf8_of_code[code] = packed;
    }
    int rows = 0;
    for (int b = 0; b < 0x100; ++b)
        if (is_lead_byte(std::uint8_t(b))) t.lead_slot[std::size_t(b)] = std::uint8_t(rows++);
    for (int b = 0; b < 0x100; ++b)
        if (!is_lead_byte(std::uint8_t(b))) t.lead_slot[std::size_t(b)] = std::uint8_t(rows);
    t.utf8_of_pair.assign(std::size_t(rows + 1) * 256, 0);
    for (int b = 0; b < 0x100; ++b)
        for (int trail = 0; trail < 0x100; ++trail)
            if (is_lead_byte(std::uint8_t(b)) && is_trail_byte(std::uint8_t(trail)))
                t.utf8_of_pair[std::size_t(t.lead_slot[std::size_t(b)]) * 256 + std::size_t(trail)] =
                    t.utf8_of_code[std::size_t(b << 8 | trail)];
    t.utf8_of_plain_pair = t.utf8_of_pair;
    for (int b = 0; b < 0x100; ++b)
        for (int trail = 0; trail < 0x100; ++trail) {
            std::uint32_t& e = t.utf8_of_plain_pair[std::size_t(t.lead_slot[std::size_t(b)]) * 256 + std::size_t(trail)];
            if (e >> 24 != 3 || t.is_shared_code(std::uint16_t(b << 8 | trail))) e = 0;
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

// The user-defined code of a character, given it a new one when it has none; -1 when full. Text
// of the file passed over before `at` is met first: it may hold the character or others before
// it (common/unmet_text.h).
int user_code(const Cp932Tables& tables, UserArea& area, char32_t c, const unsigned char* at) {
    if (const auto found = area.codes.find(c); found != area.codes.end()) return found->second;
    if (int(area.chars.size()) >= user_area_size) return -1;
    if (at != nullptr && must_meet_first(area)) {
        meet_unmet_text(tables, area, at);
        return user_code(tables, area, c, nullptr);
    }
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

std::uint16_t file_code_for(const Cp932Tables& tables, UserArea& area, char32_t c, const unsigned char* at) {
    if (c < 0x10000) {
        const MapKind kind = tables.kind[c];
        const std::uint16_t code = tables.from_unicode[c];
        if (kind == MapKind::exact) return code;
        if (kind == MapKind::shared) {
            char32_t owner = owner_of(area, code);
            // The first of the two characters in the file owns the code: the text passed over
            // before this one may hold the other.
            if (owner == 0 && at != nullptr && must_meet_first(area)) {
                meet_unmet_text(tables, area, at);
                owner = owner_of(area, code);
            }
            if (owner == c) return code;
            if (owner == 0) {
                area.owners.emplace_back(code, c);
                return code;
            }
        }
    }
    const int code = user_code(tables, area, c, at);
    return code < 0 ? geta_code : std::uint16_t(code);
}

int keyword_code_for(const Cp932Tables& tables, UserArea& area, char32_t c) {
    if (c < 0x10000 && tables.kind[c] != MapKind::none) {
        const std::uint16_t code = tables.from_unicode[c];
        if (tables.kind[c] == MapKind::shared && owner_of(area, code) == 0) area.owners.emplace_back(code, c);
        return code;
    }
    return user_code(tables, area, c, nullptr);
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

namespace {

#if defined(__x86_64__)
// 64 bytes a step, then 32, while they are all below 80h: where the scan stopped.
__attribute__((target("avx2"))) std::size_t low_bytes_avx2(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) break;
    }
    for (; i + 32 <= n; i += 32)
        if (_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))) != 0) break;
    return i;
}
#endif

}  // namespace

std::size_t first_high_byte(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (n >= 32 && cpu_has_avx2()) i = low_bytes_avx2(p, n);
    // Sixteen bytes at a time: the top bits of the bytes are the mask.
    for (; i + 16 <= n; i += 16)
        if (const unsigned mask = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))))
            return i + unsigned(__builtin_ctz(mask));
#endif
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
    // The steps from the first byte above 7Fh (ASCII before it), checked many bytes at a time:
    // the first that is not a whole valid sequence decides, and before it the first byte above
    // 7Fh began a multi-byte sequence.
    const std::size_t high = first_high_byte(p, n);
    if (high == n) return BlockVerdict::undecided;
    const std::size_t bad = high + first_invalid_utf8(p + high, n - high);
    if (bad < n) {
        if (utf8_step(p + bad, n - bad).status == Utf8Step::invalid) return BlockVerdict::not_utf8;
        cut_tail = n - bad;  // a sequence cut off by the end: all that is left
    }
    return bad > high ? BlockVerdict::utf8 : BlockVerdict::undecided;
}

namespace {

inline unsigned char* put_code(unsigned char* out, std::uint16_t code) {
    if (code >= 0x100) *out++ = static_cast<unsigned char>(code >> 8);
    *out++ = static_cast<unsigned char>(code);
    return out;
}

}  // namespace

namespace {

// The code point of a three-byte sequence whose bytes have the right top bits (not yet checked
// for overlong forms and surrogates: the pair table has no code for those).
inline char32_t three_byte_code_point(const unsigned char* p) {
    return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
}

inline bool is_three_byte_shape(const unsigned char* p) {
    return (p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80;
}

// Converts runs of three-byte sequences with exact double-byte codes, five at a time; returns how
// many input bytes it took (a multiple of 15).
std::size_t convert_three_byte_run(const std::uint16_t* pairs, const unsigned char* p, std::size_t n, unsigned char* out) {
    std::size_t i = 0;
#if defined(__x86_64__)
    // Bytes 0-14 of 16: five sequences, lead bytes E0h-EFh and continuation bytes 80h-BFh.
    const __m128i mask = _mm_setr_epi8(char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0),
                                       char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0),
                                       char(0xF0), char(0xC0), char(0xC0), 0);
    const __m128i want = _mm_setr_epi8(char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80),
                                       char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80),
                                       char(0xE0), char(0x80), char(0x80), 0);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, mask), want)) != 0xFFFF) break;
        std::uint16_t codes[5];
        for (int k = 0; k < 5; ++k) codes[k] = pairs[three_byte_code_point(p + i + 3 * k)];
        if ((codes[0] == 0) | (codes[1] == 0) | (codes[2] == 0) | (codes[3] == 0) | (codes[4] == 0)) break;
        std::memcpy(out, codes, 10);
        out += 10;
        i += 15;
    }
#else
    (void)pairs, (void)p, (void)n, (void)out;
#endif
    return i;
}

#if defined(__x86_64__)
// The same, eight sequences at a time: two loads of four sequences each, the code points made in
// 32-bit lanes, then their codes read from the table: by one gather instruction where the
// processor's gathers are fast (AMD's; on many Intel processors, since the microcode fix for
// "Downfall", eight loads are faster), else one entry at a time.
template <bool gather>
__attribute__((target("avx2"))) std::size_t convert_three_byte_run_avx2(const std::uint16_t* pairs,
                                                                         const unsigned char* p, std::size_t n,
                                                                         unsigned char* out) {
    const __m256i mask = _mm256_setr_epi8(char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0),
                                          char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0),
                                          0, 0, 0, 0, char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0),
                                          char(0xC0), char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0),
                                          char(0xC0), 0, 0, 0, 0);
    const __m256i want = _mm256_setr_epi8(char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80),
                                          char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80),
                                          0, 0, 0, 0, char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80),
                                          char(0x80), char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80),
                                          char(0x80), 0, 0, 0, 0);
    // Sequence k of a lane into 32-bit lane k: lead byte lowest.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i low4 = _mm256_set1_epi32(0x0F), mid6 = _mm256_set1_epi32(0x3F00), low6 = _mm256_set1_epi32(0x3F0000);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF), zero = _mm256_setzero_si256();
    std::size_t i = 0;
    while (i + 28 <= n) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12)), 1);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, mask), want)) != -1) break;
        const __m256i x = _mm256_shuffle_epi8(v, spread);
        const __m256i c = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(x, low4), 12),
                            _mm256_srli_epi32(_mm256_and_si256(x, mid6), 2)),
            _mm256_srli_epi32(_mm256_and_si256(x, low6), 16));
        if constexpr (gather) {
            // Each lane reads four bytes at its entry: the table has an entry to spare at its end.
            const __m256i got = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(pairs), c, 2), low16);
            const __m256i missing = _mm256_cmpeq_epi32(got, zero);
            if (!_mm256_testz_si256(missing, missing)) break;
            const __m256i codes = _mm256_permute4x64_epi64(_mm256_packus_epi32(got, zero), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(codes));
        } else {
            alignas(32) std::uint32_t points[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(points), c);
            std::uint16_t codes[8];
            bool all = true;
            for (int k = 0; k < 8; ++k) {
                codes[k] = pairs[points[k]];
                all &= codes[k] != 0;
            }
            if (!all) break;
            std::memcpy(out, codes, 16);
        }
        out += 16;
        i += 24;
    }
    return i;
}

#endif

}  // namespace

std::size_t utf8_to_cp932(const Cp932Tables& tables, UserArea& area, const unsigned char* p, std::size_t n,
                          bool at_end, unsigned char* out, std::size_t& consumed) {
    unsigned char* o = out;
    std::size_t i = 0;
    const std::uint16_t* pairs = tables.pair_in_order.data();
    while (i < n) {
        if (p[i] < 0x80) {
            const std::size_t ascii = first_high_byte(p + i, n - i);  // a run of ASCII, copied in one step
            std::memcpy(o, p + i, ascii);
            o += ascii;
            i += ascii;
            if (i == n) break;
        }
        // The usual case of Japanese text: three-byte sequences with exact double-byte codes.
#if defined(__x86_64__)
        if (cpu_has_avx2()) {
            static const bool gathers_fast = __builtin_cpu_is("amd");
            const std::size_t wide = gathers_fast ? convert_three_byte_run_avx2<true>(pairs, p + i, n - i, o)
                                                  : convert_three_byte_run_avx2<false>(pairs, p + i, n - i, o);
            i += wide;
            o += wide / 3 * 2;
        }
#endif
        const std::size_t run = convert_three_byte_run(pairs, p + i, n - i, o);
        i += run;
        o += run / 3 * 2;
        while (i + 3 <= n && is_three_byte_shape(p + i)) {
            const std::uint16_t code = pairs[three_byte_code_point(p + i)];
            if (code == 0) break;
            std::memcpy(o, &code, 2);
            o += 2;
            i += 3;
        }
        if (i == n || p[i] < 0x80) continue;
        const Utf8Step step = utf8_step(p + i, n - i);
        if (step.status == Utf8Step::cut && !at_end) break;
        o = put_code(o, step.status == Utf8Step::ok ? file_code_for(tables, area, step.c, p + i) : geta_code);
        i += std::size_t(step.length);
    }
    consumed = i;
    return std::size_t(o - out);
}

bool keyword_in_utf8(const Cp932Tables& tables, const UserArea& seed, std::string_view keyword, std::string& out) {
    std::string bytes;
    for (std::size_t i = 0; i < keyword.size();) {
        const auto b = static_cast<unsigned char>(keyword[i]);
        std::uint16_t code = b;
        if (is_lead_byte(b)) {
            if (i + 1 >= keyword.size() || !is_trail_byte(static_cast<unsigned char>(keyword[i + 1]))) return false;
            code = std::uint16_t(b << 8 | static_cast<unsigned char>(keyword[i + 1]));
        }
        i += code >= 0x100 ? 2 : 1;
        if (code == geta_code) return false;
        const char32_t c = unicode_for(tables, &seed, code);
        if (c == Cp932Tables::no_char) return false;
        // A shared code stands for its owner only; without one from the seed, a file's text decides.
        const char32_t table_char = tables.to_unicode[code];
        if (table_char != Cp932Tables::no_char && tables.kind[table_char] == MapKind::shared && owner_of(seed, code) == 0)
            return false;
        append_utf8(bytes, c);
    }
    out = std::move(bytes);
    return true;
}

std::size_t cp932_size_of_utf8(const Cp932Tables& tables, const unsigned char* p, std::size_t n) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < n;) {
        const Utf8Step step = utf8_step(p + i, n - i);
        i += std::size_t(step.length);
        if (step.status != Utf8Step::ok) {
            size += 2;  // the geta mark
        } else if (step.c < 0x80) {
            size += 1;
        } else {  // only a character with its exact code may have a single-byte one (file_code_for)
            const bool exact = step.c < 0x10000 && tables.kind[step.c] == MapKind::exact;
            size += exact && tables.from_unicode[step.c] < 0x100 ? 1 : 2;
        }
    }
    return size;
}

namespace {

std::size_t first_invalid_from(const unsigned char* p, std::size_t i, std::size_t n) {
    while (i < n) {
        i += first_high_byte(p + i, n - i);
        if (i == n) break;
        const Utf8Step step = utf8_step(p + i, n - i);
        if (step.status != Utf8Step::ok) return i;
        i += std::size_t(step.length);
    }
    return n;
}

#if defined(__x86_64__)
// The check of Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte"): each
// byte with the one before it is looked up in three tables of error classes by its nibbles, and
// the bytes that must be the third or fourth of a sequence are compared with the ones that are.
// Gives the offset of the first 32-byte step where an error shows, or where it stopped (fewer
// than 32 bytes left); the bytes before it are well formed but for a sequence that may run on
// into it.
__attribute__((target("avx2"))) std::size_t checked_utf8_avx2(const unsigned char* p, std::size_t n) {
    constexpr char too_short = 1 << 0, too_long = 1 << 1, overlong_3 = 1 << 2, too_large = 1 << 3,
                   surrogate = 1 << 4, overlong_2 = 1 << 5, too_large_1000 = 1 << 6, overlong_4 = 1 << 6;
    constexpr char two_conts = char(1 << 7), carry = char(too_short | too_long | two_conts);
    const __m256i byte_1_high = _mm256_setr_epi8(
        too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long, two_conts, two_conts,
        two_conts, two_conts, char(too_short | overlong_2), too_short, char(too_short | overlong_3 | surrogate),
        char(too_short | too_large | too_large_1000 | overlong_4), too_long, too_long, too_long, too_long, too_long,
        too_long, too_long, too_long, two_conts, two_conts, two_conts, two_conts, char(too_short | overlong_2),
        too_short, char(too_short | overlong_3 | surrogate), char(too_short | too_large | too_large_1000 | overlong_4));
    const char l0 = char(carry | overlong_3 | overlong_2 | overlong_4), l1 = char(carry | overlong_2), l2 = carry,
               l4 = char(carry | too_large), l5 = char(carry | too_large | too_large_1000),
               ld = char(carry | too_large | too_large_1000 | surrogate);
    const __m256i byte_1_low = _mm256_setr_epi8(l0, l1, l2, l2, l4, l5, l5, l5, l5, l5, l5, l5, l5, ld, l5, l5, l0, l1,
                                                l2, l2, l4, l5, l5, l5, l5, l5, l5, l5, l5, ld, l5, l5);
    const char h8 = char(too_long | overlong_2 | two_conts | overlong_3 | too_large_1000 | overlong_4),
               h9 = char(too_long | overlong_2 | two_conts | overlong_3 | too_large),
               ha = char(too_long | overlong_2 | two_conts | surrogate | too_large);
    const __m256i byte_2_high = _mm256_setr_epi8(
        too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short, h8, h9, ha, ha,
        too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
        too_short, too_short, h8, h9, ha, ha, too_short, too_short, too_short, too_short);
    const __m256i nibble = _mm256_set1_epi8(0x0F), third = _mm256_set1_epi8(char(0xE0 - 0x80)),
                  fourth = _mm256_set1_epi8(char(0xF0 - 0x80)), top = _mm256_set1_epi8(char(0x80));
    __m256i prev = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i joined = _mm256_permute2x128_si256(prev, in, 0x21);
        const __m256i prev1 = _mm256_alignr_epi8(in, joined, 15);
        const __m256i prev2 = _mm256_alignr_epi8(in, joined, 14);
        const __m256i prev3 = _mm256_alignr_epi8(in, joined, 13);
        const __m256i special = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(byte_1_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                             _mm256_shuffle_epi8(byte_1_low, _mm256_and_si256(prev1, nibble))),
            _mm256_shuffle_epi8(byte_2_high, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
        const __m256i must23 = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, third), _mm256_subs_epu8(prev3, fourth)), top);
        if (!_mm256_testz_si256(_mm256_xor_si256(must23, special), _mm256_xor_si256(must23, special))) return i;
        prev = in;
    }
    return i;
}
#endif

}  // namespace

std::size_t first_invalid_utf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (n >= 32 && cpu_has_avx2()) {
        i = checked_utf8_avx2(p, n);
        // From there step by step, from the start of a sequence that may run on into it.
        std::size_t k = i;
        while (k > 0 && i - k < 3 && (p[k - 1] & 0xC0) == 0x80) --k;
        if (k > 0 && p[k - 1] >= 0xC0) i = k - 1;
    }
#endif
    return first_invalid_from(p, i, n);
}

std::size_t cp932_size_of_valid_utf8(const Cp932Tables& tables, const unsigned char* p, std::size_t n,
                                     std::size_t limit) {
    std::size_t characters = 0, ascii = 0;
    for (std::size_t i = 0; i < n; ++i) {
        characters += (p[i] & 0xC0) != 0x80;
        ascii += p[i] < 0x80;
    }
    std::size_t size = 2 * characters - ascii;  // the most: every character one byte at least
    if (size <= limit || characters > limit) return size <= limit ? size : characters;
    // The other characters with single-byte codes (the half-width katakana, a few more), found by
    // their first bytes, which are few.
    const auto single_at = [&](std::size_t i) {
        const Utf8Step step = utf8_step(p + i, n - i);
        return step.status == Utf8Step::ok && step.c < 0x10000 && tables.kind[step.c] == MapKind::exact &&
               tables.from_unicode[step.c] < 0x100;
    };
    if (tables.single_code_lead_bytes.size() > 4) {
        for (std::size_t i = 0; i < n; ++i)
            if (tables.single_code_lead[p[i]] && single_at(i)) size -= 1;
        return size;
    }
    for (const char lead : tables.single_code_lead_bytes)
        for (const void* at = std::memchr(p, lead, n); at != nullptr;) {
            const std::size_t i = std::size_t(static_cast<const unsigned char*>(at) - p);
            if (single_at(i)) size -= 1;
            at = i + 1 < n ? std::memchr(p + i + 1, lead, n - i - 1) : nullptr;
        }
    return size;
}

namespace {

// The CP932 bytes of the well-formed character at p (n bytes there), and its length in `length`.
inline std::size_t character_cp932_size(const Cp932Tables& tables, const unsigned char* p, std::size_t n,
                                        std::size_t& length) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        length = 1;
        return 1;
    }
    length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (!tables.single_code_lead[b]) return 2;
    const Utf8Step step = utf8_step(p, n);
    const bool single = step.status == Utf8Step::ok && step.c < 0x10000 && tables.kind[step.c] == MapKind::exact &&
                        tables.from_unicode[step.c] < 0x100;
    return single ? 1 : 2;
}

// The CP932 bytes of the characters that begin in p[from, to) (each may end past to, within n).
std::size_t cp932_size_of_starts(const Cp932Tables& tables, const unsigned char* p, std::size_t from, std::size_t to,
                                 std::size_t n) {
    std::size_t size = 0;
    for (std::size_t i = from; i < to; ++i) {
        if ((p[i] & 0xC0) == 0x80) continue;
        std::size_t length;
        size += character_cp932_size(tables, p + i, n - i, length);
    }
    return size;
}

#if defined(__x86_64__)
// Whole 32-byte steps from p[0] on while they keep the size at most limit: the CP932 bytes of the
// characters that begin in them (ASCII one, others two, but the few with single-byte codes,
// which are told one by one in the steps that hold their first bytes). Returns where it stopped.
__attribute__((target("avx2"))) std::size_t prefix_steps_avx2(const Cp932Tables& tables, const unsigned char* p,
                                                              std::size_t n, std::size_t limit, std::size_t& size) {
    const std::string& leads = tables.single_code_lead_bytes;
    const bool any_lead = leads.size() > 4;  // then every step is told byte by byte
    // Where the half-width katakana alone have single-byte codes, they are told in the step
    // (EF BD A1-BF, EF BE 80-9F), not one by one.
    const bool half_width = tables.singles_half_width;
    const __m256i ef = _mm256_set1_epi8(char(0xEF)), bd = _mm256_set1_epi8(char(0xBD)), be = _mm256_set1_epi8(char(0xBE));
    const __m256i a1 = _mm256_set1_epi8(char(0xA1)), x9f = _mm256_set1_epi8(char(0x9F));
    __m256i lead[4];
    for (std::size_t k = 0; k < 4; ++k) lead[k] = _mm256_set1_epi8(leads.empty() ? 0 : leads[std::min(k, leads.size() - 1)]);
    const __m256i after_continuation = _mm256_set1_epi8(char(0xBF - 0x100));
    std::size_t i = 0;
    // Each step needs the bytes of a character that begins in it and may end past it.
    for (; i + 35 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        std::size_t step;
        const __m256i special = leads.empty() ? _mm256_setzero_si256()
                                              : _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, lead[0]), _mm256_cmpeq_epi8(x, lead[1])),
                                                                _mm256_or_si256(_mm256_cmpeq_epi8(x, lead[2]), _mm256_cmpeq_epi8(x, lead[3])));
        const bool some = !_mm256_testz_si256(special, special);
        if (any_lead || (some && !half_width)) {
            step = cp932_size_of_starts(tables, p, i, i + 32, n);
        } else {
            const unsigned starts = unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(x, after_continuation)));
            const unsigned high = unsigned(_mm256_movemask_epi8(x));
            step = 2 * std::size_t(__builtin_popcount(starts)) - std::size_t(__builtin_popcount(~high));
            if (some) {
                const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
                const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
                const __m256i low_half = _mm256_and_si256(_mm256_cmpeq_epi8(y, bd), _mm256_cmpeq_epi8(_mm256_max_epu8(z, a1), z));
                const __m256i high_half = _mm256_and_si256(_mm256_cmpeq_epi8(y, be), _mm256_cmpeq_epi8(_mm256_min_epu8(z, x9f), z));
                const __m256i single = _mm256_and_si256(_mm256_cmpeq_epi8(x, ef), _mm256_or_si256(low_half, high_half));
                step -= std::size_t(__builtin_popcount(unsigned(_mm256_movemask_epi8(single))));
            }
        }
        if (size + step > limit) break;
        size += step;
    }
    return i;
}
#endif

}  // namespace

std::size_t utf8_prefix_within(const Cp932Tables& tables, const unsigned char* p, std::size_t n, std::size_t limit,
                               std::size_t& size) {
    size = 0;
    std::size_t i = 0;
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        i = prefix_steps_avx2(tables, p, n, limit, size);
        // The character the steps ended in was counted with them.
        while (i < n && (p[i] & 0xC0) == 0x80) ++i;
    }
#endif
    while (i < n) {
        std::size_t length;
        const std::size_t step = character_cp932_size(tables, p + i, n - i, length);
        if (size + step > limit) break;
        size += step;
        i += length;
    }
    return i;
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
    // Each byte gives at most three (a half-width katakana), and four bytes are written at a time.
    const std::size_t base = out.size();
    out.resize(base + 3 * text.size() + 4);
    char* const end = cp932_to_utf8_at(tables, area, text, out.data() + base);
    out.resize(std::size_t(end - out.data()));
}

#if defined(__x86_64__)
// Eight double-byte characters at bytes[0, 16), each of three UTF-8 bytes in plain (the rows of
// utf8_of_plain_pair): their 24 bytes written at o (28 written); false (nothing written) when one
// of them is not such a character.
__attribute__((target("avx2"))) bool eight_pairs_avx2(const std::uint32_t* plain, const unsigned char* bytes, char* o) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // Each character as a 16-bit lane: its lead byte low, its trail byte high.
    const __m128i lead = _mm_and_si128(v, _mm_set1_epi16(0xFF)), trail = _mm_srli_epi16(v, 8);
    // The lead bytes' rows: 81h-9Fh rows 0-30, E0h-FCh rows 31-59, any other byte the row of zeros.
    const __m128i low = _mm_and_si128(_mm_cmpgt_epi16(lead, _mm_set1_epi16(0x80)), _mm_cmplt_epi16(lead, _mm_set1_epi16(0xA0)));
    const __m128i high = _mm_and_si128(_mm_cmpgt_epi16(lead, _mm_set1_epi16(0xDF)), _mm_cmplt_epi16(lead, _mm_set1_epi16(0xFD)));
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0xFFFF) return false;
    const __m128i row = _mm_or_si128(_mm_and_si128(low, _mm_sub_epi16(lead, _mm_set1_epi16(0x81))),
                                     _mm_and_si128(high, _mm_sub_epi16(lead, _mm_set1_epi16(0xE0 - 31))));
    const __m256i at = _mm256_cvtepu16_epi32(_mm_or_si128(_mm_slli_epi16(row, 8), trail));
    const __m256i got = _mm256_i32gather_epi32(reinterpret_cast<const int*>(plain), at, 4);
    // Every entry of the plain rows is a character of three bytes or 0.
    if (!_mm256_testz_si256(_mm256_cmpeq_epi32(got, _mm256_setzero_si256()), _mm256_set1_epi32(-1))) return false;
    const __m256i packed = _mm256_shuffle_epi8(got, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1,
                                                                     2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(packed, 1));
    return true;
}
#endif

char* cp932_to_utf8_at(const Cp932Tables& tables, const UserArea* area, std::string_view text, char* o) {
    const bool owners = area != nullptr && !area->owners.empty();
    // The tables' arrays in locals: the bytes written could alias the vectors that hold them, and
    // the compiler would load their addresses again for every character.
    const std::uint32_t* const utf8_of = tables.utf8_of_code.data();
    const std::uint64_t* const shared = tables.shared_codes.data();
    const std::uint32_t* const pairs = tables.utf8_of_pair.data();
    const std::uint8_t* const slots = tables.lead_slot.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
#if defined(__x86_64__)
    // Runs of double-byte characters of three UTF-8 bytes, the usual Japanese text, eight at a
    // time (the output's room of three bytes for each byte keeps the four written past them).
    const std::uint32_t* const plain = cpu_has_avx2() ? tables.utf8_of_plain_pair.data() : nullptr;
#endif
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {  // a run of ASCII, copied in one step
            const std::size_t ascii = i + 1 < n && bytes[i + 1] < 0x80 ? first_high_byte(bytes + i, n - i) : 1;
            std::memcpy(o, bytes + i, ascii);
            o += ascii;
            i += ascii;
            continue;
        }
#if defined(__x86_64__)
        if (plain && i + 16 <= n && eight_pairs_avx2(plain, bytes + i, o)) {
            o += 24;
            i += 16;
            continue;
        }
#endif
        // The usual case first, with no branch on the byte classes: a double-byte character with
        // a character of the table (not a code of the user-defined area, which has none there,
        // nor a shared code the file gave an owner).
        if (i + 1 < n) {
            const std::uint32_t pair = pairs[std::size_t(slots[b]) * 256 + bytes[i + 1]];
            const auto code = std::uint16_t(b << 8 | bytes[i + 1]);
            if (pair != 0 && !(owners && ((shared[code >> 6] >> (code & 63)) & 1))) {
                std::memcpy(o, &pair, 4);
                o += pair >> 24;
                i += 2;
                continue;
            }
        }
        std::size_t size = 1;
        std::uint16_t code = b;
        if (is_lead_byte(b) && i + 1 < n && is_trail_byte(bytes[i + 1])) {
            size = 2;
            code = std::uint16_t(b << 8 | bytes[i + 1]);
        }
        i += size;
        std::uint32_t packed = utf8_of[code];
        // The file's own codes: the user-defined area, and the shared codes it gave an owner.
        if (area != nullptr && ((b >= 0xF0 && b <= 0xF9) || (owners && ((shared[code >> 6] >> (code & 63)) & 1)))) {
            const char32_t c = unicode_for(tables, area, code);
            if (c == Cp932Tables::no_char) {
                packed = 0;
            } else {
                std::string utf8;
                append_utf8(utf8, c);
                std::memcpy(o, utf8.data(), utf8.size());
                o += utf8.size();
                continue;
            }
        }
        if (packed == 0) {
            std::memset(o, '?', size);
            o += size;
            continue;
        }
        std::memcpy(o, &packed, 4);
        o += packed >> 24;
    }
    return o;
}

}  // namespace zad
