// The second-keyword filter on composed windows: the sides, the position arithmetic of the right
// region and of the reversed left region, the width and sentence limits, -a, and windows in which
// keyword 1 stands anywhere, also outside the window. Every window lives in a buffer exactly as
// long as its text, so the sanitizer build catches any read past either end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/second_keyword.h"
#include "tests/support/case_name.h"

namespace zad {
namespace {

bool is_leftward(int mode) { return mode == 2 || mode == 12 || mode == -1 || mode == -10; }

// Runs the filter on window, keyword 1 standing at column with length bytes; keyword2 is given in
// reading order and prepared here as the run prepares it (dbcs_active on, no -i).
bool passes(int mode, int word_mode, const std::string& window, int column, int length, std::string keyword2,
            int context_width = 70) {
    RunSetup run;
    FileScan scan;
    run.settings.second_keyword_mode = std::int16_t(mode);
    run.settings.second_word_mode = std::int16_t(word_mode);
    run.dbcs_active = true;
    scan.hit_text.assign(window.begin(), window.end());
    scan.hit_size = int(window.size());
    scan.second_search_copy.assign(window.size(), 0);
    if (is_leftward(mode)) reverse_text(reinterpret_cast<Byte*>(keyword2.data()), std::ptrdiff_t(keyword2.size()));
    run.keyword2 = keyword2;
    run.second_keyword_length = int(keyword2.size());
    run.keyword_column = column;
    run.keyword_length = length;
    run.context_width = context_width;
    const bool result = second_keyword_test(run, scan);
    EXPECT_EQ(std::string(scan.hit_text.begin(), scan.hit_text.end()), window) << "the window must not change";
    return result;
}

struct MarkedCase {
    const char* name;
    int mode, word_mode;
    std::string marked;  // the window, keyword 1 in brackets: " the [cat] saw"
    std::string keyword2;
    bool passes;
    int context_width = 70;
};

void PrintTo(const MarkedCase& c, std::ostream* os) { *os << c.name; }

class SecondKeyword : public ::testing::TestWithParam<MarkedCase> {};

TEST_P(SecondKeyword, Decides) {
    const MarkedCase& c = GetParam();
    std::string window = c.marked;
    const std::size_t open = window.find('['), close = window.find(']');
    ASSERT_TRUE(open != std::string::npos && close > open);
    window.erase(close, 1);
    window.erase(open, 1);
    EXPECT_EQ(passes(c.mode, c.word_mode, window, int(open), int(close - open - 1), c.keyword2, c.context_width),
              c.passes);
}

// ッ is 83h 62h: its second byte is the letter b.
INSTANTIATE_TEST_SUITE_P(Table, SecondKeyword, ::testing::Values(
    MarkedCase{"right: found", 1, 0, " the [cat] saw the dog", "dog", true},
    MarkedCase{"right: only to the right", 1, 0, " the dog saw the [cat]", "dog", false},
    MarkedCase{"right: may overlap the last byte of keyword 1", 1, 0, " [cat]s", "ts", true},
    MarkedCase{"right: never reaches further into keyword 1", 1, 0, " [cat]s", "ats", false},
    MarkedCase{"right: beginning at the last shown index", 1, 0, " [cat] dog", "dog", true, 6},
    MarkedCase{"right: beginning at the context width", 1, 0, " [cat] dog", "dog", false, 5},
    MarkedCase{"right: half a character is no occurrence", 1, 0, " [cat] \x83\x62", "b", false},
    MarkedCase{"right: a whole character after the half", 1, 0, " [cat] \x83\x62" "b", "b", true},
    MarkedCase{"right: within the sentence, before the mark", 11, 0, " [cat] dog? no", "dog", true},
    MarkedCase{"right: within the sentence, after the mark", 11, 0, " [cat]? dog", "dog", false},
    MarkedCase{"right: a mark at the last byte of keyword 1", 11, 0, " [ran?] dog", "dog", false},
    MarkedCase{"right: the same without the sentence limit", 1, 0, " [ran?] dog", "dog", true},
    MarkedCase{"right -a: a later occurrence passes", 1, 1, " [cat] and the dogs and the dog", "dog", true},
    MarkedCase{"right -a: no occurrence passes", 1, 1, " [cat] and the dogs", "dog", false},
    MarkedCase{"left: found", 2, 0, " the dog saw the [cat]", "dog", true},
    MarkedCase{"left: only to the left", 2, 0, " the [cat] saw the dog", "dog", false},
    MarkedCase{"left: may end at the first byte of keyword 1", 2, 0, " dog[cat]", "gc", true},
    MarkedCase{"left: never reaches further into keyword 1", 2, 0, " dog[cat]", "gca", false},
    MarkedCase{"left: no width limit", 2, 0, " the dog saw the [cat]", "dog", true, 5},
    MarkedCase{"left: half a character is no occurrence", 2, 0, " \x83\x62 [cat]", "b", false},
    MarkedCase{"left -a: the nearest fails, a farther one passes", 2, 1, " the dog and the dogs saw the [cat]", "dog", true},
    MarkedCase{"left -a: no occurrence passes", 2, 1, " the dogs saw the [cat]", "dog", false},
    MarkedCase{"left: within the sentence, after the mark", 12, 0, " dog. [cat]", "dog", false},
    MarkedCase{"left: a full stop before a letter of keyword 1", 12, 0, " dog.[cat]", "dog", true},
    MarkedCase{"left: may reach across the mark", 12, 0, " dog. x [cat]", "g. x", true},
    MarkedCase{"left: a mark at the first byte of keyword 1", 12, 0, " dog [?ran]", "dog", false},
    MarkedCase{"not found right: dog present", 0, 0, " [cat] dog", "dog", false},
    MarkedCase{"not found right: dog absent", 0, 0, " dog [cat]", "dog", true},
    MarkedCase{"not found left: dog present", -1, 0, " dog [cat]", "dog", false},
    MarkedCase{"not found left: dog absent", -1, 0, " [cat] dog", "dog", true},
    MarkedCase{"not found in the sentence right", -9, 0, " [cat]. dog", "dog", false},
    MarkedCase{"not found in the sentence right: after the mark", -9, 0, " [cat]? dog", "dog", true},
    MarkedCase{"not found in the sentence left", -10, 0, " dog, [cat]", "dog", false},
    MarkedCase{"not found in the sentence left: before the mark", -10, 0, " dog! [cat]", "dog", true}
), case_names::ByName());

// Keyword 1 before the window, at its edges or beyond its end (large -o values), keyword 2 longer
// than the window, an empty window: the filter reads only the window and still decides.
TEST(SecondKeyword, KeywordOneAnywhere) {
    const std::string w = "dog cat dog";  // 11 bytes
    for (int mode : {1, 2, 11, 12, 0, -1, -9, -10}) {
        for (int column : {-30000, -4, -3, -1, 0, 1, 4, 8, 10, 11, 12, 30000}) {
            const bool right = !is_leftward(mode);
            // Right: keyword 2 may begin at keyword 1's last byte (column + 2) or later; left: it
            // may end just after keyword 1's first byte or earlier. Regions clamp to the window.
            const bool found = right ? column + 2 <= 8 : column >= 2;
            EXPECT_EQ(passes(mode, 0, w, column, 3, "dog"), found == (mode > 0)) << "mode " << mode << " column " << column;
        }
        EXPECT_EQ(passes(mode, 0, w, 4, 3, std::string(100, 'd')), mode <= 0) << "long keyword 2, mode " << mode;
        EXPECT_EQ(passes(mode, 1, "", 4, 3, "dog"), mode <= 0) << "empty window, mode " << mode;
    }
}

struct EndCase {
    const char* name;
    Side side;
    std::string text;  // in reading order
    int column;        // keyword 1's first byte (left) or last byte (right): where the region begins
    int mark;          // reading-order index of the mark that ends the sentence; -1 = none
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SentenceEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SentenceEnd, Mark) {
    const EndCase& c = GetParam();
    std::vector<Byte> copy(c.text.begin(), c.text.end());  // exactly as long as the text
    const std::ptrdiff_t n = std::ptrdiff_t(copy.size());
    if (c.side == Side::right) {
        const std::ptrdiff_t end = sentence_end(Side::right, {copy.data(), n}, c.column, {copy.data(), n});
        EXPECT_EQ(end, c.mark < 0 ? n - c.column : c.mark - c.column);
    } else {
        const std::vector<Byte> reading = copy;
        reverse_text(copy.data(), n);
        const std::ptrdiff_t start = n - c.column - 1;
        const std::ptrdiff_t end = sentence_end(Side::left, {copy.data(), n}, start, {reading.data(), n});
        EXPECT_EQ(end, c.mark < 0 ? n - start : (n - 1 - c.mark) - start);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SentenceEnd, ::testing::Values(
    EndCase{"question mark", Side::right, "cat ran? dog", 2, 7},
    EndCase{"exclamation mark", Side::right, "cat ran! dog", 2, 7},
    EndCase{"exclamation mark ignored when a question mark follows", Side::right, "cat ran! dog? x", 2, 12},
    EndCase{"comma then quote", Side::right, "cat,\" dog", 2, 3},
    EndCase{"quote then comma", Side::right, "cat \"x\", dog", 2, 7},
    EndCase{"the quote may lie before the region", Side::right, "\",cat", 1, 1},
    EndCase{"comma, blank, quote is no mark", Side::right, "cat, \"dog", 2, -1},
    EndCase{"full stop then quote", Side::right, "cat.\" dog", 2, 3},
    EndCase{"full stop alone is no mark on the right", Side::right, "cat. dog", 2, -1},
    EndCase{"bar between blanks is no mark on the right", Side::right, "cat | dog", 2, -1},
    EndCase{"full stop at the window's end", Side::right, "cat dog.", 2, -1},
    EndCase{"the nearest mark wins", Side::right, "cat, x? y.\" z", 2, 6},
    EndCase{"empty region", Side::right, "cat", 3, -1},
    EndCase{"full stop before a blank", Side::left, "The dog barked. A cat", 18, 14},
    EndCase{"full stop before a digit", Side::left, "3.5 dogs and a cat", 15, -1},
    EndCase{"full stop before a full stop two bytes on", Side::left, "dog. .cat", 6, -1},
    EndCase{"full stop before keyword 1's blank", Side::left, "dog. cat", 5, 3},
    EndCase{"full stop at the window's end", Side::left, "dog.", 3, 3},
    EndCase{"full stop one byte before the window's end", Side::left, "dog.x", 4, -1},
    EndCase{"bar between blanks", Side::left, "dog | the cat", 10, 5},
    EndCase{"bar without blanks", Side::left, "dog |the cat", 9, -1},
    EndCase{"comma after a quote", Side::left, "dog\", the cat", 10, 4},
    EndCase{"question mark nearer than a full stop", Side::left, "x. dog? y cat", 10, 6},
    EndCase{"exclamation mark ignored with a question mark farther", Side::left, "x? dog! cat", 8, 1},
    EndCase{"marks inside double-byte characters are none", Side::left, "dog\x81\x48 cat", 6, -1},
    // After the full stop a double-byte character is read first byte first: its second byte
    // (a letter or digit for many characters) is the byte after the next.
    EndCase{"full stop before katakana a (83h 41h)", Side::left, "the dog.\x83\x41 a cat", 13, 7},
    EndCase{"full stop before katakana su (83h 58h)", Side::left, "dog.\x83\x58 cat", 7, 3},
    EndCase{"full stop before full-width A (82h 60h)", Side::left, "dog.\x82\x60 cat", 7, 3},
    EndCase{"full stop before small katakana a (83h 40h)", Side::left, "dog.\x83\x40 cat", 7, 3},
    EndCase{"full stop before a kanji (88h 9Fh)", Side::left, "dog.\x88\x9f cat", 7, 3},
    EndCase{"full stop, letter, double-byte character", Side::left, "dog.x\x83\x41 cat", 8, -1},
    EndCase{"full stop, blank, double-byte character", Side::left, "dog. \x83\x41 cat", 8, 3}
), [](const ::testing::TestParamInfo<EndCase>& info) {
    return case_names::readable(std::string(info.param.side == Side::right ? "right " : "left ") + info.param.name);
});

}  // namespace
}  // namespace zad
