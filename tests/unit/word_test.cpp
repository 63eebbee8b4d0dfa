// Word classes of double-byte codes and the word test of a keyword occurrence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "match/block_words.h"
#include "match/dbcs.h"
#include "match/word.h"
#include "match/word_step.h"
#include "tests/support/case_name.h"

namespace zad {
namespace {

struct CodeCase {
    std::uint16_t code;
    int with_dbcs, without_dbcs;  // the class while dbcs_active is true, and while it is false
};

class DoubleByteClass : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DoubleByteClass, OfCode) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(double_byte_class(c.code, true), c.with_dbcs) << std::hex << c.code;
    EXPECT_EQ(double_byte_class(c.code, false), c.without_dbcs) << std::hex << c.code;
}

// The edges of every range, since an off-by-one there moves a whole block of characters.
INSTANTIATE_TEST_SUITE_P(Table, DoubleByteClass, ::testing::Values(
    CodeCase{0x815B, 3, 3},    // ー prolonged sound mark, katakana in every code page
    CodeCase{0x8362, 3, 3},    // ッ
    CodeCase{0x8340, 3, 10},   // ァ, first katakana
    CodeCase{0x8396, 3, 10},   // ヶ, last katakana
    CodeCase{0x837F, 10, 10},  // 7Fh is no trail byte
    CodeCase{0x8397, 7, 10},   // just past the katakana: a symbol
    CodeCase{0x829F, 4, 10},   // ぁ, first hiragana
    CodeCase{0x82F1, 4, 10},   // ん, last hiragana
    CodeCase{0x82F2, 7, 10},
    CodeCase{0x824E, 7, 10},
    CodeCase{0x824F, 6, 6},    // ０
    CodeCase{0x829A, 6, 6},    // ｚ
    CodeCase{0x8140, 7, 10},   // full-width space
    CodeCase{0x889E, 7, 10},   // last code before the kanji
    CodeCase{0x889F, 5, 10},   // 亜, first kanji of level 1
    CodeCase{0x9872, 5, 10},   // last kanji of level 1
    CodeCase{0x9873, 10, 10},  // between the levels
    CodeCase{0x989E, 10, 10},
    CodeCase{0x989F, 5, 10},   // first kanji of level 2
    CodeCase{0xEA9E, 5, 10},
    CodeCase{0xEA9F, 10, 10},  // past level 2
    CodeCase{0x88FD, 10, 10},  // FDh is no trail byte: an invalid pair inside the kanji range
    CodeCase{0x813F, 10, 10}   // 3Fh is no trail byte
), [](const ::testing::TestParamInfo<CodeCase>& info) {
    static const char digits[] = "0123456789ABCDEF";
    std::string name = "code_";
    for (int shift = 12; shift >= 0; shift -= 4) name += digits[(info.param.code >> shift) & 15];
    return name;
});

struct WordCase {
    const char* name;
    int mode;
    std::string text;
    std::string keyword;  // tested at its first occurrence in text
    bool dbcs;
    bool passes;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class WordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordTest, AtFirstOccurrence) {
    const WordCase& c = GetParam();
    const std::size_t pos = c.text.find(c.keyword);
    ASSERT_NE(pos, std::string::npos);
    const std::vector<Byte> bytes(c.text.begin(), c.text.end());  // exactly as long as the text
    EXPECT_EQ(word_test(c.mode, {bytes.data(), std::ptrdiff_t(bytes.size())}, std::ptrdiff_t(pos),
                        std::ptrdiff_t(c.keyword.size()), c.dbcs),
              c.passes);
}

