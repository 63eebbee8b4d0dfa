// Hits counted in a UTF-8 file's own bytes, before its lines are turned into CP932, give the
// counts that reading and searching every converted line gives; so do the paths that must fall
// back to converting: characters CP932 lacks, codes two characters share, one-way mappings,
// invalid UTF-8 after the deciding block, lines over 999 CP932 bytes (and lines over 999 UTF-8
// bytes that are not), keywords across line ends, NUL, Ctrl-Z and lone CRs. Each case runs zad
// in-process as usual and with RunOptions::read_every_line and compares every byte written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/cp932_unicode.h"
#include "common/unmet_text.h"
#include "platform/encoding.h"
#include "tests/support/case_name.h"
#include "tests/support/in_process.h"
#include "tests/support/run_program.h"

namespace zad {
namespace {

using Result = InProcessResult;

Result run_in_process(const std::vector<std::string>& args, const TempDir& dir, bool every_line) {
    return zad::run_in_process(args, dir, every_line, 1);
}

// Runs args the usual way and reading every line, and expects the same exit code, output and
// messages (shown names the case where they differ); the result of reading every line.
Result expect_same_both_ways(const std::vector<std::string>& args, const TempDir& dir, const std::string& shown) {
    const Result usual = run_in_process(args, dir, false), plain = run_in_process(args, dir, true);
    EXPECT_EQ(usual.code, plain.code) << shown;
    EXPECT_TRUE(usual.out == plain.out) << shown << "\n" << byte_diff(plain.out, usual.out);
    EXPECT_EQ(usual.err, plain.err) << shown;
    return plain;
}

std::string repeated(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A UTF-8 text over several reads with the keyword's forms at every place that matters; `bad`
// adds invalid UTF-8, which a file may hold only after its deciding block.
std::string utf8_text(std::uint32_t seed, bool bad) {
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::vector<std::string> words = {"先生", "先", "生", "した", "春の", "日。", "ｱｲ", "𠮷野", "🙂", "―線", "—線",
                                            "¥100", "abc", "Ａ", " ", "漢字", "かな", "、", "\t"};
    const auto line_of = [&](int n) {
        std::string line;
        for (int i = 0; i < n; ++i) line += words[next() % words.size()];
        return line;
    };
    std::string text;
    while (text.size() < (std::size_t(5) << 19)) {
        std::string line;
        const unsigned kind = next() % 100;
        if (kind < 60) line = line_of(int(next() % 12));
        else if (kind < 64) line = line_of(int(next() % 6)) + "先";  // may join the next line's 生
        else if (kind < 66) line = "生" + line_of(3);
        else if (kind < 68) line = line_of(2) + "先生。" + (kind % 2 ? "  " : "\t");
        else if (kind == 68) line = repeated("漢", 300 + int(next() % 60)) + "先生";  // over 999 UTF-8 bytes, not CP932
        else if (kind == 69) line = repeated("漢", 480 + int(next() % 60)) + "先生";  // about 999 CP932 bytes
        else if (kind == 70) line = std::string(985 + next() % 20, 'x') + "先生";
        else if (kind == 71) line = repeated("ｱ", 500) + "先生ｱｲ";  // half-width: one CP932 byte of three
        else if (kind == 72) line = repeated("𠮷", 240 + int(next() % 30)) + "𠮷野";
        else if (kind == 73) line = "a\rlone CR 先生";
        else if (kind == 74 && next() % 4 == 0) line = "NUL" + std::string(1, '\0') + "先生";
        else if (kind == 75 && bad && text.size() > (std::size_t(3) << 18)) line = "\xff\xfe先生\xe5\x85";
        else if (kind == 76 && bad && text.size() > (std::size_t(3) << 18)) line = std::string(520, '\x80') + "先生";
        else if (kind == 77) line = line_of(4) + "\r\r";
        // A keyword across the 999-byte pieces of a long line, which are searched one by one.
        else if (kind == 78) line = std::string(990 + next() % 15, 'x') + (next() % 2 ? "abc" : "先生");
        else if (kind == 79) line = repeated("漢", 493 + int(next() % 10)) + (next() % 2 ? "abc" : "先生");
        else if (kind == 80 && bad && text.size() > (std::size_t(3) << 18)) line = std::string(495 + next() % 8, '\x80') + "abc";
        // A head of keyword 1 with a tab or a head near the line's end, 30 to 36 bytes of text after it.
        else if (kind == 81) line = line_of(2) + "先" + repeated("漢", 10 + int(next() % 3)) + (next() % 2 ? "\t" : "先");
        else line = line_of(1 + int(next() % 30));
        text += line + (next() % 2 ? "\r\n" : "\n");
    }
    return text + "最後の先";
}

struct Utf8CountCase {
    std::string name;
    std::string keyword;
};

class Utf8BlockCount : public ::testing::TestWithParam<Utf8CountCase> {};

TEST_P(Utf8BlockCount, CountsWhatReadingEveryLineCounts) {
    TempDir work;
    work.write("a.txt", utf8_text(7, false));
    work.write("b.txt", "\xEF\xBB\xBF" + utf8_text(99, true));   // a BOM, invalid UTF-8 later
    work.write("c.txt", "\x90\xe6\x90\xb6\x82\xc6\r\n\x90\xe6\r\n\x90\xb6\r\n");  // Shift JIS
    work.write("d.txt", "先生 before a Ctrl-Z\r\n" + repeated("かな\r\n", 50) + "\x1a先生 after it\r\n");
    const std::string& keyword = GetParam().keyword;
    // The keyword's own bytes before a byte that reading changes in the same line (the count stops
    // at the line's start: the hits before it are the reader's), short lines and long, the byte at
    // each place of a 64-byte step.
    const std::string nul(1, '\0');
    const std::string stops[] = {keyword + " and " + keyword + nul + " after the hits", keyword + keyword + " lone \r CR",
                                 keyword + " " + keyword + " \r\r\r CRs", repeated("漢", 600) + keyword + " " + keyword + nul + "x",
                                 repeated("漢", 600) + keyword + repeated("字", 10) + "\r x", keyword + "\r"};
    std::string e;
    for (const std::string& stop : stops)
        for (int shift : {0, 13, 37, 61}) e += repeated("かな\n", 20) + std::string(std::size_t(shift), 'a') + stop + "\r\n";
    work.write("e.txt", e + keyword + "\n");
    // Line feeds alone (no CR to make a line look unusual): hits in lines of every length, and
    // lines with none between them, so that a line counted from another's start has its hits
    // across the ends of pieces it does not have.
    std::string f;
    for (int n = 0; n < 600; ++n)
        f += (n % 2 ? repeated("な", n * 7 % 400) : repeated("か", n * 11 % 200) + keyword + (n % 6 ? "" : "字" + keyword)) + "\n";
    work.write("f.txt", f);
    // Counts in the file's bytes, counts that test each hit's window (which must not be), printing.
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-c20"}, {"-c21"}, {"-c20", "-w"}, {"-n"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {keyword, work.path + "/a.txt", work.path + "/b.txt", work.path + "/c.txt",
                                 work.path + "/d.txt", work.path + "/e.txt", work.path + "/f.txt"});
        const std::string shown = options[0] + " " + visible_bytes(keyword);
        expect_same_both_ways(args, work, shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Keywords, Utf8BlockCount, ::testing::Values(
    Utf8CountCase{"kanji_pair", "先生"}, Utf8CountCase{"one_kanji", "生"}, Utf8CountCase{"kana", "した"},
    Utf8CountCase{"outside_cp932", "𠮷野"}, Utf8CountCase{"shared_code_owner", "―線"},
    Utf8CountCase{"shared_code_other", "—線"}, Utf8CountCase{"one_way_yen", "¥100"},
    Utf8CountCase{"half_width", "ｱｲ"}, Utf8CountCase{"ascii", "abc"},
    Utf8CountCase{"shift_jis_bytes", "\x90\xe6\x90\xb6"}, Utf8CountCase{"shift_jis_shared", "\x81\x5c\x90\xfc"},
    Utf8CountCase{"emoji", "🙂"}, Utf8CountCase{"one_byte", "c"}, Utf8CountCase{"two_bytes", "bc"}),
    [](const ::testing::TestParamInfo<Utf8CountCase>& info) { return info.param.name; });

// Keywords of one to four UTF-8 bytes are compared whole in the steps that count them, which
// tell the bytes that reading changes from their own masks: a lone CR, a NUL and a Ctrl-Z at each
// place of a 64-byte step (the steps begin again after each line the reader reads), in a line
// with hits before it and after it in a text dense with them, and the CRs that reading keeps (before a line feed, in a
// run of CRs, the last of a run before other text), where the hits after them count. The bytes
// of a file are counted so only while more than the 16 KiB converted at once are left.
TEST(Utf8BlockCount, ShortKeysWithAByteThatReadingChangesAtEachPlaceOfAStep) {
    TempDir work;
    const std::string nul(1, '\0');
    for (const std::string& key : {std::string("K"), std::string("Kw"), std::string("Kwd"), std::string("ｱa"), std::string("あ")}) {
        const std::string line = "先 " + key + " " + key + " x" + key + key + "\r\n";
        std::vector<std::string> args = {"-c20", key};
        for (const std::string& odd : {std::string("\r"), nul, std::string("\x1a"), std::string("\r\n"), std::string("\r\r\n"),
                                       std::string("\r\r\r"), std::string("\r\r")}) {
            std::string text = "先生\r\n";
            for (std::size_t at = 0; at < 64; ++at) {
                const std::size_t start = text.size();
                while (text.size() + line.size() < start + 200) text += line;
                text += key + std::string(start + 256 + at - text.size() - 2 * key.size(), 'y') + key + odd + key + key + "\r\n";
            }
            for (int i = 0; i < 1000; ++i) text += line;
            const std::string name = "t" + std::to_string(args.size()) + ".txt";
            work.write(name, text);
            args.push_back(work.path + "/" + name);
        }
        expect_same_both_ways(args, work, key);
    }
}

// A line that may run on into the next is told at its line feed from its last bytes: a head of
// keyword 1, a tab, a NUL, a blank or a CR at each distance from the line's end (within and just
// beyond the bytes the test looks at), after other heads earlier in the line or none, with the
// next line beginning with the rest of the keyword, ending in a line feed or CR LF.
TEST(Utf8BlockCount, LinesThatMayRunOnToldAtTheirEnd) {
    TempDir work;
    std::string text = repeated("先生と先に行く。\r\n", 700);
    const std::string nul(1, '\0');
    for (const std::string& odd : {std::string("先"), std::string("\t"), std::string(" "), nul, std::string("\r"), std::string("ｱ先")})
        for (int distance = 0; distance < 36; ++distance)
            for (const std::string& before : {std::string("漢字かな漢字かな漢字かな漢字"), std::string("先生は")})
                for (const std::string& end : {std::string("\n"), std::string("\r\n")}) {
                    std::string tail;
                    while (int(tail.size()) < distance) tail += distance - int(tail.size()) >= 3 && distance % 2 ? "ア" : "a";
                    text += before + odd + tail + end + "生きる先生" + end + repeated("漢字とかな、", 6) + end;
                }
    work.write("a.txt", text + repeated("先生と先に行く。\n", 700));
    for (const std::string& key : {std::string("先生"), std::string("先生き")}) {
        const std::vector<std::string> args = {"-c20", key, work.path + "/a.txt"};
        expect_same_both_ways(args, work, key);
    }
}

// Lines far from keyword 1's first character are passed over unconverted; a keyword typed as
// Shift JIS whose first code two characters share (815Ch: U+2014 and U+2015) stands for the one
// the file holds first, so nothing may be passed over for either.
TEST(Utf8PassingOver, ACodeTwoCharactersShareStandsForTheOneMetFirst) {
    TempDir work;
    std::string text = repeated("春の日、かな。\r\n", 300) + "—線 first\r\n" + repeated("漢字かな\r\n", 4000) + "―線 second\r\n";
    work.write("a.txt", text + repeated("かな\r\n", 100));
    for (const std::string& option : std::vector<std::string>{"-n", "-c20"}) {
        const std::vector<std::string> args = {option, "\x81\x5c", work.path + "/a.txt"};
        const Result usual = run_in_process(args, work, false), plain = run_in_process(args, work, true);
        EXPECT_TRUE(usual.out == plain.out) << option << "\n" << byte_diff(plain.out, usual.out);
        EXPECT_NE((usual.out + usual.err).find(option == "-n" ? "first" : "A.TXT : 1"), std::string::npos);
    }
}

// Lines far from every line that may hold keyword 1 are passed over by keyword 1 whole where its
// first character is common: a keyword cut by a lone CR or by a line end, a head of it at a line
// end after blanks or a tab or before a NUL far from the line end (which ends the line's text
// there), a keyword across a 999-byte piece, characters CP932 lacks, a Ctrl-Z, all at many
// distances from each other, give what reading every line gives.
TEST(Utf8PassingOver, ByTheWholeKeywordWhereItsFirstCharacterIsCommon) {
    TempDir work;
    std::uint32_t seed = 5;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::string nul(1, '\0');
    const std::string specials[] = {"so 先生 here", "先\r生 cut by a CR", "ends in 先\r\n生 begins", "生 begins",
                                    "ends in 先  \r\n生 after blanks", "ends in 先\t\n生 after a tab", "𠮷 and 先生 and 🙂", std::string(997, 'x') + "先生",
                                    repeated("漢", 498) + "先生", "先\r\r生 two CRs", "—先生 shared",
                                    "先" + repeated("漢", 11) + "\t", "先" + repeated("漢", 10) + "先", "先" + repeated("漢", 11) + "先",
                                    "ends in 先" + nul + repeated("𠮷漢", 10) + "\r\n生 after a NUL",
                                    "先  " + nul + repeated("漢", 20) + "\n生 after blanks and a NUL"};
    std::string text;
    // Each special line far from the others, then at the distances where the lines kept around
    // a hit end.
    for (int gap : {400, 0, 1, 6, 7, 12, 13, 14, 3000})
        for (const std::string& special : specials) {
            for (int i = 0; i < gap; ++i) text += repeated("先に春の日、", 1 + int(next() % 8)) + (next() % 2 ? "\r\n" : "\n");
            text += special + "\r\n";
        }
    work.write("a.txt", text + "先生 last" + std::string(1, '\x1a') + "先生 after Ctrl-Z\r\n");
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"-n", "-x250", "-o100"}, {"-w"}, {"-t", "-x60", "-o-50"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"先生", work.path + "/a.txt"});
        const Result usual = run_in_process(args, work, false), plain = run_in_process(args, work, true);
        EXPECT_EQ(usual.code, plain.code);
        EXPECT_TRUE(usual.out == plain.out) << (options.empty() ? "" : options[0]) << "\n" << byte_diff(plain.out, usual.out);
        EXPECT_EQ(usual.err, plain.err);
    }
}

