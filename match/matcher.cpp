#include "match/matcher.h"
#include "common/cpu.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZAD_X86_VECTORS 1
#endif

namespace zad {

namespace {

// Bytes per 100,000 of English (ASCII) and Japanese (Shift JIS) text, the two weighed alike;
// 1 for bytes that were not met. Only the order matters: it picks the rarest bytes of a keyword.
constexpr std::uint16_t frequency_table[256] = {
        1,     1,     1,     1,     1,     1,     1,     1,     1,     1,  1205,     1,     1,   821,     1,     1,  // 00h
        1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,  // 10h
     8210,    57,   283,     1,     1,     1,     1,   132,     8,     8,     5,     1,   705,   197,   472,     1,  // 20h
        5,    23,    14,    11,     9,     7,     5,    13,    16,     6,    16,    64,     1,     1,     1,    51,  // 30h
      152,   842,   585,    98,    53,    81,    63,    46,   108,   258,    52,    43,   104,    92,   124,   124,  // 40h
       66,    20,    83,   113,   136,    25,    63,    77,    74,    63,    36,    64,   111,    71,    48,    68,  // 50h
       34,  3039,   597,   970,  1693,  4718,   839,   811,  2453,  2467,    75,   331,  1672,  1019,  2701,  3014,  // 60h
      622,   141,  2162,  3093,  4096,  1261,   623,   911,    89,   803,    55,    50,    27,    28,    26,     1,  // 70h
       33,  3505, 13819,   675,    60,    43,    61,    35,   317,   453,   368,   385,   514,   371,   837,   510,  // 80h
      604,   417,   354,   485,   384,   454,   451,   393,   112,    29,    40,    19,    35,    47,    80,    63,  // 90h
      271,    50,   702,    15,   407,    18,   130,    36,   166,   596,   431,   199,    86,   272,    56,   157,  // A0h
       61,   241,    47,   220,    71,   581,   148,   226,    66,   107,    80,   246,    70,   732,   258,   131,  // B0h
       52,   356,   256,    47,   584,   378,   521,   113,   508,   611,    73,    65,   972,   518,   115,    26,  // C0h
       76,    45,    35,    74,    98,    14,   103,    49,    36,    54,    41,    23,   269,    83,    77,   118,  // D0h
      363,    94,   145,   109,    77,   105,   217,   367,   289,   453,   406,    93,    39,   126,    44,    32,  // E0h
      432,   335,    20,    40,    17,    20,    25,    21,    17,    14,    58,    53,    57,     1,     1,     1,  // F0h
};

// A prepared search as the loops use it: the key's bytes stay where their owner keeps them.
struct Pattern {
    const Byte* key;
    std::size_t n;
    std::size_t anchor1, anchor2;
    bool wide;
};

template <bool fold>
inline Byte read_byte(Byte b) {
    return fold ? fold_byte(b) : b;
}

// Whether the n bytes of key stand at text (read folded with fold).
template <bool fold>
inline bool same_bytes(const Byte* text, const Byte* key, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (read_byte<fold>(text[k]) != key[k]) return false;
    return true;
}

// One position at a time from i on.
template <bool fold>
std::ptrdiff_t find_from(const Pattern& s, const Byte* text, std::size_t size, std::size_t i) {
    const Byte* key = s.key;
    const std::size_t n = s.n;
    const Byte a1 = key[s.anchor1], a2 = key[s.anchor2];
    for (; i + n <= size; ++i)
        if (read_byte<fold>(text[i + s.anchor1]) == a1 && read_byte<fold>(text[i + s.anchor2]) == a2 &&
            same_bytes<fold>(text + i, key, n))
            return std::ptrdiff_t(i);
    return -1;
}

#if defined(ZAD_X86_VECTORS)

// Under fold a letter anchor also matches its lower-case form; other anchors match themselves.
inline char other_case(Byte b, bool fold) { return char(fold && b >= 'A' && b <= 'Z' ? b + 0x20 : b); }

// The positions of one vector step at i whose two anchors match (bit k: position i + k).
template <bool fold>
inline unsigned sse2_step(const Pattern& s, const Byte* text, std::size_t i, __m128i k1, __m128i k1_other, __m128i k2,
                          __m128i k2_other) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + s.anchor1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + s.anchor2));
    __m128i at1 = _mm_cmpeq_epi8(a, k1), at2 = _mm_cmpeq_epi8(b, k2);
    if constexpr (fold) {
        at1 = _mm_or_si128(at1, _mm_cmpeq_epi8(a, k1_other));
        at2 = _mm_or_si128(at2, _mm_cmpeq_epi8(b, k2_other));
    }
    return unsigned(_mm_movemask_epi8(_mm_and_si128(at1, at2)));
}

