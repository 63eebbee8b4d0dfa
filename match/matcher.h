// The byte-string search for keyword 1, in the lines and in whole blocks of a file. A prepared
// search (ByteSearch) looks at two bytes of the keyword, the two that are rarest in English and
// Japanese text by a table of byte frequencies, 32 positions at a time with AVX2 where the
// processor has it (16 with SSE2 otherwise); where both stand at their distance, the whole
// keyword is compared in place. In Shift JIS text, where a few lead bytes make up much of the
// text, a rare pair is far more telling than one byte. The search knows nothing of characters:
// the callers test character boundaries.
//
// The search in a file's own bytes under -i (fold) reads every a-z as A-Z on both sides. It finds
// every place where the upper-cased text holds the upper-cased keyword, and some more (a letter
// that is the second byte of a double-byte character is never upper-cased in the text): what it is
// used for, telling where a hit cannot be, needs no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "match/dbcs.h"

namespace zad {

constexpr Byte fold_byte(Byte b) { return b >= 'a' && b <= 'z' ? Byte(b - 0x20) : b; }

// The keyword with every a-z as A-Z.
inline std::string folded(std::string key) {
    for (char& c : key) c = char(fold_byte(static_cast<Byte>(c)));
    return key;
}

// A keyword prepared for find_prepared.
struct ByteSearch {
    std::string key;             // folded when fold is set; empty: nothing is found
    bool fold = false;           // the text is read with every a-z as A-Z
    std::size_t anchor1 = 0;     // the offsets of the two rarest bytes of key, anchor1 < anchor2
    std::size_t anchor2 = 0;     // (both 0 for a one-byte key)
    bool wide = false;           // AVX2: 32 positions at a time
};

// Prepares the search of key (folded here when fold is set).
void prepare_search(ByteSearch& s, std::string_view key, bool fold);

// The first position where the prepared key stands in text[0, size); -1 when none.
std::ptrdiff_t find_prepared(const ByteSearch& s, const Byte* text, std::size_t size);

// How often the byte is met in English and Japanese text, in parts per 100,000 (at least 1).
std::uint32_t byte_frequency(Byte b);

// Keyword 1 prepared once for the run: in a line, and in a file's own bytes (see BlockSearch).
struct KeywordMatcher {
    ByteSearch search;       // keyword 1 in a line (its upper-cased copy under -i)
    ByteSearch raw_keyword;  // keyword 1 in the file's bytes, read with every a-z as A-Z under -i
    ByteSearch raw_head;     // its head, the same way
    // Per byte of keyword 1: 1 where it is the second byte of a double-byte character (that byte
    // of the text is never upper-cased, so under -i it must match exactly).
    std::string second_bytes;
};

// Prepares the matcher for a keyword (which may be empty: it then matches nothing).
inline void prepare_matcher(KeywordMatcher& m, const std::string& keyword) { prepare_search(m.search, keyword, false); }

// The same without preparation (nothing is allocated): the first position where folded_key (its
// a-z already A-Z) stands in text[0, size) read with every a-z as A-Z; -1 when none or when the
// key is empty.
std::ptrdiff_t find_bytes_folded(const Byte* text, std::size_t size, std::string_view folded_key);

// The first position where the bytes of keyword stand in text[0, size); -1 when none or when the
// keyword is empty.
std::ptrdiff_t find_bytes(const Byte* text, std::size_t size, std::string_view keyword);

// The first position at or after from where the keyword's bytes stand in text; -1 when none.
inline std::ptrdiff_t match_bytes(const KeywordMatcher& m, const Byte* text, std::ptrdiff_t size, std::ptrdiff_t from) {
    if (from < 0 || from >= size) return -1;
    const std::ptrdiff_t at = find_prepared(m.search, text + from, std::size_t(size - from));
    return at < 0 ? -1 : from + at;
}

}  // namespace zad
