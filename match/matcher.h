// The byte-string search for keyword 1, in the lines and in whole blocks of a file. A keyword is
// looked for 16 positions at a time (an exact one-byte keyword with memchr): where both its first
// and its last byte stand at their distance, the bytes between are compared. In Shift JIS text,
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

constexpr Byte fold_byte(Byte b) { return b >= 'a' && b <= 'z' ? Byte(b - 0x20) : b; }

// The first position where the n bytes of key (n >= 1) stand in text[0, size); -1 when none.
// With fold, every byte of the text is read folded (key must be folded already): each anchor
// byte then matches itself and, when it is a letter, its lower-case form.
template <bool fold>
std::ptrdiff_t find_anchored(const Byte* text, std::size_t size, const Byte* key, std::size_t n) {
    if (size < n) return -1;
    // The bytes between the two anchors, which have matched already.
    const auto inner_same = [&](std::size_t at) {
        if constexpr (fold) {
            for (std::size_t k = 1; k + 1 < n; ++k)
                if (fold_byte(text[at + k]) != key[k]) return false;
            return true;
        } else {
            return n <= 2 || std::memcmp(text + at + 1, key + 1, n - 2) == 0;
        }
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // With fold, a letter anchor also matches its lower-case form (other anchors: themselves).
    const auto lower = [](Byte b) { return char(fold && b >= 'A' && b <= 'Z' ? b + 0x20 : b); };
    const __m128i first = _mm_set1_epi8(char(key[0])), first_lower = _mm_set1_epi8(lower(key[0]));
    const __m128i last = _mm_set1_epi8(char(key[n - 1])), last_lower = _mm_set1_epi8(lower(key[n - 1]));
    for (; i + (n - 1) + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + n - 1));
        __m128i at_first = _mm_cmpeq_epi8(a, first), at_last = _mm_cmpeq_epi8(b, last);
        if constexpr (fold) {
            at_first = _mm_or_si128(at_first, _mm_cmpeq_epi8(a, first_lower));
            at_last = _mm_or_si128(at_last, _mm_cmpeq_epi8(b, last_lower));
        }
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(at_first, at_last)));
        while (mask != 0) {
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (inner_same(i + bit)) return std::ptrdiff_t(i + bit);
            mask &= mask - 1;
        }
    }
#endif
    const auto byte_at = [&](std::size_t at) { return fold ? fold_byte(text[at]) : text[at]; };
    for (; i + n <= size; ++i)
        if (byte_at(i) == key[0] && byte_at(i + n - 1) == key[n - 1] && inner_same(i)) return std::ptrdiff_t(i);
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
    return find_anchored<true>(text, size, reinterpret_cast<const Byte*>(folded_key.data()), folded_key.size());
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
    return find_anchored<false>(text, size, key, n);
}

// The first position at or after from where the keyword's bytes stand in text; -1 when none.
inline std::ptrdiff_t match_bytes(const KeywordMatcher& m, const Byte* text, std::ptrdiff_t size, std::ptrdiff_t from) {
    if (from < 0 || from >= size) return -1;
    const std::ptrdiff_t at = find_bytes(text + from, std::size_t(size - from), m.keyword);
    return at < 0 ? -1 : from + at;
}

}  // namespace zad