// The first candidate of mask (positions from i on) where the whole key stands; -1 when none.
template <bool fold>
inline std::ptrdiff_t check_candidates(const Pattern& s, const Byte* text, std::size_t i, unsigned mask) {
    for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + unsigned(__builtin_ctz(mask));
        if (same_bytes<fold>(text + at, s.key, s.n)) return std::ptrdiff_t(at);
    }
    return -1;
}

// 16 positions at a time from i on. When the steps leave positions over, one last step that
// overlaps the one before covers them (its positions before i masked off), so that a text of 16
// positions or more needs no byte-at-a-time tail. i is left where the byte-at-a-time search must
// go on (the end when nothing is left).
template <bool fold>
std::ptrdiff_t find_sse2(const Pattern& s, const Byte* text, std::size_t size, std::size_t& i) {
    const std::size_t n = s.n;
    const __m128i k1 = _mm_set1_epi8(char(s.key[s.anchor1])), k1_other = _mm_set1_epi8(other_case(s.key[s.anchor1], fold));
    const __m128i k2 = _mm_set1_epi8(char(s.key[s.anchor2])), k2_other = _mm_set1_epi8(other_case(s.key[s.anchor2], fold));
    const std::size_t positions = size - n + 1;  // size >= n here
    if (positions < 16) return -1;
    for (; i + 16 <= positions; i += 16) {
        const std::ptrdiff_t found = check_candidates<fold>(s, text, i, sse2_step<fold>(s, text, i, k1, k1_other, k2, k2_other));
        if (found >= 0) return found;
    }
    if (i < positions) {
        const std::size_t last = positions - 16;
        const unsigned mask = sse2_step<fold>(s, text, last, k1, k1_other, k2, k2_other) & (~0u << (i - last));
        i = positions;
        return check_candidates<fold>(s, text, last, mask);
    }
    return -1;
}

// The same, 32 positions at a time; a text of fewer than 32 positions goes on with 16.
template <bool fold>
__attribute__((target("avx2"))) std::ptrdiff_t find_avx2(const Pattern& s, const Byte* text, std::size_t size,
                                                         std::size_t& i) {
    const std::size_t n = s.n;
    const std::size_t positions = size - n + 1;
    if (positions < 32) return find_sse2<fold>(s, text, size, i);
    const __m256i k1 = _mm256_set1_epi8(char(s.key[s.anchor1]));
    const __m256i k1_other = _mm256_set1_epi8(other_case(s.key[s.anchor1], fold));
    const __m256i k2 = _mm256_set1_epi8(char(s.key[s.anchor2]));
    const __m256i k2_other = _mm256_set1_epi8(other_case(s.key[s.anchor2], fold));
    const auto step = [&](std::size_t at) __attribute__((target("avx2"))) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + s.anchor1));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + s.anchor2));
        __m256i at1 = _mm256_cmpeq_epi8(a, k1), at2 = _mm256_cmpeq_epi8(b, k2);
        if constexpr (fold) {
            at1 = _mm256_or_si256(at1, _mm256_cmpeq_epi8(a, k1_other));
            at2 = _mm256_or_si256(at2, _mm256_cmpeq_epi8(b, k2_other));
        }
        return unsigned(_mm256_movemask_epi8(_mm256_and_si256(at1, at2)));
    };
    for (; i + 32 <= positions; i += 32) {
        const std::ptrdiff_t found = check_candidates<fold>(s, text, i, step(i));
        if (found >= 0) return found;
    }
    if (i < positions) {
        const std::size_t last = positions - 32;
        const unsigned mask = step(last) & (~0u << (i - last));
        i = positions;
        return check_candidates<fold>(s, text, last, mask);
    }
    return -1;
}

