// The Shift JIS text helpers: the character walk, upper-casing, reversal and the blank helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/dbcs.h"
#include "tests/support/case_name.h"

namespace zad {
namespace {

std::string upcased(std::string s) {
    upcase_text(reinterpret_cast<Byte*>(s.data()), std::ptrdiff_t(s.size()));
    return s;
}

std::string reversed(std::string s) {
    reverse_text(reinterpret_cast<Byte*>(s.data()), std::ptrdiff_t(s.size()));
    return s;
}

std::string collapsed(const std::string& s) {
    std::string out(s.size(), '\0');
    out.resize(std::size_t(collapse_blank_runs(reinterpret_cast<Byte*>(out.data()),
                                               reinterpret_cast<const Byte*>(s.data()), std::ptrdiff_t(s.size()))));
    return out;
}

std::string without_leading_blanks(const std::string& s) {
    std::string out(s.size(), '\0');
    out.resize(std::size_t(skip_leading_blanks(reinterpret_cast<Byte*>(out.data()),
                                               reinterpret_cast<const Byte*>(s.data()), std::ptrdiff_t(s.size()))));
    return out;
}

TEST(Dbcs, UpcaseChangesOnlySingleByteLetters) {
    EXPECT_EQ(upcased("abc\xB1"), "ABC\xB1");          // half-width katakana stays
    EXPECT_EQ(upcased("\x82\x81"), "\x82\x81");        // full-width a stays
    EXPECT_EQ(upcased("\x83\x61z"), "\x83\x61Z");      // katakana whose second byte is 'a'
    EXPECT_EQ(upcased("ab\x83"), "AB\x83");            // a lone lead byte at the end
}

// Upper-casing runs 16 bytes at a time over ASCII: against a character walk one byte at a time,
// with a double-byte character (whose second byte is a letter) at every place of texts of every
// length around the 16-byte steps, so that a step never splits a character.
TEST(Dbcs, UpcaseInStepsMatchesTheCharacterWalk) {
    const auto walk = [](std::string s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const Byte b = static_cast<Byte>(s[i]);
            if (is_lead_byte(b)) ++i;
            else if (b >= 'a' && b <= 'z') s[i] = char(b - 0x20);
        }
        return s;
    };
    for (const std::string piece : {"\x83\x61", "\x82\x82\x82\x61", "\xB1", "\x83"}) {
        for (std::size_t size = 0; size <= 50; ++size) {
            std::string base;
            while (base.size() < size) base += "az{`@Zq ";
            base.resize(size);
            for (std::size_t at = 0; at <= size; ++at) {
                std::string text = base;
                text.insert(at, piece);
                ASSERT_EQ(upcased(text), walk(text)) << "size " << size << ", at " << at;
            }
        }
    }
}

TEST(Dbcs, ReverseKeepsDoubleByteCharactersWhole) {
    EXPECT_EQ(reversed("ab\x82\xA0\x82\xA2"), "\x82\xA2\x82\xA0" "ba");
    EXPECT_EQ(reversed("a\x82"), "\x82" "a");  // a lead byte without a trail byte is one character
    EXPECT_EQ(reversed(""), "");
}

TEST(Dbcs, BlankHelpers) {
    EXPECT_EQ(collapsed("a  \t b"), "a b");
    EXPECT_EQ(collapsed("\t b"), "\t" "b");
    EXPECT_EQ(collapsed("a\x81\x40\x81\x40" "b"), "a\x81\x40\x81\x40" "b");  // full-width spaces stay
    EXPECT_EQ(without_leading_blanks(" \t\x81\x40x y"), "x y");
    EXPECT_EQ(without_leading_blanks("\x81\x40"), "");
}

TEST(Dbcs, CharacterWalkFromTheStart) {
    const std::string a = "a\x82\xA0";
    EXPECT_TRUE(starts_double_byte_at(text_of(a), 1));
    EXPECT_TRUE(ends_double_byte_at(text_of(a), 2));
    const std::string b = "\x82\xA0" "a";
    EXPECT_FALSE(ends_double_byte_at(text_of(b), 2));  // 'a' is in the trail range but starts a character
    const std::string c = "\x82\x9F\x82\x9F";           // two small hiragana a
    EXPECT_TRUE(ends_double_byte_at(text_of(c), 1));
    EXPECT_TRUE(starts_double_byte_at(text_of(c), 2));
    EXPECT_FALSE(starts_double_byte_at(text_of(c), 1));
    const std::string lone = "a\x82";
    EXPECT_FALSE(starts_double_byte_at(text_of(lone), 1));  // nothing follows the lead byte
    EXPECT_FALSE(starts_double_byte_at(text_of(lone), -1));
    EXPECT_FALSE(starts_double_byte_at(text_of(lone), 5));
}

// Every string of up to seven bytes drawn from a lead byte that is also a trail byte, a lead
// byte that is not, a trail byte and an ASCII letter: the answer agrees with a walk from the start.
TEST(Dbcs, CharacterStartsAgreeWithAWalkFromTheStart) {
    const char alphabet[] = {'\x82', '\xE0', '\x9F', 'a', '\xA5'};
    for (int length = 0; length <= 7; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i) combinations *= 5;
        for (int code = 0; code < combinations; ++code) {
            std::string s;
            for (int i = 0, c = code; i < length; ++i, c /= 5) s += alphabet[c % 5];
            std::vector<bool> starts(s.size() + 1, false);
            for (std::ptrdiff_t p = 0; p < std::ptrdiff_t(s.size());) {
                const int n = char_length_at(reinterpret_cast<const Byte*>(s.data()), std::ptrdiff_t(s.size()), p);
                if (n == 2) starts[std::size_t(p)] = true;
                p += n;
            }
            // Boundaries of the walk, asked in rising order from every start and with every stride.
            std::vector<bool> boundary(s.size() + 1, false);
            for (std::ptrdiff_t p = 0; p <= std::ptrdiff_t(s.size());
                 p += p < std::ptrdiff_t(s.size()) ? char_length_at(reinterpret_cast<const Byte*>(s.data()), std::ptrdiff_t(s.size()), p) : 1)
                boundary[std::size_t(p)] = true;
            for (std::ptrdiff_t first = 0; first <= std::ptrdiff_t(s.size()); ++first) {
                for (std::ptrdiff_t stride = 1; stride <= 3; ++stride) {
                    BoundaryWalk walk{text_of(s)};
                    for (std::ptrdiff_t p = first; p <= std::ptrdiff_t(s.size()) + 1; p += stride)
                        ASSERT_EQ(walk.is_boundary(p), p <= std::ptrdiff_t(s.size()) && boundary[std::size_t(p)])
                            << "code " << code << " at " << p << " from " << first << " by " << stride;
                }
            }
            for (std::ptrdiff_t n = 0; n < std::ptrdiff_t(s.size()); ++n) {
                ASSERT_EQ(starts_double_byte_at(text_of(s), n), starts[std::size_t(n)]) << "code " << code << " at " << n;
                ASSERT_EQ(ends_double_byte_at(text_of(s), n), n > 0 && starts[std::size_t(n - 1)]) << "code " << code << " at " << n;
            }
        }
    }
}