// Lines over 999 CP932 bytes are counted in the file's bytes piece by piece, as the reader cuts
// them: 999 CP932 bytes, less the trailing run of blanks and lead-range bytes (先 is 90h E6h, both
// in the lead range; 漢 8Ah BFh and ｱ B1h stop the run), so that a keyword across a piece's end
// counts only when it begins with a double-byte character. Each keyword stands a few bytes either
// side of the first two piece ends, after each kind of character; a character CP932 lacks at a
// piece's end (its code is the file's own) leaves the line to the reader.
TEST(Utf8BlockCount, LongLinesCountedPieceByPiece) {
    TempDir work;
    const std::string fillers[] = {"漢", "先", "a", " ", "\t", "ｱ", "𠮷", "漢 "};
    const std::string keys[] = {"先生", "した", "abc", "ｱｲ"};
    std::string text = "先生 short line\n";
    for (const std::string& filler : fillers)
        for (const std::string& key : keys)
            for (int m = 0; m < 10; ++m)
                text += repeated("漢", 490) + repeated(filler, m) + key + repeated("生", 480) + repeated(filler, 9 - m) + key +
                        repeated("漢", 300) + (m % 2 ? "\r\n" : "\n");
    // Then lines of random characters, over a thousand CP932 bytes each, where the keywords and
    // the runs of blanks and lead-range bytes fall on the piece ends in every way.
    std::uint32_t seed = 3;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::string pieces[] = {"漢", "先", "先", "a", " ", "\t", "ｱ", "生", "b", "c", "先生", "した", "abc", "ｱｲ", "𠮷"};
    for (int i = 0; i < 300; ++i) {
        std::string line;
        for (int n = 700 + int(next() % 900); n > 0; --n) line += pieces[next() % (i % 3 ? 14 : 15)];
        text += line + "\n";
    }
    work.write("a.txt", text + repeated("漢", 1200) + "先生\n");
    for (const std::string& key : keys)
        for (const std::string& option : {std::string("-c20"), std::string("-n")}) {
            const std::vector<std::string> args = {option, key, work.path + "/a.txt"};
            expect_same_both_ways(args, work, option + " " + key);
        }
}

