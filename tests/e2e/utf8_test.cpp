// End to end: UTF-8 files. Each file is read in its own encoding: a UTF-8 text gives the lines
// its Shift JIS twin gives, written in UTF-8 (in the terminal's codeset on a terminal); a byte
// order mark is dropped; characters that CP932 lacks come out as the file holds them and can be
// searched for; Shift JIS files in the same run keep their bytes.
#include <gtest/gtest.h>


#include <clocale>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/e2e_support.h"
#include "tests/support/iconv_text.h"
#include "tests/support/tmux_screen.h"

namespace e2e {
namespace {

std::string sjis(const std::string& utf8) { return iconv_text(utf8, "CP932", "UTF-8"); }
std::string utf8(const std::string& sjis_text) { return iconv_text(sjis_text, "UTF-8", "CP932"); }

const std::vector<std::string> utf8_locale = {"LC_ALL=C.UTF-8"};

ProgramResult zad_in(const TempDir& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = utf8_locale) {
    return run_program({ZAD_BINARY, args, dir.path, env, "", ""});
}

// A text of the project's own writing, with what the rules care about: kanji, kana, half-width
// katakana, full-width letters, ASCII words, a tab, trailing blanks, a keyword cut by a line end,
// and a line of more than 999 bytes in Shift JIS whose characters the chunk limit cuts.
std::string twin_text() {
    std::string long_line;
    for (int i = 0; i < 120; ++i) long_line += "先生と生徒。";
    return "　春の朝、先生は古い本を開いた。  \r\n"
           "「言葉は生きている」と先生は言った。ｶﾀｶﾅも、ＡＢＣも、abc も同じ紙の上にある。\r\n"
           "\t先生\r\n"
           "行の終わりで切れる先\r\n生の話。Abc の話。\r\n" +
           long_line + "\r\n" +
           "最後の行、先生は笑った。";
}

struct TwinCase {
    std::string name;
    std::vector<std::string> args;  // the file t.txt follows
};

class Utf8Twin : public ::testing::TestWithParam<TwinCase> {};

// The UTF-8 file gives the lines of its Shift JIS twin, in UTF-8; counts, tags and separators are
// the same bytes.
TEST_P(Utf8Twin, GivesTheLinesOfItsShiftJisTwin) {
    TempDir sjis_dir, utf8_dir;
    sjis_dir.write("t.txt", sjis(twin_text()));
    utf8_dir.write("t.txt", twin_text());
    std::vector<std::string> args = GetParam().args;
    args.push_back("t.txt");
    const ProgramResult from_sjis = zad_in(sjis_dir, args), from_utf8 = zad_in(utf8_dir, args);
    ASSERT_FALSE(from_sjis.out.empty());
    EXPECT_EQ(from_utf8.exit_code, from_sjis.exit_code);
    const std::string expected = utf8(from_sjis.out);
    EXPECT_TRUE(from_utf8.out == expected) << byte_diff(expected, from_utf8.out);
    EXPECT_EQ(from_utf8.err, from_sjis.err);
}

INSTANTIATE_TEST_SUITE_P(Options, Utf8Twin, ::testing::Values(
    TwinCase{"default", {"先生"}},
    TwinCase{"no_numbers_narrow", {"-n", "-x40", "先生"}},
    TwinCase{"offset_left", {"-o-12", "先生"}},
    TwinCase{"words", {"-w", "先生"}},
    TwinCase{"words_counted", {"-c21", "-w", "先生"}},
    TwinCase{"second_keyword", {"先生", "-e", "言"}},
    TwinCase{"ignore_case", {"-i", "-x50", "abc"}},
    TwinCase{"marker_blank", {"-d0", "-x50", "Abc"}},
    TwinCase{"squeeze_and_strip", {"-m3", "-x50", "先生"}},
    TwinCase{"tags_and_separators", {"-t1", "-f", "生徒"}},
    TwinCase{"half_width_katakana", {"-x30", "ｶﾀｶﾅ"}},
    TwinCase{"counted", {"-c21", "生"}}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8Files, ByteOrderMarkIsNeitherSearchedNorShown) {
    TempDir dir;
    dir.write("t.txt", "\xEF\xBB\xBF" "先生が来た。\r\n");
    // -x30 and a four-byte keyword: seven columns before the keyword, the file's first line.
    EXPECT_EQ(zad_in(dir, {"-x30", "先生", "t.txt"}).out, separator("T.TXT") + numbered(1, blanks(7) + "先生が来た。"));
    dir.write("a.txt", "\xEF\xBB\xBF" "abc\r\n");
    EXPECT_EQ(zad_in(dir, {"-x30", "-c21", "\xEF\xBB\xBF", "a.txt"}).out, "A.TXT : 0\r\nTotal : 0\r\nNo results!\r\n");
}

TEST(Utf8Files, CharactersCp932LacksComeOutExactlyAndAreFound) {
    TempDir dir;
    dir.write("t.txt", "𠮷野家で😀を見た。calèche\r\n𩸽も\u0301\r\n");
    // Each takes two columns in the layout, as a user-defined character would.
    EXPECT_EQ(zad_in(dir, {"-x50", "-f1", "で", "t.txt"}).out, numbered(1, blanks(12) + "𠮷野家で😀を見た。calèche"));
    // The right edge does not split è, which takes two bytes of the layout.
    EXPECT_EQ(zad_in(dir, {"-x40", "-f1", "で", "t.txt"}).out, numbered(1, blanks(7) + "𠮷野家で😀を見た。cal"));
    const struct { std::string keyword; int count; } found[] = {{"𠮷野", 1}, {"😀", 1}, {"è", 1}, {"𩸽", 1}, {"\u0301", 1}, {"𩹉", 0}};
    for (const auto& f : found) {
        const std::string n = std::to_string(f.count);
        EXPECT_EQ(zad_in(dir, {"-c21", f.keyword, "t.txt"}).out,
                  "T.TXT : " + n + "\r\nTotal : " + n + "\r\n" + (f.count ? "" : "No results!\r\n"))
            << f.keyword;
    }
    // The same characters in a Shift JIS run: a keyword of characters CP932 lacks finds nothing.
    dir.write("s.txt", sjis("先生\r\n"));
    EXPECT_EQ(zad_in(dir, {"-c21", "𠮷", "s.txt"}).out, "S.TXT : 0\r\nTotal : 0\r\nNo results!\r\n");
}

TEST(Utf8Files, EachFileOfAMixedRunInItsOwnEncoding) {
    TempDir dir;
    const std::string text = "私は先生に会った。\r\n先生は笑った。\r\n";
    dir.write("a.txt", sjis(text));
    dir.write("b.txt", text);
    dir.write("c.txt", "only ASCII here\r\n");
    const std::vector<std::string> options = {"-t1", "-f1", "-x50", "先生"};
    auto run = [&](std::vector<std::string> names) {
        std::vector<std::string> args = options;
        args.insert(args.end(), names.begin(), names.end());
        return zad_in(dir, args).out;
    };
    const std::string a = run({"a.txt"}), b = run({"b.txt"});
    // Shift JIS lines for the first file, UTF-8 lines for the second: what iconv makes of the first.
    EXPECT_EQ(a, sjis("A.TXT:      1 |           私は先生に会った。先生\r\n"
                      "A.TXT:      2 | 先生に会った。先生は笑った。\r\n"));
    std::string converted = utf8(a);
    for (std::size_t at; (at = converted.find("A.TXT")) != std::string::npos;) converted.replace(at, 5, "B.TXT");
    EXPECT_EQ(b, converted);
    EXPECT_TRUE(run({"a.txt", "b.txt", "c.txt"}) == a + b);
}

// Lines of n bytes each (line feed included) of ASCII, as many as fill at least size bytes.
std::string ascii_lines(std::size_t size) {
    std::string out;
    while (out.size() < size) out += "abcdefghij\n";
    return out;
}

TEST(Utf8Files, DecidedByTheFirstBlockWithAByteAbove7Fh) {
    TempDir dir;
    const std::string filler = ascii_lines(3 << 20);
    const long filler_lines = long(filler.size() / 11);
    // Megabytes of ASCII, then the first multi-byte character: UTF-8, found and shown as such.
    dir.write("late.txt", filler + "x先生\n");
    dir.write("late-sjis.txt", filler + "x" + sjis("先生") + "\n");
    const std::string shown = "efghijx先生";  // seven bytes before the keyword
    EXPECT_EQ(zad_in(dir, {"-x30", "-f1", "先生", "late.txt"}).out, numbered(filler_lines + 1, shown));
    EXPECT_EQ(zad_in(dir, {"-x30", "-f1", "先生", "late-sjis.txt"}).out, numbered(filler_lines + 1, sjis(shown)));
    // Invalid UTF-8 after the deciding block: the geta mark, the text around it kept.
    dir.write("bad.txt", "先生。\n" + ascii_lines(2 << 20) + "x\xFF先生\x80\n");
    const ProgramResult bad = zad_in(dir, {"-x30", "-f1", "先生", "bad.txt"});
    const long bad_lines = long(ascii_lines(2 << 20).size() / 11) + 2;
    EXPECT_EQ(bad.out, numbered(1, blanks(7) + "先生。abcdef") + numbered(bad_lines, "ghijx〓先生〓"));
    // A Shift JIS text whose first high bytes happen to read as UTF-8 is taken for UTF-8: the rule
    // looks at one block. Its other blocks then show geta marks where they are not UTF-8.
    dir.write("kana.txt", "cal\xC3\xA8" "che\n");
    EXPECT_EQ(zad_in(dir, {"-x30", "-f1", "che", "kana.txt"}).out, numbered(1, blanks(3) + "calèche/"));
}

TEST(Utf8Files, JapaneseWordClassesInEveryUtf8Locale) {
    TempDir dir;
    dir.write("t.txt", "先生は来た。先生方も来た。\r\n");
    for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=ja_JP.UTF-8", "LC_ALL=en_US.UTF-8"})
        EXPECT_EQ(zad_in(dir, {"-c21", "-w", "先生", "t.txt"}, {locale}).out, "T.TXT : 1\r\nTotal : 1\r\n") << locale;
    dir.write("s.txt", sjis("先生は来た。先生方も来た。\r\n"));
    EXPECT_EQ(zad_in(dir, {"-c21", "-w", sjis("先生"), "s.txt"}, {"LC_ALL=C"}).out, "S.TXT : 0\r\nTotal : 0\r\nNo results!\r\n");
}

// The corpus in UTF-8 (converted with iconv) gives what iconv makes of the Shift JIS result.
TEST(Utf8Files, CorpusConvertedGivesTheConvertedResult) {
    const std::filesystem::path corpus = std::filesystem::path(ZAD_CORPUS_DIR) / "ja";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    TempDir sjis_dir, utf8_dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".txt") continue;
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sjis_dir.write(name, bytes);
        utf8_dir.write(name, utf8(bytes));
        ++files;
    }
    ASSERT_GT(files, 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-t1", "先生", "*.txt"}, {"-f", "-x100", "した", "*.txt"}, {"-c21", "先生", "*.txt"},
             {"-n", "-x60", "先生", "-e", "私", "*.txt"}, {"-f", "蜘蛛", "*.txt"}, {"-c21", "-w", "蜘蛛", "*.txt"}}) {
        const ProgramResult from_sjis = zad_in(sjis_dir, args), from_utf8 = zad_in(utf8_dir, args);
        ASSERT_GT(from_sjis.out.size(), 100u) << args[0];
        const std::string expected = utf8(from_sjis.out);
        EXPECT_TRUE(from_utf8.out == expected) << args[0] << "\n" << byte_diff(expected, from_utf8.out);
        EXPECT_EQ(from_utf8.exit_code, from_sjis.exit_code);
    }
}