#endif

template <bool fold>
std::ptrdiff_t find_with(const Pattern& s, const Byte* text, std::size_t size) {
    std::size_t i = 0;
#if defined(ZAD_X86_VECTORS)
    const std::ptrdiff_t found = s.wide ? find_avx2<fold>(s, text, size, i) : find_sse2<fold>(s, text, size, i);
    if (found >= 0) return found;
#endif
    return find_from<fold>(s, text, size, i);
}

// How often b is met as the text is read: under fold a letter stands for both its cases.
std::uint32_t read_frequency(Byte b, bool fold) {
    const std::uint32_t f = byte_frequency(b);
    return fold && b >= 'A' && b <= 'Z' ? f + byte_frequency(Byte(b + 0x20)) : f;
}

}  // namespace

std::uint32_t byte_frequency(Byte b) { return frequency_table[b]; }

namespace {

// The pair of offsets of key (at most 16 apart) whose two bytes together are rarest, in order; 0
// and 0 for a one-byte key. Neighbouring bytes count as twice as likely to come together: in
// English the common letters come in common pairs (th, he), so that "the" is best looked for on
// its t and its e.
void pick_anchors(const Byte* key, std::size_t n, bool fold, std::size_t& anchor1, std::size_t& anchor2) {
    anchor1 = anchor2 = 0;
    if (n < 2) return;
    std::uint64_t best = UINT64_MAX;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::uint64_t fi = read_frequency(key[i], fold);
        for (std::size_t j = i + 1; j < n && j <= i + 16; ++j) {
            const std::uint64_t score = fi * read_frequency(key[j], fold) * (j == i + 1 ? 2 : 1);
            if (score < best) {
                best = score;
                anchor1 = i;
                anchor2 = j;
            }
        }
    }
}

std::ptrdiff_t find_pattern(const Pattern& p, bool fold, const Byte* text, std::size_t size) {
    if (p.n == 0 || size < p.n) return -1;
    if (p.n == 1 && !fold) {
        const void* at = std::memchr(text, p.key[0], size);
        return at ? static_cast<const Byte*>(at) - text : -1;
    }
    return fold ? find_with<true>(p, text, size) : find_with<false>(p, text, size);
}

std::ptrdiff_t find_unprepared(const Byte* text, std::size_t size, std::string_view key, bool fold) {
    Pattern p{reinterpret_cast<const Byte*>(key.data()), key.size(), 0, 0, cpu_has_avx2()};
    if (p.n <= size) pick_anchors(p.key, p.n, fold, p.anchor1, p.anchor2);
    return find_pattern(p, fold, text, size);
}

}  // namespace

void prepare_search(ByteSearch& s, std::string_view key, bool fold) {
    s.key.assign(key);
    s.fold = fold;
    if (fold) s.key = folded(std::move(s.key));
    pick_anchors(reinterpret_cast<const Byte*>(s.key.data()), s.key.size(), fold, s.anchor1, s.anchor2);
    s.wide = cpu_has_avx2();
}

std::ptrdiff_t find_prepared(const ByteSearch& s, const Byte* text, std::size_t size) {
    const Pattern p{reinterpret_cast<const Byte*>(s.key.data()), s.key.size(), s.anchor1, s.anchor2, s.wide};
    return find_pattern(p, s.fold, text, size);
}

std::ptrdiff_t find_bytes(const Byte* text, std::size_t size, std::string_view keyword) {
    return find_unprepared(text, size, keyword, false);
}

std::ptrdiff_t find_bytes_folded(const Byte* text, std::size_t size, std::string_view folded_key) {
    return find_unprepared(text, size, folded_key, true);
}

}  // namespace zad