// A hot line keeps only the neighbours its window reaches into: where its own text gives the
// window's left part before its first hit and the right part from its last, the lines around it
// are passed over. Hit lines that give that much by a character or two, or seem to but hold
// blanks, tabs, half-width characters, a NUL or a CR, under moved and widened windows and tests
// that read the window (-w, -e up to a sentence end), by keyword 1 whole and (-i) by its first
// character, give what reading every line gives.
TEST(Utf8PassingOver, KeepsTheNeighboursTheWindowReaches) {
    TempDir work;
    std::uint32_t seed = 11;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::string fillers[] = {"漢", "a", " ", "\t", "ｱ", "a\tb", std::string("x\0y", 3), "a\rb"};
    const std::string neighbours[] = {"隣の行", "x?", "!x", "行x", "\"x.\"", "a, \"b\""};
    std::string text;
    const auto some_lines = [&](int n) {
        for (int i = 0; i < n; ++i) text += repeated(neighbours[next() % 6], 1 + int(next() % 5)) + "\n";
    };
    for (const std::string& filler : fillers)
        for (int left : {0, 30, 32, 33, 34, 35, 36, 40})
            for (int right : {0, 2, 34, 36, 37, 38, 40, 60}) {
                some_lines(8 + int(next() % 20));
                // A second hit, now and then after a NUL (which ends the line's text) or a CR.
                const std::string between[] = {"", "", std::string("\0", 1) + "漢字", "\r"};
                text += repeated(filler, left) + "先生" + (next() % 4 ? "" : between[next() % 4] + "先生") +
                        repeated(filler, right) + (next() % 2 ? "\r\n" : "\n");
            }
    // Lines over 999 CP932 bytes with a NUL before the hit: the text after the NUL is dropped as
    // far as the next piece, so the hit's left part reaches into the lines before.
    for (int gap : {0, 1, 300, 480, 499, 500, 520}) {
        some_lines(8);
        text += "ｱ" + std::string(1, '\0') + repeated("漢", gap) + repeated("𠮷", 500 - gap) + "先生" + repeated("字", 5 + gap % 7) + "\n";
    }
    work.write("a.txt", text);
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"-i"}, {"-n", "-x250", "-o100"}, {"-t", "-x60", "-o-20"}, {"-e10", "x"}, {"-e11", "x"}, {"-c20", "-w"},
             {"-x30"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"先生", work.path + "/a.txt"});
        const std::string shown = options.empty() ? "" : options[0];
        expect_same_both_ways(args, work, shown);
    }
}

