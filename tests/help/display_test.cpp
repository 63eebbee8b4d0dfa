// Shift JIS text converted for a terminal: the characters readable in the terminal's codeset and
// the Shift JIS columns kept.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "help/pages.h"
#include "platform/display.h"
#include "tests/help/help_test_support.h"
#include "tests/support/run_program.h"

namespace {

std::string shown(const std::string& codeset, const std::string& sjis_text) {
    zad::platform::Display display;
    zad::platform::display_open_codeset(display, codeset);
    std::string out = zad::platform::display_text(display, sjis_text);
    zad::platform::display_close(display);
    return out;
}

TEST(Display, ConvertsToUtf8) {
    const struct { std::string sjis; std::string utf8; } cases[] = {
        {"at once\r\n", "at once\r\n"},                         // ASCII and line ends unchanged
        {sjis("82a0 8140 8160"), "あ\u3000\uff5e"},             // あ, full-width blank, wave sign
        {sjis("b7b0 dcb0 c4de"), "ｷｰﾜｰﾄﾞ"},                     // half-width katakana
        {sjis("81aa 8146"), "↑ ："},                            // ambiguous-width arrow padded
        // Bytes that do not convert: one "?" each, a line end after a lead byte kept.
        {sjis("80 a0 fd"), "???"},
        {sjis("8540") + "x", "??x"},
        {sjis("82") + "\r\n", "?\r\n"},
        {"a" + sjis("82"), "a?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown("UTF-8", c.sjis), c.utf8) << visible_bytes(c.sjis);
}

// The keywords marked: the attributes round the marked pieces only, keyword 1 winning where the
// two overlap, marks cut to the text, and each piece converted as the whole text would be.
TEST(Display, MarksTheKeywordPieces) {
    zad::platform::Display display;
    zad::platform::display_open_codeset(display, "UTF-8");
    display.keyword1_on = "<1>";
    display.keyword2_on = "<2>";
    display.attributes_off = "</>";
    const struct { int k1b, k1e, k2b, k2e; std::string sjis, expected; } cases[] = {
        {4, 7, 0, 0, "the cat sat", "the <1>cat</> sat"},
        {4, 7, 12, 15, "the cat saw dog", "the <1>cat</> saw <2>dog</>"},
        {4, 7, 0, 3, "dog cat", "<2>dog</> <1>cat</>"},
        {0, 3, 2, 5, "catsup", "<1>cat</><2>su</>p"},               // keyword 2 from keyword 1's last byte
        {-5, 2, 5, 40, "at the end", "<1>at</> th<2>e end</>"},     // cut to the text at both ends
        {20, 23, 0, 0, "short", "short"},                           // keyword 1 beyond the shown text
        {2, 6, 0, 0, "a " + sjis("90e6 90b6") + " b", "a <1>先生</> b"},  // converted piece by piece
    };
    for (const auto& c : cases) {
        const zad::platform::KeywordMarks marks{c.k1b, c.k1e, c.k2b, c.k2e};
        EXPECT_EQ(zad::platform::display_marked_text(display, c.sjis, marks), c.expected) << visible_bytes(c.sjis);
    }
    // Without attributes the text is display_text's.
    display.attributes_off.clear();
    EXPECT_EQ(zad::platform::display_marked_text(display, "the cat", {4, 7, 0, 0}), "the cat");
    zad::platform::display_close(display);
}

TEST(Display, OtherCodesets) {
    // EUC-JP keeps the columns by itself: no blank after the arrow; half-width katakana with SS2.
    EXPECT_EQ(shown("eucJP", sjis("82a0 81aa b1")), sjis("a4a2 a2ac 8eb1"));
    // Shift JIS itself: nothing converted, not even bytes that are no characters.
    EXPECT_EQ(shown("SJIS", sjis("82a0 80")), sjis("82a0 80"));
    EXPECT_EQ(shown("cp932", sjis("82a0")), sjis("82a0"));
    // A codeset iconv does not know: like ASCII.
    EXPECT_EQ(shown("NO-SUCH-CODESET", "ab" + sjis("82a0 b1")), "ab???");
    EXPECT_EQ(shown("ANSI_X3.4-1968", "ab" + sjis("82a0")), "ab??");
}

TEST(Display, EveryHelpLineKeepsItsColumnsInUtf8) {
    // The terminal's own idea of the width (wcwidth) must equal the Shift JIS byte count.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8") && !std::setlocale(LC_CTYPE, "C.utf8"))
        GTEST_SKIP() << "no UTF-8 locale installed";
    for (int page = 1; page <= 3; ++page)
        for (std::string_view line : zad::help::page_lines(page)) {
            const std::string utf8 = shown("UTF-8", std::string(line));
            std::wstring wide(utf8.size() + 1, L'\0');
            const std::size_t n = std::mbstowcs(wide.data(), utf8.c_str(), wide.size());
            ASSERT_NE(n, std::size_t(-1)) << utf8;
            EXPECT_EQ(wcswidth(wide.c_str(), n), int(line.size())) << utf8;
        }
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace
