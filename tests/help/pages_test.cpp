// The help pages as the viewer receives them: Shift JIS bytes, line counts, CR LF line ends,
// the closing line, and the width of every line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "help/pages.h"
#include "tests/help/help_test_support.h"
#include "tests/support/run_program.h"

using zad::help::page_bytes;
using zad::help::page_lines;

namespace {

const std::string rule(79, '=');

// "KWIC形式出力の検索TOOL ZAD.EXE ver.1.05' FOR DOS/V" and the blank before the credit.
const std::string title = "KWIC" + sjis("8c60 8eae 8f6f 97cd 82cc 8c9f 8df5") +
                          "TOOL ZAD.EXE ver.1.05' FOR DOS/V ";

TEST(HelpPages, LineCountsAndClosingLine) {
    const struct { int page; std::size_t lines; } cases[] = {{1, 29}, {2, 62}, {3, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        const std::string_view bytes = page_bytes(c.page);
        ASSERT_GE(bytes.size(), 3u);
        // Every listed line ends with CR LF and the closing blank has none.
        EXPECT_EQ(bytes.substr(bytes.size() - 3), "\r\n ");
        std::size_t crlf = 0;
        for (std::size_t at = bytes.find("\r\n"); at != std::string_view::npos; at = bytes.find("\r\n", at + 2))
            ++crlf;
        EXPECT_EQ(crlf, c.lines);
        EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1) << "a LF without its CR";
        EXPECT_EQ(page_lines(c.page).size(), c.lines + 1);
        EXPECT_EQ(page_lines(c.page).back(), " ");
    }
    EXPECT_TRUE(page_bytes(0).empty());
    EXPECT_TRUE(page_bytes(4).empty());
}

TEST(HelpPages, EveryLineFitsIn79Columns) {
    // A Shift JIS byte is one column: double-byte characters take two, half-width katakana one.
    for (int page = 1; page <= 3; ++page)
        for (std::string_view line : page_lines(page)) {
            EXPECT_LE(line.size(), 79u) << "page " << page << ": " << visible_bytes(std::string(line));
            EXPECT_EQ(line.find_first_of("\r\n\t"), std::string_view::npos);
        }
}

TEST(HelpPages, KeyLinesHoldTheExactShiftJisBytes) {
    const auto line = [](int page, int number) { return std::string(page_lines(page)[std::size_t(number - 1)]); };
    const struct { int page; int number; std::string expected; } cases[] = {
        {1, 2, rule}, {1, 15, rule}, {1, 26, rule}, {2, 2, rule}, {2, 59, rule}, {3, 2, rule}, {3, 16, rule},
        // 【オプション】
        {1, 3, sjis("8179 8349 8376 8356 8387 8393 817a")},
        // 検索ﾊﾟﾀｰﾝ with half-width katakana, 検索対象ﾌｧｲﾙ
        {1, 17, ">ZAD [option] " + sjis("8c9f 8df5 cadf c0b0dd") + " [-e [" + sjis("8c9f 8df5 cadf c0b0dd") +
                    "]] " + sjis("8c9f 8df5 91ce 8fdb cca7 b2d9") + " [@files[.[lst]]]"},
        {1, 18, ">ZAD [-hv]"},
        // The full-width blank (81 40) and the middle dot open the usage notes.
        {1, 19, sjis("8140 8145 8c9f 8df5 91ce 8fdb 8374 8340 8343 838b 82cd 95a1 9094 82cc 8374 8340 8343 838b"
                     "82f0 8e77 92e8 82b7 82e9 82b1 82c6 82aa 82c5 82ab 82dc 82b7")},
        // 第２ｷｰﾜｰﾄﾞの単語の区切りを認識します
        {2, 3, "  -a<num> : " + sjis("91e6 8251 b7b0 dcb0 c4de 82cc 9250 8cea 82cc 8be6 90d8 82e8 82f0 9446 8eaf"
                                     "82b5 82dc 82b7")},
        // ... <num>=1～7 with the wave sign 81 60
        {2, 39, "  -m<num> : " + sjis("8365 834c 8358 8367 9286 82cc 8bf3 9492 8145 90a7 8ce4 8b4c 8d86 82cc"
                                      "88b5 82a2 82f0 8e77 92e8 82b5 82dc 82b7") + ". <num>=1" + sjis("8160") + "7"},
        {2, 48, "    -t or -t0" + sjis("8140") + ": " + sjis("8374 8340 8343 838b 96bc 82f0 93fc 97cd 82bb 82cc"
                                                          "82dc 82dc 8d73 93aa 82c9 8f6f 97cd 82b5 82dc 82b7")},
        // 　　↑：上方向へ１行逆スクロールします
        {3, 5, sjis("8140 8140 81aa 8146 8fe3 95fb 8cfc 82d6 8250 8d73 8b74 8358 834e 838d 815b 838b 82b5 82dc 82b7")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line(c.page, c.number), c.expected)
            << "page " << c.page << " line " << c.number << "\n" << byte_diff(c.expected, line(c.page, c.number));
    for (int page = 1; page <= 3; ++page) EXPECT_EQ(line(page, 1).substr(0, title.size()), title);
    // Texts quoted inside the lines keep their double quotes.
    EXPECT_NE(line(1, 21).find("\"\"" + sjis("82c5")), std::string::npos);
    EXPECT_NE(line(1, 21).find("\"at once\""), std::string::npos);
    EXPECT_NE(line(3, 4).find("\"less>\""), std::string::npos);
}

}  // namespace