// Distinct characters CP932 lacks, in UTF-8: two-byte ones (Latin, Armenian, Hebrew...), then
// four-byte ones (CJK Extension B).
std::vector<std::string> characters_cp932_lacks(int n) {
    const Cp932Tables& tables = platform::cp932_tables();
    std::vector<std::string> out;
    for (char32_t c = 0x100; c < 0x800 && int(out.size()) < n / 2; ++c)
        if (tables.kind[c] == MapKind::none) append_utf8(out.emplace_back(), c);
    for (char32_t c = 0x20000; int(out.size()) < n; ++c) append_utf8(out.emplace_back(), c);
    return out;
}

// A file's user-defined codes go to characters in the order the text first holds them, and past
// 1,880 the geta mark stands in; a code two characters share goes to the one met first. Lines
// passed over unconverted and lines counted in the bytes hold characters too: past the limit, in
// one block and across blocks (where they are read again), before and between hits, the fast
// paths give what reading every line gives, under each option that reads the window or the codes.
TEST(Utf8UserCodes, PassingOverGivesTheCodesReadingEveryLineGives) {
    const std::vector<std::string> lacks = characters_cp932_lacks(2000);
    const std::vector<std::string> extra = {"𪛖", "🧿", "🎃", "🦉", "🪐", "🫖"};  // met only near hits
    const auto run_of = [&](int from, int to) {
        std::string lines;
        for (int i = from; i < to; i += 20) {
            lines += "前置き";
            for (int k = i; k < std::min(to, i + 20); ++k) lines += lacks[std::size_t(k)];
            lines += "の文です。\n";
        }
        return lines;
    };
    const auto filler = [](std::size_t bytes) { return repeated("ここは普通の文です。\r\n", int(bytes / 32) + 8); };
    const auto hit = [](const std::string& inside) { return "先生は" + inside + "と言った。\n"; };
    // The other character of a code two characters share (U+2014 of 815Ch) first, passed over.
    const std::string shared = "前置き—の文です。\n" + filler(300) + "線―と線—の話。\n";
    TempDir work;
    work.write("a.txt", hit(extra[0]) + filler(400) + "前置き—の文です。\n" + run_of(0, 1900) + filler(400) +
                            hit(extra[1] + lacks[5] + lacks[1899] + extra[0] + "〓") + filler(400) + "線―と線—の話。\n" +
                            filler(400) + "生" + extra[2] + "は先生だ。\n" + filler(400));
    work.write("b.txt", hit(extra[0]) + run_of(0, 1000) + filler(600000) + hit(extra[3] + lacks[10]) + shared +
                            run_of(1000, 1950) + filler(700000) + hit(extra[4] + lacks[1949] + lacks[999] + extra[0]) +
                            filler(400) + "生" + extra[5] + "は先生だ。\n" + filler(400));
    // Lines over 999 bytes in CP932, read in pieces that may split a character, whose hits depend
    // on the codes' bytes (reduced from a fuzzing find): their hits are counted from the text,
    // the lines before them in the bytes.
    const auto seq = [&](int from, int to) {
        std::string r;
        for (int i = from; i <= to; ++i) r += lacks[std::size_t(i)];
        return r;
    };
    work.write("c.txt", "\xEF\xBB\xBF\r\n" + seq(0, 387) + "生生生生 " + seq(388, 484) + "\nｱｱ——" + seq(485, 872) + "\n" +
                            seq(873, 1260) + "\r\t\t\t\t" + seq(1261, 1999) + seq(0, 1200) + "\r。生生生" + seq(1201, 1999) +
                            seq(0, 364) + "\n" + seq(1586, 1999) + seq(0, 1999) + seq(0, 1950) + "\xff\xff" +
                            std::string(2, '\0') + "\xff\xff" + seq(1951, 1999) + seq(0, 47) + "ああ\r");
    const std::vector<std::string> keywords = {"先生", "生〓", "𪛖", lacks[0], "\x90\xfc\x81\x5c" /* 線 and 815Ch */,
                                               "\x90\xe6\x90\xb6\x82\xcd\xf0\x41" /* 先生は and the file's second user code */};
    for (const std::string& keyword : keywords)
        for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
                 {}, {"-c20"}, {"-w"}, {"-e"}, {"-i"}, {"-n", "-x120"}}) {
            std::vector<std::string> args = options;
            args.insert(options == std::vector<std::string>{"-e"} ? args.begin() : args.end(), keyword);
            if (options == std::vector<std::string>{"-e"}) args.push_back("〓");  // keyword 2
            args.insert(args.end(), {work.path + "/a.txt", work.path + "/b.txt", work.path + "/c.txt"});
            const std::string shown = (options.empty() ? "" : options[0]) + " " + visible_bytes(keyword);
            const Result plain = expect_same_both_ways(args, work, shown);
            if (keyword == keywords[0] && options.empty()) {  // the text reaches the limit
                EXPECT_NE(plain.out.find("〓" + lacks[5] + "〓" + extra[0]), std::string::npos);
            }
        }
}