struct ClassCase {
    const char* text;
    int position;
    bool dbcs;
    int expected;
};

class CharClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(CharClass, OfPosition) {
    const ClassCase& c = GetParam();
    EXPECT_EQ(char_class_at(text_of(c.text), c.position, c.dbcs), c.expected)
        << "text " << ::testing::PrintToString(std::string(c.text)) << " position " << c.position;
}

INSTANTIATE_TEST_SUITE_P(Table, CharClass, ::testing::Values(
    ClassCase{"a1", 0, false, 0}, ClassCase{"a1", 1, false, 0},        // letters and digits share a class
    ClassCase{"'-", 0, false, 1}, ClassCase{"'-", 1, false, 1},
    ClassCase{"\xA1\xB1", 0, false, 1}, ClassCase{"\xA1\xB1", 1, false, 2},  // half-width kana
    ClassCase{" \t", 0, true, 9}, ClassCase{"a", 1, true, 9}, ClassCase{"a", -1, true, 9},
    ClassCase{"\x80\xA0\xFD", 0, true, 9}, ClassCase{"\x80\xA0\xFD", 1, true, 9},
    ClassCase{"\x8A\xBF\x8E\x9A\x82\xF0", 0, true, 5},  // kanji
    ClassCase{"\x8A\xBF\x8E\x9A\x82\xF0", 3, true, 5},  // second byte of a kanji
    ClassCase{"\x8A\xBF\x8E\x9A\x82\xF0", 4, true, 4},  // hiragana
    ClassCase{"\x8A\xBF\x8E\x9A\x82\xF0", 4, false, 10},
    ClassCase{"\x8A\xBF", 0, false, 10},
    ClassCase{"\x83\x4A\x81\x5B", 0, true, 3}, ClassCase{"\x83\x4A\x81\x5B", 2, false, 3},  // katakana, prolonged mark
    ClassCase{"\x83\x4A", 0, false, 10},
    ClassCase{"\x83\x62", 0, false, 3},
    ClassCase{"\x82\x9A\x82\x81\x82\x4F", 0, false, 6}, ClassCase{"\x82\x9A\x82\x81\x82\x4F", 4, true, 6},
    ClassCase{"\x81\x40", 0, true, 7}, ClassCase{"\x81\x40", 0, false, 10},  // full-width space
    ClassCase{"\x83\x7F", 0, true, 10},  // 7Fh is no trail byte: an invalid pair
    ClassCase{"\xEA\x9F", 0, true, 10}, ClassCase{"\x98\x80", 0, true, 10}    // past level 2, between levels
), [](const ::testing::TestParamInfo<ClassCase>& info) {
    // The text in hex unless it is all letters and digits, then the position and the code page.
    static const char digits[] = "0123456789abcdef";
    const std::string text = info.param.text;
    std::string name = "text_";
    if (case_names::readable(text) == text) {
        name += text;
    } else {
        name = "bytes_";
        for (const char ch : text) {
            name += digits[static_cast<unsigned char>(ch) >> 4];
            name += digits[static_cast<unsigned char>(ch) & 15];
        }
    }
    name += "_at_" + case_names::readable(std::to_string(info.param.position));
    return name + (info.param.dbcs ? "_dbcs" : "_single_byte");
});

}  // namespace
}  // namespace zad
