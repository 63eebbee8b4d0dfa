// A byte-string matcher prepared once per run for keyword 1: Horspool's shift table over the
// last byte of the keyword, so that each line is searched without any set-up.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "match/dbcs.h"

namespace zad {

struct KeywordMatcher {
    std::string keyword;
    std::array<std::ptrdiff_t, 256> shift{};
};

// Prepares the matcher for a keyword (which may be empty: it then matches nothing).
inline void prepare_matcher(KeywordMatcher& m, const std::string& keyword) {
    m.keyword = keyword;
    const std::ptrdiff_t n = std::ptrdiff_t(keyword.size());
    m.shift.fill(n > 0 ? n : 1);
    for (std::ptrdiff_t i = 0; i + 1 < n; ++i) m.shift[static_cast<Byte>(keyword[std::size_t(i)])] = n - 1 - i;
}

// The first position at or after from where the keyword's bytes stand in text; -1 when none.
inline std::ptrdiff_t match_bytes(const KeywordMatcher& m, const Byte* text, std::ptrdiff_t size, std::ptrdiff_t from) {
    const std::ptrdiff_t n = std::ptrdiff_t(m.keyword.size());
    if (n == 0 || from < 0) return -1;
    const Byte* key = reinterpret_cast<const Byte*>(m.keyword.data());
    if (n == 1) {
        if (from >= size) return -1;
        const void* at = std::memchr(text + from, key[0], std::size_t(size - from));
        return at ? static_cast<const Byte*>(at) - text : -1;
    }
    const Byte last = key[n - 1];
    for (std::ptrdiff_t p = from; p + n <= size;) {
        const Byte c = text[p + n - 1];
        if (c == last && std::memcmp(text + p, key, std::size_t(n - 1)) == 0) return p;
        p += m.shift[c];
    }
    return -1;
}

}  // namespace zad