// Meeting text passed over gives the area exactly the codes converting it gives: in the same
// order, the same owners of shared codes, nothing for invalid pieces, overlong forms and
// surrogates, and a cut sequence left for the next piece.
TEST(Utf8UserCodes, MeetingTextGivesTheCodesConvertingGives) {
    const Cp932Tables& tables = platform::cp932_tables();
    std::string many;
    for (const std::string& c : characters_cp932_lacks(1900)) many += c + "a";
    const std::string texts[] = {"—――—", "先𠮷é\xe0\x80\x80\xed\xa0\x80é𠮷\xff¥~ｱ", "\xf0\x9f\x99", "a\xe3\x81", many,
                                 "ö" + many + "ü"};
    for (const std::string& t : texts) {
        const auto* p = reinterpret_cast<const unsigned char*>(t.data());
        UserArea converted, met;
        std::vector<unsigned char> out(2 * t.size() + 8);
        std::size_t consumed = 0;
        utf8_to_cp932(tables, converted, p, t.size(), false, out.data(), consumed);
        EXPECT_EQ(meet_utf8_text(tables, met, p, t.size()), consumed) << visible_bytes(t.substr(0, 40));
        EXPECT_EQ(met.chars, converted.chars) << visible_bytes(t.substr(0, 40));
        EXPECT_EQ(met.owners, converted.owners) << visible_bytes(t.substr(0, 40));
    }
}