// Japanese characters used below: 漢 8ABF, 字 8E9A, 書 8F91, が 82AA, カ 834A, ー 815B, ａ 8281,
// ｂ 8282, １ 8250, full-width space 8140, half-width ｶ B6.
INSTANTIATE_TEST_SUITE_P(Table, WordTest, ::testing::Values(
    WordCase{"blank on both sides", 1, "the cat sat", "cat", false, true},
    WordCase{"apostrophe", 1, "cat's", "cat", false, true},
    WordCase{"brackets", 1, "(cat)", "cat", false, true},
    WordCase{"hyphen", 1, "cat-like", "cat", false, true},
    WordCase{"whole text", 1, "cat", "cat", false, true},
    WordCase{"letter after", 1, "cats", "cat", false, false},
    WordCase{"letter before", 1, "bobcat", "cat", false, false},
    WordCase{"digit after", 1, "cat1", "cat", false, false},
    WordCase{"digit before", 1, "1cat", "cat", false, false},
    WordCase{"start only passes cats", 2, "cats", "cat", false, true},
    WordCase{"start only fails bobcat", 2, "bobcat", "cat", false, false},
    WordCase{"end only passes bobcat", 3, "bobcat", "cat", false, true},
    WordCase{"end only fails cats", 3, "cats", "cat", false, false},
    WordCase{"off", 0, "bobcats", "cat", false, true},
    WordCase{"a keyword beginning with a blank after a blank", 1, "a  ab", " ab", false, false},
    WordCase{"kanji then hiragana", 3, "\x8A\xBF\x8E\x9A\x82\xAA", "\x8A\xBF\x8E\x9A", true, true},
    WordCase{"kanji then kanji", 3, "\x8A\xBF\x8E\x9A\x8F\x91", "\x8A\xBF\x8E\x9A", true, false},
    WordCase{"kanji then hiragana without dbcs", 3, "\x8A\xBF\x8E\x9A\x82\xAA", "\x8A\xBF\x8E\x9A", false, false},
    WordCase{"katakana then the prolonged mark", 3, "\x83\x4A\x81\x5B", "\x83\x4A", true, false},
    WordCase{"katakana then the prolonged mark without dbcs", 3, "\x83\x4A\x81\x5B", "\x83\x4A", false, true},
    WordCase{"full-width letters then a full-width digit", 3, "\x82\x81\x82\x82\x82\x50", "\x82\x81\x82\x82", true, false},
    WordCase{"full-width letters then a full-width space", 3, "\x82\x81\x82\x82\x81\x40", "\x82\x81\x82\x82", true, true},
    WordCase{"half-width katakana then kanji", 2, "\xB6\x8A\xBF\x8E\x9A", "\x8A\xBF\x8E\x9A", true, true},
    WordCase{"kanji in English text", 1, "a \x8A\xBF\x8E\x9A.", "\x8A\xBF\x8E\x9A", false, true}
), case_names::ByName());