// The part of a UTF-8 row from the given display column on, as a terminal counts columns; empty
// when no character starts there.
std::string from_column(const std::string& row, int column) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::mbstate_t state{};
    std::size_t at = 0;
    int width = 0;
    while (at < row.size() && width < column) {
        wchar_t wc;
        const std::size_t n = std::mbrtowc(&wc, row.data() + at, row.size() - at, &state);
        if (n == 0 || n > row.size() - at) return {};
        const int w = wcwidth(wc);
        width += w < 0 ? 1 : w;
        at += n;
    }
    return width == column ? row.substr(at) : std::string();
}

TEST(Utf8FilesOnATerminal, CharactersCp932LacksShownKeywordColumnKept) {
    if (tmux_program().empty()) GTEST_SKIP() << "no tmux";
    TmuxScreen t;
    t.dir.write("t.txt", "𠮷野家のcalèche、先生の😀。\n半角ｶﾅと先生\nabc先生déf𠮷\n");
    t.start(100, 20, "", "LC_ALL=C.UTF-8 NO_COLOR=1 " + shell_quoted(ZAD_BINARY) + " -f1 先生 t.txt");
    ASSERT_TRUE(t.wait_until([&] { return t.finished(); })) << t.screen_dump();
    std::vector<std::string> lines;
    for (const std::string& row : t.rows())
        if (row.find(" | ") == 7) lines.push_back(row);
    ASSERT_EQ(lines.size(), 3u) << t.screen_dump();
    // The keyword at column 10 + 32 of every line, whatever the characters before it.
    for (const std::string& row : lines) EXPECT_TRUE(from_column(row, 42).starts_with("先生")) << row;
    // Each character as the file holds it; è and é take two columns of the layout, so a blank
    // follows them on the terminal.
    EXPECT_NE(lines[0].find("𠮷野家のcalè che、先生の😀。"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("abc先生dé f𠮷"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace e2e