// The UTF-8 form of a keyword exists only where every code of it stands for one character.
TEST(KeywordInUtf8, OnlyWhereEachCodeStandsForOneCharacter) {
    const Cp932Tables& tables = platform::cp932_tables();
    UserArea seed;
    std::string sensei = "先生", yoshi = "𠮷", dash = "―";
    ASSERT_TRUE(platform::keyword_to_shift_jis(sensei, "UTF-8", &seed));
    ASSERT_TRUE(platform::keyword_to_shift_jis(yoshi, "UTF-8", &seed));
    ASSERT_TRUE(platform::keyword_to_shift_jis(dash, "UTF-8", &seed));
    struct Case {
        std::string keyword;
        bool found;
        std::string utf8;
    };
    const Case cases[] = {
        {sensei, true, "先生"}, {yoshi + "a", true, "𠮷a"}, {dash, true, "―"}, {"\x81\xac", false, ""},  // geta
        {"\\", true, "\\"},    {"~", true, "~"},           {"\xf0\x45", false, ""},  // a user code not given
        {"\x90", false, ""},    {"\xb1", true, "ｱ"},        {"", true, ""},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(keyword_in_utf8(tables, seed, c.keyword, out), c.found) << visible_bytes(c.keyword);
        EXPECT_EQ(out, c.found ? c.utf8 : "unchanged") << visible_bytes(c.keyword);
    }
    std::string out;
    // The other character of a shared code, typed as Shift JIS with no seed: the file decides.
    EXPECT_FALSE(keyword_in_utf8(tables, UserArea{}, "\x81\x5c", out));
}

