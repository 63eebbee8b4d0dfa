// The byte-string search for keyword 1, in the lines and in whole blocks of a file. Keywords of
// two bytes or more are looked for 16 positions at a time: where both the first and the last byte
// of the keyword stand at their distance, the bytes between are compared. In Shift JIS text,
// where a few lead bytes make up much of the text, this pair is far more telling than one byte.
#pragma once

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/dbcs.h"

namespace zad {

struct KeywordMatcher {
    std::string keyword;
};

// Prepares the matcher for a keyword (which may be empty: it then matches nothing).
inline void prepare_matcher(KeywordMatcher& m, const std::string& keyword) { m.keyword = keyword; }

// The first position where the n bytes of key (n >= 2) stand in text[0, size); -1 when none.
inline std::ptrdiff_t find_pair_anchored(const Byte* text, std::size_t size, const Byte* key, std::size_t n) {
    if (size < n) return -1;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(key[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(key[n - 1]));
    for (; i + (n - 1) + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + n - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (std::memcmp(text + i + bit + 1, key + 1, n - 2) == 0) return std::ptrdiff_t(i + bit);
            mask &= mask - 1;
        }
    }
#endif
    for (; i + n <= size; ++i)
        if (text[i] == key[0] && text[i + n - 1] == key[n - 1] && std::memcmp(text + i + 1, key + 1, n - 2) == 0)
            return std::ptrdiff_t(i);
    return -1;
}

// The first position where the bytes of keyword stand in text[0, size); -1 when none or when the
// keyword is empty.
inline std::ptrdiff_t find_bytes(const Byte* text, std::size_t size, const std::string& keyword) {
    const std::size_t n = keyword.size();
    const Byte* key = reinterpret_cast<const Byte*>(keyword.data());
    if (n == 0) return -1;
    if (n == 1) {
        const void* at = std::memchr(text, key[0], size);
        return at ? static_cast<const Byte*>(at) - text : -1;
    }
    return find_pair_anchored(text, size, key, n);
}

// The first position at or after from where the keyword's bytes stand in text; -1 when none.
inline std::ptrdiff_t match_bytes(const KeywordMatcher& m, const Byte* text, std::ptrdiff_t size, std::ptrdiff_t from) {
    if (from < 0 || from >= size) return -1;
    const std::ptrdiff_t at = find_bytes(text + from, std::size_t(size - from), m.keyword);
    return at < 0 ? -1 : from + at;
}

}  // namespace zad
