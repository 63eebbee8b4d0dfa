// The byte search of keyword 1 against a plain search, on every length of text around the
// 16- and 32-byte steps and at every position, so that the vector steps and the tail meet
// correctly, with the 32-byte (AVX2) steps and without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "match/matcher.h"

namespace zad {
namespace {

std::ptrdiff_t plain_find(const std::string& text, const std::string& key, std::size_t from) {
    if (key.empty()) return -1;
    const std::size_t at = text.find(key, from);
    return at == std::string::npos ? -1 : std::ptrdiff_t(at);
}

// Calls check(text, at) for every text of each size up to max_size made of the filler, first as
// it is (at = size) and then with the key written over it at each place at.
template <typename Check>
void for_each_text(const std::string& key, const std::string& filler, std::size_t max_size, Check check) {
    for (std::size_t size = 0; size <= max_size; ++size) {
        std::string base;
        while (base.size() < size) base += filler;
        base.resize(size);
        for (std::size_t at = 0; at <= size; ++at) {
            std::string text = base;
            if (at < size) text.replace(at, std::min(key.size(), size - at), key);
            check(text, at);
        }
    }
}

std::ptrdiff_t find(const KeywordMatcher& m, const std::string& text, std::size_t from) {
    return match_bytes(m, reinterpret_cast<const Byte*>(text.data()), std::ptrdiff_t(text.size()), std::ptrdiff_t(from));
}

TEST(KeywordMatcher, FindsWhatAPlainSearchFinds) {
    // Keywords whose first and last bytes are alike, or common in the text, or lead bytes.
    const std::string keys[] = {"", "a", "ab", "aa", "aba", "abcab", "\x90\xe6\x90\xb6", "\x82\xb5\x82\xbd",
                                std::string("a\0b", 3), "xyzxyzxyzxyzxyzxyzx", "zq" + std::string(36, 'x') + "yq"};
    const std::string fillers[] = {"ab", "aab", "\x90\xe6\x82\xb5\x90", "xyz"};
    for (const std::string& key : keys) {
        for (bool wide : {false, true}) {
            KeywordMatcher m;
            prepare_matcher(m, key);
            m.search.wide = wide && m.search.wide;
            for (const std::string& filler : fillers) {
                for_each_text(key, filler, 100, [&](const std::string& text, std::size_t at) {
                    for (std::size_t from : {std::size_t(0), std::size_t(1), at, text.size()}) {
                        ASSERT_EQ(find(m, text, from), from >= text.size() ? -1 : plain_find(text, key, from))
                            << "key size " << key.size() << ", text size " << text.size() << ", at " << at
                            << ", from " << from << ", wide " << m.search.wide;
                    }
                });
            }
        }
    }
}

// Under -i a file's bytes are searched with every a-z read as A-Z: against a plain search of the
// folded text, on texts of mixed case around the 16- and 32-byte steps.
TEST(KeywordMatcher, FoldedSearchFindsWhatAFoldedTextHolds) {
    const std::string keys[] = {"a", "Ab", "KWD", "aBa", "1\x90\xe6", "\x82\x61", "Zz9zZ", "q" + std::string(33, 'k') + "Q"};
    const std::string fillers[] = {"aAbB", "kwdKWDkWd", "\x82\x61\x82\x41", "zZ9"};
    for (const std::string& key : keys) {
        const std::string folded_key = folded(key);
        for (const std::string& filler : fillers) {
            for_each_text(key, filler, 80, [&](const std::string& text, std::size_t at) {
                const Byte* bytes = reinterpret_cast<const Byte*>(text.data());
                const std::ptrdiff_t want = plain_find(folded(text), folded_key, 0);
                ASSERT_EQ(find_bytes_folded(bytes, text.size(), folded_key), want)
                    << "key " << key << ", text size " << text.size() << ", at " << at;
                ByteSearch narrow;
                prepare_search(narrow, key, true);
                narrow.wide = false;
                ASSERT_EQ(find_prepared(narrow, bytes, text.size()), want)
                    << "16-byte steps, key " << key << ", text size " << text.size() << ", at " << at;
            });
        }
    }
}

TEST(KeywordMatcher, NeverReadsPastTheEnd) {
    // The text ends right where the keyword would end: a search that looked one byte further
    // would be caught by the address sanitizer on the exact-size copy.
    const std::string key = "\x90\xe6\x90\xb6";
    KeywordMatcher m;
    prepare_matcher(m, key);
    for (std::size_t size = 1; size <= 40; ++size) {
        std::string text(size, '\x90');
        const std::unique_ptr<Byte[]> exact(new Byte[size]);
        std::memcpy(exact.get(), text.data(), size);
        EXPECT_EQ(match_bytes(m, exact.get(), std::ptrdiff_t(size), 0), -1);
    }
}

}  // namespace
}  // namespace zad