// The vector check of UTF-8 agrees with the step-by-step rules at every place around its steps.
TEST(FirstInvalidUtf8, AgreesWithTheStepRules) {
    const std::vector<std::string> bad = {"\x80", "\xc0\x80", "\xc2", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                          "\xf5\x80\x80\x80", "\xe3\x81", "\xf0\x9f\x99", "\xff", "\xe3\x81\x82\x82"};
    const std::string good = "aあ𠮷é\r\n";
    for (const std::string& b : bad)
        for (std::size_t at = 0; at < 100; at += 1) {
            std::string text;
            while (text.size() < at) text += good;
            text.resize(at);  // may cut a character: then that is the first invalid step
            text += b + good + good + good + good + good + good + good;
            const auto* p = reinterpret_cast<const unsigned char*>(text.data());
            std::size_t expected = 0;
            while (expected < text.size() && utf8_step(p + expected, text.size() - expected).status == Utf8Step::ok)
                expected += std::size_t(utf8_step(p + expected, text.size() - expected).length);
            ASSERT_EQ(first_invalid_utf8(p, text.size()), expected) << visible_bytes(b) << " at " << at;
        }
    std::string valid;
    for (int i = 0; i < 40; ++i) valid += good;
    EXPECT_EQ(first_invalid_utf8(reinterpret_cast<const unsigned char*>(valid.data()), valid.size()), valid.size());
}

