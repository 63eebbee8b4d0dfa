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
