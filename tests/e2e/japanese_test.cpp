// End to end: Japanese on a UTF-8 (or EUC-JP) system. Keywords typed in the locale's codeset find
// Shift JIS text; on a terminal the concordance is shown converted, its keyword column kept;
// redirected output keeps the Shift JIS bytes.
#include <gtest/gtest.h>


#include <clocale>
#include <cwchar>
#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/support/iconv_text.h"
#include "tests/support/tmux_screen.h"

namespace e2e {
namespace {

std::string sjis(const std::string& utf8) { return iconv_text(utf8, "CP932", "UTF-8"); }

const std::string text_utf8 = "私は先生に会った。\r\n先生は笑った。\r\n";

struct KeywordCase {
    std::string name;
    std::string locale;   // "LANG=..." or "LC_ALL=..."
    std::string keyword;  // bytes as typed
    bool found;
};

class TypedKeyword : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(TypedKeyword, FindsShiftJisText) {
    const KeywordCase& c = GetParam();
    TempDir dir;
    dir.write("j.txt", sjis(text_utf8));
    std::vector<std::string> env = {c.locale};
    if (c.locale.starts_with("LANG=")) env.push_back("LC_ALL=");
    ProgramResult r = run_program({ZAD_BINARY, {"-c21", c.keyword, "j.txt"}, dir.path, env, "", ""});
    if (c.found) {
        EXPECT_EQ(r.out, "J.TXT : 2\r\nTotal : 2\r\n");
        EXPECT_EQ(r.exit_code, 0);
    } else {
        EXPECT_EQ(r.out, "J.TXT : 0\r\nTotal : 0\r\nNo results!\r\n");
        EXPECT_EQ(r.exit_code, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, TypedKeyword, ::testing::Values(
    KeywordCase{"utf8_in_C_UTF8", "LC_ALL=C.UTF-8", "先生", true},
    KeywordCase{"utf8_in_ja_JP_UTF8", "LC_ALL=ja_JP.UTF-8", "先生", true},
    KeywordCase{"utf8_from_LANG", "LANG=ja_JP.UTF-8", "先生", true},
    KeywordCase{"raw_shift_jis_in_UTF8", "LC_ALL=C.UTF-8", sjis("先生"), true},
    KeywordCase{"raw_shift_jis_in_C", "LC_ALL=C", sjis("先生"), true},
    KeywordCase{"utf8_in_C_is_taken_as_utf8", "LC_ALL=C", "先生", true},
    KeywordCase{"euc_jp", "LC_ALL=ja_JP.eucJP", iconv_text("先生", "EUC-JP", "UTF-8"), true},
    KeywordCase{"shift_jis_locale_takes_bytes_as_they_are", "LC_ALL=ja_JP.SJIS", sjis("先生"), true},
    KeywordCase{"not_convertible_stays", "LC_ALL=C.UTF-8", "\xF0\x9F\x98\x80", false}),
    [](const auto& info) { return info.param.name; });

TEST(TypedKeyword, SecondKeywordIsConvertedToo) {
    TempDir dir;
    dir.write("j.txt", sjis(text_utf8));
    ProgramResult r = run_program({ZAD_BINARY, {"-c21", "先生", "-e", "会", "j.txt"}, dir.path, {"LC_ALL=C.UTF-8"}, "", ""});
    EXPECT_EQ(r.out, "J.TXT : 1\r\nTotal : 1\r\n");
}

TEST(TypedKeyword, RedirectedOutputKeepsShiftJisBytes) {
    TempDir dir;
    dir.write("j.txt", sjis(text_utf8));
    ProgramResult r = run_program({ZAD_BINARY, {"-n", "先生", "j.txt"}, dir.path, {"LC_ALL=ja_JP.UTF-8"}, "", ""});
    // Keyword column 38 of 80: 37 bytes before the keyword; marker off for a double-byte keyword.
    const std::string first = sjis("私は");
    const std::string rest = sjis("先生に会った。先生は笑った。");
    EXPECT_EQ(r.out, separator("J.TXT") + blanks(37 - int(first.size())) + first + rest + "\r\n" +
                         blanks(37 - int(first.size() + rest.size()) + int(sjis("先生は笑った。").size())) +
                         sjis("私は先生に会った。") + sjis("先生は笑った。") + "\r\n");
}

// The part of a UTF-8 row from the given display column on, as a terminal counts columns;
// empty when no character starts there.
std::string from_column(const std::string& utf8, int column) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::mbstate_t state{};
    std::size_t at = 0;
    int width = 0;
    while (at < utf8.size() && width < column) {
        wchar_t wc;
        std::size_t n = std::mbrtowc(&wc, utf8.data() + at, utf8.size() - at, &state);
        if (n == 0 || n > utf8.size() - at) return {};
        const int w = wcwidth(wc);
        width += w < 0 ? 1 : w;
        at += n;
    }
    return width == column ? utf8.substr(at) : std::string();
}

void expect_aligned_japanese(const std::string& locale) {
    const std::filesystem::path corpus = std::filesystem::path(ZAD_CORPUS_DIR) / "ja" / "soseki_kokoro.txt";
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    TmuxScreen t(100, 30, "LC_ALL=" + locale + " " + shell_quoted(ZAD_BINARY) + " -f1 先生 " +
                              shell_quoted(corpus.string()) + " | head -n 200 > /dev/null; LC_ALL=" + locale + " " +
                              shell_quoted(ZAD_BINARY) + " -f1 -o-20 先生 " + shell_quoted(corpus.string()));
    ASSERT_TRUE(t.wait_until([&] { return t.finished(); })) << t.screen_dump();
    int lines = 0;
    for (const std::string& row : t.rows()) {
        if (row.find(" | ") != 7) continue;  // a concordance line: "%7ld | "
        // -o-20: the keyword stands at column 10 + 32 - 20 of every line, whatever precedes it.
        EXPECT_TRUE(from_column(row, 22).starts_with("先生")) << row;
        ++lines;
    }
    EXPECT_GE(lines, 20) << t.screen_dump();
}

TEST(JapaneseOnATerminal, ReadableAndAlignedInCUtf8) { expect_aligned_japanese("C.UTF-8"); }
TEST(JapaneseOnATerminal, ReadableAndAlignedInJaJpUtf8) { expect_aligned_japanese("ja_JP.UTF-8"); }

}  // namespace
}  // namespace e2e
