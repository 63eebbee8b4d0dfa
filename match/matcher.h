// The byte-string search for keyword 1, in the lines and in whole blocks of a file. Keywords of
// two bytes or more are looked for 16 positions at a time: where both the first and the last byte
// of the keyword stand at their distance, the bytes between are compared. In Shift JIS text,
// where a few lead bytes make up much of the text, this pair is far more telling than one byte.
//
// The search in a file's own bytes under -i (find_bytes_folded) reads every a-z as A-Z on both
// sides. It finds every place where the upper-cased text holds the upper-cased keyword, and some
// more (a letter that is the second byte of a double-byte character is never upper-cased in the
// text): what it is used for, telling where a hit cannot be, needs no more.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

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

constexpr Byte fold_byte(Byte b) { return b >= 'a' && b <= 'z' ? Byte(b - 0x20) : b; }

// The first position where key (n >= 1 bytes, already folded) stands in text[0, size) with
// every byte of the text folded; -1 when none.
inline std::ptrdiff_t find_folded_anchored(const Byte* text, std::size_t size, const Byte* key, std::size_t n) {
    if (size < n) return -1;
    const auto same = [&](std::size_t at) {
        for (std::size_t k = 0; k < n; ++k)
            if (fold_byte(text[at + k]) != key[k]) return false;
        return true;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each anchor byte matches itself and, when it is a letter, its lower-case form.
    const auto other = [](Byte b) { return char(b >= 'A' && b <= 'Z' ? b + 0x20 : b); };
    const __m128i first = _mm_set1_epi8(char(key[0])), first_other = _mm_set1_epi8(other(key[0]));
    const __m128i last = _mm_set1_epi8(char(key[n - 1])), last_other = _mm_set1_epi8(other(key[n - 1]));
    for (; i + (n - 1) + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + n - 1));
        const __m128i at_first = _mm_or_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(a, first_other));
        const __m128i at_last = _mm_or_si128(_mm_cmpeq_epi8(b, last), _mm_cmpeq_epi8(b, last_other));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(at_first, at_last)));
        while (mask != 0) {
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (same(i + bit)) return std::ptrdiff_t(i + bit);
            mask &= mask - 1;
        }
    }
#endif
    for (; i + n <= size; ++i)
        if (same(i)) return std::ptrdiff_t(i);
    return -1;
}

// The keyword with every a-z as A-Z, for find_bytes_folded.
inline std::string folded(std::string key) {
    for (char& c : key) c = char(fold_byte(static_cast<Byte>(c)));
    return key;
}

// The first position where folded_key (see folded) stands in text[0, size) read with every a-z as
// A-Z; -1 when none or when the key is empty.
inline std::ptrdiff_t find_bytes_folded(const Byte* text, std::size_t size, const std::string& folded_key) {
    if (folded_key.empty()) return -1;
    return find_folded_anchored(text, size, reinterpret_cast<const Byte*>(folded_key.data()), folded_key.size());
}

// The first position where the bytes of keyword stand in text[0, size); -1 when none or when the
// keyword is empty.
inline std::ptrdiff_t find_bytes(const Byte* text, std::size_t size, std::string_view keyword) {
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