TEST(WordTest, PositionsOutsideTheTextAreBlanks) {
    const std::vector<Byte> bytes{'a', 'b', 'c'};
    const Text t{bytes.data(), 3};
    EXPECT_TRUE(word_test(1, t, 0, 3, false));        // the text's edges are boundaries
    EXPECT_TRUE(word_test(3, t, -2, 2, false));       // ends just before 'a'
    EXPECT_TRUE(word_test(2, t, 3, 2, false));        // begins just after 'c'
    EXPECT_FALSE(word_test(1, t, 10, 2, false));      // wholly beyond the end: blanks all round
    EXPECT_FALSE(word_test(1, t, -30000, 3, false));  // wholly before the start
    EXPECT_FALSE(word_test(1, {nullptr, 0}, 0, 3, false));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t passes_wide(const WordStepRule& rule, const Byte* block, std::size_t from,
                                                          std::size_t i, std::uint64_t hits, StepChars chars,
                                                          std::uint64_t& left) {
    return word_step_passes_avx2(rule, block, from, i, hits, chars, left);
}

// The character starts and lead bytes of the step at i, as the count finds them: each line
// (from from, and after each line feed) walked from its start.
StepChars step_chars(const std::vector<Byte>& block, std::size_t from, std::size_t i) {
    StepChars chars;
    std::size_t at = from;
    while (at < i + 64) {
        const std::size_t length = block[at] != '\n' && is_lead_byte(block[at]) ? 2 : 1;
        if (at >= i) chars.starts |= std::uint64_t(1) << (at - i);
        at += length;
    }
    for (std::size_t k = 0; k < 64; ++k)
        if (is_lead_byte(block[i + k])) chars.lead |= std::uint64_t(1) << k;
    return chars;
}

// The -w test of a whole step told 32 bytes at a time gives what the test of each hit gives (and
// tells some that it leaves), on the hits of every character start of the step: blocks of
// letters, digits, punctuation, blanks, CRs, line feeds, bytes of 40h-7Fh that may be second
// halves, and lead bytes, for each side tested, keyword class, length and marker class, lines
// that join with no marker, with steps that begin at from, just after it and far from it.
TEST(WordStepTest, StepTestToldWideIsTheTableOfEachHit) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    struct Rule {
        int mode, first_class, last_class, length;
        const char* marker;
    };
    const Rule rules[] = {{1, 0, 0, 3, "/"}, {2, 0, 0, 1, "/"}, {3, 0, 1, 2, "/"}, {1, 1, 0, 2, "/"},
                          {1, 1, 1, 1, "/"}, {3, 0, 0, 40, "/"}, {1, 0, 0, 3, "a"}, {3, 1, 1, 2, "."},
                          {1, 0, 0, 3, ""},  {2, 1, 0, 2, ""},  {3, 0, 1, 1, ""},  {1, 10, 10, 2, ""}};
    const std::string alphabet = std::string("aZ09.,/-' \t\r\n\n@|~{") + "\x81\x82\x83\x9f\xe0\xb1\xff";
    std::uint32_t seed = 7;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (const Rule& r : rules) {
        RunSetup run;
        run.settings.word_mode = std::int16_t(r.mode);
        run.settings.line_end_marker = r.marker;
        run.keyword_length = r.length;
        run.block_search.first_class = r.first_class;
        run.block_search.last_class = r.last_class;
        const WordStepRule rule = word_step_rule(run);
        ASSERT_TRUE(rule.usable);
        for (int round = 0; round < 3000; ++round) {
            // Mostly plain text now and then a byte of 80h or more, so that both ways are taken.
            const bool high = round % 4 == 0;
            std::vector<Byte> block(256 + 64);
            for (Byte& b : block) b = Byte(alphabet[next() % (high ? alphabet.size() : alphabet.size() - 7)]);
            block.back() = '\n';  // the lines of the hits end in the block, as the count's lines do
            const std::size_t from = next() % 96, i = from + (round % 3 == 0 ? 0 : round % 3 == 1 ? 1 : 2 + next() % 100);
            // Or one byte of 80h or more next to the step, two bytes before it now and then.
            if (round % 4 == 1) block[round % 8 == 1 ? i - std::min<std::size_t>(i, 2) : i + next() % 64] = 0x82;
            const StepChars chars = step_chars(block, from, i);
            const std::uint64_t hits = (std::uint64_t(next()) << 40 ^ std::uint64_t(next()) << 20 ^ next()) & chars.starts;
            std::uint64_t left_wide = 0, left_table = 0;
            const std::uint64_t wide = passes_wide(rule, block.data(), from, i, hits, chars, left_wide);
            const std::uint64_t table = word_step_passes(rule, block.data(), from, i, hits, chars, left_table);
            // What both tell, they tell alike; the wide test leaves only what the other may leave
            // too (hits next to a line end where lines join, or at from).
            const std::uint64_t told = hits & ~left_wide & ~left_table;
            ASSERT_EQ((wide ^ table) & told, 0u) << "mode " << r.mode << " round " << round;
            // Where the marker is of the class of the keyword's end, a hit before a blank or a CR
            // fails when its line's text ends there as the ring holds it (match/block_words.h),
            // the marker standing after it.
            const std::uint64_t passed = wide | table;
            for (std::uint64_t m = hits & ~(left_wide & left_table); m != 0 && rule.marker_as_last; m &= m - 1) {
                const std::size_t p = i + unsigned(__builtin_ctzll(m)), q = p + std::size_t(r.length);
                if (block[q] != ' ' && block[q] != '\r') continue;
                const std::size_t feed = std::size_t(std::find(block.begin() + long(q), block.end(), Byte('\n')) - block.begin());
                ASSERT_LT(feed, block.size());
                // Lines with a lone CR are read by the ring, and no keyword ends in a CR.
                bool regular = block[q - 1] != '\r';
                for (std::size_t c = q; c < feed; ++c) regular = regular && (block[c] != '\r' || block[c + 1] == '\r' || block[c + 1] == '\n');
                if (!regular || p < from + 2 || block[p - 1] >= 0x80 || block[p - 2] >= 0x80) continue;  // single-byte text
                const bool start_passes = !rule.tests_start || (rule.byte_says[block[p - 1]] & word_step_fails_before) == 0;
                const bool marker_after = q >= line_text_end(block.data(), p, feed);
                EXPECT_EQ((passed & m & (0 - m)) != 0, start_passes && !marker_after) << "mode " << r.mode << " round " << round;
            }
        }
    }
}
#endif

}  // namespace
}  // namespace zad