// The CP932 size of UTF-8 text, and its bound, as converting gives it.
TEST(Cp932SizeOfUtf8, WhatConvertingGives) {
    const Cp932Tables& tables = platform::cp932_tables();
    const std::string texts[] = {"abc", "先生", "ｱｲｳ", "𠮷🙂", "¥‾", "\xff\x80" "a\xe3\x81", "aあ𠮷é\r\n", repeated("ｱ漢a", 400)};
    for (const std::string& t : texts) {
        UserArea area;
        std::vector<unsigned char> out(2 * t.size() + 8);
        std::size_t consumed = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(t.data());
        const std::size_t size = utf8_to_cp932(tables, area, p, t.size(), true, out.data(), consumed);
        EXPECT_EQ(cp932_size_of_utf8(tables, p, t.size()), size) << t;
        if (first_invalid_utf8(p, t.size()) < t.size()) continue;
        // The size, or a value on the same side of the limit.
        for (const std::size_t limit : {std::size_t(0), size - 1, size, size + 1, std::size_t(999)})
            EXPECT_EQ(cp932_size_of_valid_utf8(tables, p, t.size(), limit) > limit, size > limit) << t << " " << limit;
    }
}

// The longest run of whole characters within a limit of CP932 bytes is the one that adding the
// characters' sizes one by one gives: with half-width katakana (one byte) among full-width forms
// and other characters whose UTF-8 begins with the same byte (EF BC 81, EF BD 9E, EF BF A5), at
// every place of the 32-byte steps.
TEST(Cp932SizeOfUtf8, PrefixWithinALimitIsTheOneCharacterByCharacterGives) {
    const Cp932Tables& tables = platform::cp932_tables();
    const std::string pieces[] = {"ｱ", "ﾟ", "｡", "ｿ", "ﾀ", "！", "～", "￥", "漢", "a", "é", "𠮷", " "};
    std::uint32_t seed = 17;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::size_t> ends;  // each character's end
        std::string text;
        for (int k = 0; k < 150; ++k) {
            text += pieces[next() % (round % 2 ? 13 : 6)];
            ends.push_back(text.size());
        }
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t limit = next() % 400;
        std::size_t expected_end = 0, expected_size = 0;
        for (const std::size_t end : ends) {
            const std::size_t one = cp932_size_of_utf8(tables, p + expected_end, end - expected_end);
            if (expected_size + one > limit) break;
            expected_size += one;
            expected_end = end;
        }
        std::size_t size = 0;
        EXPECT_EQ(utf8_prefix_within(tables, p, text.size(), limit, size), expected_end) << round;
        EXPECT_EQ(size, expected_size) << round;
    }
}

}  // namespace
}  // namespace zad
