// Every faster path gives the bytes of the plain way. zad runs in-process on each text and set of
// options twice: as usual, and with RunOptions::read_every_line (lines read a byte at a time, every
// line searched, every hit's window composed, each concordance line composed as a string); both
// must write the same bytes on both streams and end with the same code. The texts hold every byte
// that reading changes (NUL, Ctrl-Z, lone CRs, runs of CRs, tabs, trailing blanks), lines longer
// than a chunk, and keywords cut by CRs, upper-cased, at line ends and across 999-byte pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "match/second_step.h"
#include "tests/support/in_process.h"
#include "tests/support/run_program.h"

namespace zad {
namespace {

using Result = InProcessResult;

// Runs the arguments both ways and expects the same result; returns it. A count with -e or -w
// runs the fast way twice: its steps 64 bytes a compare or a look-up where the processor can, and
// 32 (RunOptions::narrow_steps).
Result expect_same_both_ways(const std::vector<std::string>& args, const TempDir& dir, int dbcs_active = 0) {
    const Result fast = run_in_process(args, dir, false, dbcs_active);
    const Result plain = run_in_process(args, dir, true, dbcs_active);
    std::string shown;
    for (const std::string& a : args) shown += visible_bytes(a) + " ";
    EXPECT_EQ(fast.code, plain.code) << shown;
    EXPECT_TRUE(fast.out == plain.out) << shown << "\n" << byte_diff(plain.out, fast.out);
    EXPECT_TRUE(fast.err == plain.err) << shown << "\n" << byte_diff(plain.err, fast.err);
    const auto starts = [&](const char* head) {
        return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.rfind(head, 0) == 0; });
    };
    if (starts("-c") && (starts("-e") || starts("-w"))) {
        const Result narrow = run_in_process(args, dir, false, dbcs_active, true);
        EXPECT_EQ(narrow.code, plain.code) << shown << "(narrow steps)";
        EXPECT_TRUE(narrow.out == plain.out) << shown << "(narrow steps)\n" << byte_diff(plain.out, narrow.out);
        EXPECT_TRUE(narrow.err == plain.err) << shown << "(narrow steps)\n" << byte_diff(plain.err, narrow.err);
    }
    return fast;
}

// A text of lines made of the given words and of pieces that reading changes or that put the
// keyword where a fast path must take care; about `size` bytes.
std::string irregular_text(const std::string& keyword, const std::vector<std::string>& words, std::size_t size,
                           std::uint32_t seed) {
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::string half1 = keyword.substr(0, keyword.size() / 2), half2 = keyword.substr(keyword.size() / 2);
    const std::string crs[] = {"\r", "\r\r", "\r\r\r", "\r\r\r\r"};
    std::string mixed_case = keyword;
    for (char& c : mixed_case)
        if (c >= 'a' && c <= 'z' && next() % 2) c = char(c - 0x20);
    const std::string ends[] = {"\n", "\r\n", "\r\r\n", "\r\r\r\n", "  \r\n", "\t\n", " \t \n"};
    std::string text;
    while (text.size() < size) {
        std::string line;
        const unsigned kind = next() % 64;
        const int count = kind == 0 ? 300 : int(next() % 14);  // now and then longer than a chunk
        for (int i = 0; i < count; ++i) {
            const unsigned piece = next() % 40;
            if (piece < 3) line += keyword;
            else if (piece == 3) line += mixed_case;
            else if (piece == 4) line += half1 + crs[next() % 4] + half2;  // dropped and kept CRs
            else if (piece == 5) line += crs[next() % 4];
            else if (piece == 6) line += "\t";
            else if (piece == 7 && next() % 8 == 0) line += std::string(1, '\0');
            else line += words[next() % words.size()];
            if (next() % 3 == 0) line += " ";
        }
        if (kind == 1) line += half1;                          // a keyword across the line end ...
        if (kind == 2) line = half2 + line;                    // ... and its second half
        if (kind == 3) line += half1 + "    ";
        if (kind == 4) line = std::string(998 - line.size() % 999, 'x') + keyword + line;  // across a piece
        if (kind == 5) line = std::string(997 - line.size() % 997, 'y') + "\x90" + line;    // a lead byte cut
        if (kind == 6) line += std::string(1500 + next() % 1500, '\r') + keyword;  // more CRs than a chunk takes
        if (kind == 7) line = std::string(990 + next() % 8, 'z') + std::string(3 + next() % 20, '\r') + keyword + line;
        if (kind == 8)  // lines that end in a lone CR, for longer than a chunk
            for (int i = 0; i < 400; ++i) line += words[next() % words.size()] + (next() % 5 ? "\r" : "\rx\r");
        text += line + ends[next() % 7];
    }
    return text;
}

const std::vector<std::string> english = {"the", "other", "them", "at", "once", "Kw", "wd", "d", "a-b", "x.y"};
const std::vector<std::string> japanese = {"\x90\xe6", "\x90\xb6", "\x82\xcd", "\x83\x41", "\x81\x41", "\xb1",
                                           "\x90\xe6\x82\xcd", "\x8a\xbf\x8e\x9a", "ab", "\x81\x81", "\x83\x61", "a"};

// The option sets every text is run with: each mode, -i, -n, -t, -l and -m, -w, -e, counts.
const std::vector<std::vector<std::string>> option_sets = {
    {},          {"-i"},           {"-n"},           {"-t"},          {"-c20"},         {"-i", "-c20"},
    {"-c1"},     {"-w"},           {"-w", "-c20"},   {"-w2", "-c20"}, {"-i", "-w", "-n"}, {"-w3", "-x60", "-o-25"},
    {"-l3", "-m7"}, {"-m2", "-c20"}, {"-d1", "-t"},  {"-x250", "-o100"}, {"-x60", "-o-50", "-c20"}, {"-f", "-n"},
};

struct KeywordCase {
    std::string keyword, second;
    const std::vector<std::string>* words;
};

TEST(FastPaths, GiveThePlainBytesOnIrregularText) {
    TempDir work;
    const KeywordCase cases[] = {
        {"Kwd", "the", &english},            // plain ASCII, mixed case in the text
        {"at once", "them", &english},       // a blank: may run across a line end
        {"\x90\xe6\x90\xb6", "\x82\xcd", &japanese},  // a double-byte start: lines join
        {"\x82\xcd", "\x90\xe6", &japanese},          // one double-byte character
        {"\x81\x81", "ab", &japanese},                // one whose two bytes are alike
        {"A", "\x90\xe6", &japanese},                 // the second byte of 83h 41h
        {"\x83\x61", "A", &japanese},                 // under -i its second byte a stays a
    };
    for (const KeywordCase& c : cases) {
        const std::string text = irregular_text(c.keyword, *c.words, 60000, 7);
        work.write("t.txt", text);
        work.write("z.txt", text.substr(0, 20000) + "\x1a" + text.substr(20000, 5000));
        for (std::vector<std::string> args : option_sets) {
            for (const bool second : {false, true}) {
                std::vector<std::string> with = args;
                with.push_back(c.keyword);
                if (second) with.insert(with.end(), {"-e", c.second});
                with.insert(with.end(), {work.path + "/t.txt", work.path + "/z.txt"});
                expect_same_both_ways(with, work, 0);
                // The word classes of Japanese text depend on the codeset.
                if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("-w", 0) == 0; }))
                    expect_same_both_ways(with, work, 1);
            }
        }
    }
}

// Over several 1 MiB blocks, with fewer option sets: the block ends fall inside lines, CR runs and
// double-byte characters.
TEST(FastPaths, GiveThePlainBytesAcrossBlocks) {
    TempDir work;
    const std::string english_text = irregular_text("Kwd", english, std::size_t(5) << 19, 11);
    const std::string japanese_text = irregular_text("\x90\xe6\x90\xb6", japanese, std::size_t(5) << 19, 13);
    work.write("en.txt", english_text);
    work.write("ja.txt", japanese_text);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-c20"}, {"-i", "-c20"}, {"-w", "-c20"}, {"-n", "-i"}}) {
        for (const auto& [keyword, file] : {std::pair<std::string, std::string>{"Kwd", "en.txt"},
                                            {"\x90\xe6\x90\xb6", "ja.txt"}, {"\x82\xcd", "ja.txt"}}) {
            std::vector<std::string> with = args;
            with.insert(with.end(), {keyword, work.path + "/" + file});
            expect_same_both_ways(with, work);
        }
    }
}

// A run of CRs that goes on across the end of a 1 MiB block and beyond what one chunk takes, at
// each parity, then the keyword, which the 999-byte pieces cut or not by how many CRs were kept.
TEST(FastPaths, GiveThePlainBytesForCrRunsAcrossABlockEnd) {
    TempDir work;
    std::string lines;
    while (lines.size() < (std::size_t(1) << 20)) lines += "a Kwd line\r\n";
    for (const std::size_t before_end : {1u, 2u, 999u, 1998u}) {
        for (std::size_t run = 3990; run < 4000; ++run) {
            std::string text = lines.substr(0, (std::size_t(1) << 20) - before_end - 3) + "q\r\n";
            text += std::string(run, '\r') + "Kwd end\r\nKwd\r\n";
            work.write("cr.txt", text);
            for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-c20"}}) {
                std::vector<std::string> with = args;
                with.insert(with.end(), {"Kwd", work.path + "/cr.txt"});
                expect_same_both_ways(with, work);
            }
        }
    }
}

// Text whose CRs stand alone between other bytes (dropped as the text is read, which may join
// the bytes around them into the keyword): the rest of the block is read with them dropped. The
// lone CRs stand before, inside and after the keyword, in lines of every length (one line over
// several 1 MiB blocks too), at the block ends, at a 999-byte piece's end and beside runs of CRs.
TEST(FastPaths, GiveThePlainBytesForLoneCrs) {
    TempDir work;
    const std::string sensei = "\x90\xe6\x90\xb6";
    std::uint32_t seed = 5;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Pieces of lone-CR text; with line_ends, now and then a line end of one kind or another.
    const auto lone_cr_text = [&](const std::string& keyword, std::size_t size, bool line_ends) {
        const std::string k1 = keyword.substr(0, 1), k2 = keyword.substr(1, 1), rest = keyword.substr(2);
        std::string many_crs;  // moves what follows far from where the file holds it
        for (int i = 0; i < 300; ++i) many_crs += "x\r";
        const std::string pieces[] = {"x\r", "ab\r", keyword, "\r" + keyword + "\r", k1 + "\r" + k2 + rest,
                                      k1 + k2 + "\r" + rest, k1 + "\r" + k2 + "\r" + rest + "\r", "\r\r",
                                      "\r\r\r", "\x90\r", " \r", "\t\r", many_crs, std::string("z\0z", 3)};
        const std::string ends[] = {"\n", "\r\n", "\r\r\n", "\r"};
        std::string text;
        while (text.size() < size) {
            text += pieces[next() % 14];
            if (line_ends && next() % 16 == 0) text += ends[next() % 4];
        }
        return text;
    };
    for (const std::string& keyword : {std::string("Kwd"), sensei}) {
        std::vector<std::string> texts = {lone_cr_text(keyword, std::size_t(5) << 19, false),
                                          lone_cr_text(keyword, std::size_t(5) << 19, true)};
        // A lone CR, the keyword with one inside, at each place around a block end and a piece end.
        std::string lines;
        while (lines.size() < (std::size_t(1) << 20)) lines += "a plain line\r\n";
        for (const int shift : {-4, -3, -2, -1, 0, 1}) {
            const std::string cut = keyword.substr(0, 1) + "\r" + keyword.substr(1);
            std::string text = lines.substr(0, std::size_t((1 << 20) + shift - 20)) + "\n";
            text += std::string(19 - cut.size(), 'y') + cut + "x\ry\r" + keyword + "\r\n";
            text += std::string(996 + std::size_t(shift), 'z') + "\rz\r" + cut + "\r\r" + cut + "\n";
            texts.push_back(text);
        }
        // Lone CRs that move the keyword of their line back by more than the line's length.
        std::string far_back = "so\r";
        for (int i = 0; i < 300; ++i) far_back += "x\r";
        texts.push_back(lines.substr(0, 5000) + far_back + keyword + "\n" + lines.substr(0, 5000) + keyword + "\n");
        // The same in a UTF-8 file (a character of it in the first line), which is read as Shift JIS.
        texts.push_back("caf\xc3\xa9\n" + lone_cr_text("Kwd", std::size_t(3) << 19, true));
        for (std::size_t t = 0; t < texts.size(); ++t) {
            work.write("cr.txt", texts[t]);
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{}, {"-c20"}, {"-i", "-c20"}, {"-w"}, {"-x60", "-o-50", "-n"}}) {
                std::vector<std::string> with = args;
                with.insert(with.end(), {t + 1 == texts.size() ? "Kwd" : keyword, work.path + "/cr.txt"});
                expect_same_both_ways(with, work);
            }
        }
    }
}

// Text that is mostly plain, where concordance lines are composed straight from the block, with
// now and then what sends a line back to the ring: short and empty lines (windows over five
// lines), trailing blanks and tabs, CR LF and CR CR LF, a NUL, a lone CR, a line longer than a
// chunk, double-byte characters at the window's edges; the keyword often, next to itself and at
// line starts and ends.
// With a rarity above 1 the keyword stands only about once in that many of its usual places.
std::string mostly_plain_text(const std::string& keyword, std::size_t size, std::uint32_t seed, unsigned rarity = 1) {
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::string words[] = {"the", "Kwd", "kwd", "of", "a", "an", "other", "\x90\xe6", "\x82\xcd", "\x83\x41", "\xb1",
                                 "\x81\x40", "dd", "x.y"};
    const std::string ends[] = {"\n", "\n", "\n", "\r\n", "\r\n", "  \n", " \r\n", "\t\n", "\t \n"};
    std::string text;
    while (text.size() < size) {
        std::string line;
        const unsigned kind = next() % 200;
        const int count = kind < 20 ? int(next() % 3) : int(next() % 18);
        for (int i = 0; i < count; ++i) {
            const unsigned piece = next() % 12;
            line += piece < 2 && next() % rarity == 0 ? keyword : words[next() % std::size(words)];
            if (next() % 4) line += next() % 40 ? " " : "\t";
        }
        if (kind == 20) line += std::string(1, '\0') + keyword;
        if (kind == 21) line += "\r" + keyword;
        if (kind == 22) line += "\r\r" + keyword;
        if (kind == 23) line = std::string(1000 + next() % 600, 'q') + keyword + line;
        if (kind == 24) line += std::string(next() % 30, ' ');
        if (kind == 25) line = std::string(30 + next() % 50, '\x82') + keyword + line;  // lead bytes before it
        if (kind == 26) line += keyword + std::string(1, '\x82');
        text += line + ends[next() % std::size(ends)];
    }
    return text;
}

TEST(FastPaths, GiveThePlainBytesWhenPrintingFromTheBlock) {
    TempDir work;
    for (const std::string keyword : {"Kwd", "d", "dd"}) {
        const std::string text = mostly_plain_text(keyword, 150000, 5);
        work.write("t.txt", text);
        work.write("z.txt", text.substr(0, 30000) + "\x1a" + text.substr(30000, 3000));
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-i"}, {"-n"}, {"-t"}, {"-t1", "-n"},
                                                      {"-x30"}, {"-x256"}, {"-o-20"}, {"-o20"}, {"-x40", "-o-12"},
                                                      {"-d1"}, {"-d2", "-i"}, {"-f1"}, {"-c1", "-n"}}) {
            std::vector<std::string> with = args;
            with.insert(with.end(), {keyword, work.path + "/t.txt", work.path + "/z.txt"});
            expect_same_both_ways(with, work);
        }
    }
    // Line numbers that grow from seven digits to eight among the hits.
    std::string numbered(9999990, '\n');
    for (int i = 0; i < 20; ++i) numbered += "kw line " + std::to_string(i) + " kw\r\n";
    work.write("t.txt", numbered);
    expect_same_both_ways({"kw", work.path + "/t.txt"}, work);
    // A keyword that stands far apart (the lines around each hit are laid out anew), in lines
    // numbered past each power of ten.
    work.write("t.txt", mostly_plain_text("zq", 400000, 7, 150));
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-d1", "-x30"}, {"-t", "-o-10"}}) {
        std::vector<std::string> with = args;
        with.insert(with.end(), {"zq", work.path + "/t.txt"});
        expect_same_both_ways(with, work);
    }
    // A keyword the block does not print (a blank), and keywords with a double-byte start, which it
    // prints up to the first line they may run on from, in the same text.
    for (const std::string keyword : {"Kwd of", "\x90\xe6", "\x82\xcd"}) {
        work.write("t.txt", mostly_plain_text(keyword, 60000, 3));
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-i", "-t"}, {"-x33", "-o-9"}}) {
            std::vector<std::string> with = args;
            with.insert(with.end(), {keyword, work.path + "/t.txt"});
            expect_same_both_ways(with, work);
        }
    }
    // Lines of up to a chunk and over it with hits near their ends (the span must reach further
    // than its first look for their windows), and, for a keyword with a double-byte start, lines
    // it runs on from and a NUL, a lone CR and a CR CR after the lines that end each run of hits
    // (the next byte that reading changes, looked for once, must still be found after them).
    for (const std::string keyword : {"Kwd", "\x90\xe6", "\x90\xe6\x90\xb6"}) {
        std::uint32_t seed = 11;
        const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        const std::string head = keyword.substr(0, 2), rest = keyword.substr(2);
        std::string text;
        while (text.size() < 400000) {
            const unsigned kind = next() % 16;
            std::string line(kind < 2 ? 900 + next() % 200 : next() % 120, 'a');
            for (std::size_t i = 0; i < line.size(); i += 1 + next() % 9) line[i] = ' ';
            if (kind % 3 == 0) line += keyword;
            if (kind == 7) line += head;  // runs on into the next line
            if (kind == 8) line = rest + line;
            if (kind == 9 && next() % 8 == 0) line += std::string(1, "\0\r"[next() % 2]) + "b";
            if (kind == 10 && next() % 8 == 0) line += "\r\rb";
            text += line + (next() % 2 ? "\r\n" : "\n");
        }
        work.write("t.txt", text);
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-x250", "-o100"}, {"-i", "-n"}}) {
            std::vector<std::string> with = args;
            with.insert(with.end(), {keyword, work.path + "/t.txt"});
            expect_same_both_ways(with, work);
        }
    }
    // A run of hits, then lines with none, then a line the keyword runs on from, past where the
    // span was asked to reach for the hits but inside what it was looked at for them: the hits stop
    // there as well.
    {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "abc \x90\xe6\x90\xb6 def\r\n";
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < 100 + 40 * k; ++i) text += "xxxxxxxxxxxxxxxxxxxx\r\n";
            text += "yy\x90\xe6\r\n\x90\xb6zz\r\n";
            for (int i = 0; i < 10; ++i) text += "a \x90\xe6\x90\xb6\r\n";
        }
        work.write("t.txt", text);
        expect_same_both_ways({"\x90\xe6\x90\xb6", work.path + "/t.txt"}, work);
    }
    // Over several blocks: the block ends fall inside windows.
    work.write("big.txt", mostly_plain_text("Kwd", std::size_t(7) << 19, 9));
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-i", "-t"}}) {
        std::vector<std::string> with = args;
        with.insert(with.end(), {"kwd", work.path + "/big.txt"});
        expect_same_both_ways(with, work);
    }
}

// Counting in the block, where a keyword is common: Shift JIS lines of every length (many over a
// chunk, the keyword at and across 999-byte piece ends), runs of characters whose second byte is
// in the lead range before the keyword (the character boundary is told by the parity of the run),
// lines ending in lead bytes, pieces that are lead bytes and blanks only (the next piece may then
// begin inside a character), CRs inside long lines, and NULs, Ctrl-Z and lone CRs at every place
// of the 64-byte steps; over several 1 MiB blocks. Plain text (no NUL, Ctrl-Z or CR but in CR LF)
// is counted in long stretches, where a common keyword's steps take no branch on the matches.
// Edges: bytes at the ends of the lead ranges and just outside them (80h, 9Fh, A0h, DFh, E0h, FCh,
// FDh-FFh) beside the keyword, and now and then a lone CR after a lead byte before the keyword
// (read, the lead byte takes the keyword's first byte; in the block the CR stands between them);
// with ascii, mostly bytes below 80h, so that whole steps of them follow a lead byte.
TEST(FastPaths, GiveThePlainBytesWhenCountingInTheBlock) {
    TempDir work;
    std::uint32_t seed = 9;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::string ha = "\x82\xcd", sensei = "\x90\xe6\x90\xb6", a = "\x88\x9f", small_a = "\x82\x9f";
    // rare: the keyword in one piece of 300 or so, so that most 64-byte steps hold none of it.
    const auto text_for = [&](const std::string& keyword, std::size_t size, bool rare, bool plain, int edges) {
        const std::string common = rare ? "\x82\xa0" : keyword;
        const std::string pieces[] = {common, common, a, a + a + a, small_a + common, a + common, "\x82",
                                      "\x81\x81\x81", "Kwd", "kwd ", "ab", "   ", "\t", "\x83\x41", "\xb1", "\x82\xa0"};
        const std::string edge_pieces[] = {"\x80", "\x9f", "\xa0", "\xdf", "\xe0", "\xfc", "\xfd", "\xfe", "\xff", "\x9f\xfc"};
        const std::string ascii_pieces[] = {keyword, "Kwd", "ab", " ", "x", "kwd "};
        const auto piece = [&]() -> std::string {
            if (edges != 0 && next() % 1500 == 0) return "\x82\r" + keyword;
            if (edges == 2) return next() % 50 == 0 ? edge_pieces[next() % 10] : ascii_pieces[next() % 6];
            if (edges == 1 && next() % 3 == 0) return edge_pieces[next() % 10];
            return rare && next() % 300 == 0 ? keyword : pieces[next() % 16];
        };
        std::string text;
        while (text.size() < size) {
            std::string line;
            unsigned kind = next() % 32;
            if (plain && kind >= 13 && kind <= 15) kind = 20;
            const std::size_t length = kind < 8 ? 1000 + next() % 4000 : kind < 10 ? 990 + next() % 20 : next() % 200;
            while (line.size() < length) line += piece();
            if (kind == 10) line = std::string(997 + next() % 3, 'y') + keyword + line;  // across a piece end
            if (kind == 11) {  // a piece of lead-range bytes only, then the keyword
                for (int i = 0; i < 520; ++i) line += a;
                line += keyword;
            }
            if (kind == 12) line += std::string(1100, ' ') + keyword;
            if (kind == 13) line = "\r\r" + std::string(995 + next() % 3, 'y') + keyword + line;  // one CR kept
            if (kind == 14) line.insert(next() % (line.size() + 1), std::string(1, '\0'));
            if (kind == 15) line.insert(next() % (line.size() + 1), "\r");          // a lone CR
            if (kind == 16) line += "\x82";                                         // ends in a lead byte
            if (kind == 17) line += keyword.substr(0, 1);
            text += line + (next() % 3 == 0 ? "\n" : "\r\n");
        }
        return text;
    };
    struct Text {
        std::string keyword;
        bool rare, plain;
        int edges = 0;  // 1: edge bytes among the pieces, 2: among single-byte pieces
    };
    for (const auto& [keyword, rare, plain, edges] :
         {Text{ha, false, false}, {sensei, false, false}, {"\x9f\x88", false, false}, {"\x81\x81", false, false},
          {"Kwd", false, false}, {"A", false, false}, {ha, true, false}, {sensei, true, false}, {"Kwd", true, false},
          {ha, false, true}, {"\x81\x81", false, true}, {"Kwd", false, true}, {"A", false, true}, {sensei, true, true},
          {ha, false, true, 1}, {"\xcd", false, true, 1}, {sensei, false, true, 1}, {"Kwd", false, true, 2}, {"A", false, true, 2}}) {
        const std::string text = text_for(keyword, std::size_t(5) << 19, rare, plain, edges);
        work.write("ja.txt", text);
        work.write("z.txt", text.substr(0, 300000) + "\x1a" + text.substr(300000, 1000));
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-c20"}, {"-i", "-c20"}, {"-c21"}, {"-w", "-c20"}}) {
            std::vector<std::string> with = args;
            with.insert(with.end(), {keyword, work.path + "/ja.txt", work.path + "/z.txt"});
            expect_same_both_ways(with, work);
        }
    }
}

// The first byte that reading changes in a block, at each place of a 64-byte step of a count
// where the keyword is common: a lone CR after a lead byte, just before the keyword (dropped as
// it is read, so the lead byte takes the keyword's first byte), a NUL and a Ctrl-Z; the CR also
// before a line feed and after a CR (kept), where the keyword after it counts; with -i too.
TEST(FastPaths, GiveThePlainCountsForAByteThatReadingChangesAtEachPlaceOfAStep) {
    TempDir work;
    struct Case {
        std::string keyword, line;
    };
    const std::string ha = "\x82\xcd";
    for (const Case& c : {Case{ha, ha + ha + "\x82\xa0" + ha + ha + ha + "\x83\x41" + ha + "\r\n"}, {"Kwd", "Kwd Kwd xKwd Kwd\r\n"},
                         {"K", "Kwd Kwd xKwd Kwd\r\n"}}) {
        for (const std::string& odd : {std::string("\x82\r"), std::string("\x82\0"), std::string("\x82\x1a"),
                                       std::string("\x82\r\n"), std::string("\x82\r\r\n")}) {
            std::vector<std::string> files;
            for (std::size_t at = 3000; at < 3000 + 64; ++at) {
                std::string text;
                while (text.size() + c.line.size() < at) text += c.line;
                text += std::string(at - text.size(), 'y') + odd + c.keyword + c.keyword + "\r\n";
                for (int i = 0; i < 40; ++i) text += c.line;
                const std::string name = "t" + std::to_string(at) + ".txt";
                work.write(name, text);
                files.push_back(work.path + "/" + name);
            }
            for (std::vector<std::string> args : {std::vector<std::string>{"-c20"}, {"-i", "-c20"}}) {
                args.push_back(c.keyword);
                args.insert(args.end(), files.begin(), files.end());
                expect_same_both_ways(args, work);
            }
        }
    }
}

// Text for the -w and -e tests that counting decides from the block's bytes: keyword 1 at a
// line's start and end, before trailing blanks, CRs and tabs, next to punctuation, blanks and
// double-byte characters (and after runs of lead bytes), keyword 2 at every distance after it,
// on the lines after it (past empty lines too, beyond the five lines a window takes) and across
// the edge of the shown width, now and then a line longer than a chunk or a byte that reading
// changes. Plain: mostly single-byte text in lines that end in a line feed or CR LF alone, where
// whole steps of the count are decided at once; the rest now and then. ascii: no piece of bytes
// 80h and above at all.
std::string near_hits_text(const std::string& key1, const std::string& key2, std::size_t size, std::uint32_t seed,
                           bool plain = false, bool ascii = false) {
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::vector<std::string> pieces = {key1, key2, key1, key2, " ", "  ", "\t", ".", ",", "\"", "?", "!", "-", "'", "a",
                                       "xyz", "Q", "1", "/", "|", "\x90\xe6", "\x82\xa0", "\x83\x41", "\xb1", "\x81\x5b",
                                       "\x90", "\x88\x9f\x88\xe0", "\x82\x61", "\r\r", ". \"", ",\""};
    if (ascii)
        std::erase_if(pieces, [](const std::string& p) { return std::any_of(p.begin(), p.end(), [](char c) { return c & 0x80; }); });
    const std::size_t piece_count = pieces.size();
    const std::string ends[] = {"\n", "\r\n", "  \n", " \r\n", "\t\n", "\r\r\n", "\r\r\r\n", "\n\n",
                                "\r\n\r\n\r\n\r\n\r\n\r\n", " \r\n \r\n", "\n"};
    const std::size_t plain_pieces = 20;  // the pieces before the first byte of 80h or more
    std::string text;
    while (text.size() < size) {
        std::string line;
        const unsigned kind = next() % 128;
        const int count = int(next() % 16);
        const bool odd = !plain || next() % 32 == 0;
        for (int i = 0; i < count; ++i) {
            line += pieces[next() % (odd ? piece_count : plain_pieces)];
            if (!odd && i + 1 < count) line += ' ';
        }
        if (kind == 0) line = std::string(990 + next() % 30, 'w') + key1 + line;  // a long line
        if (kind == 1) line += std::string(1, '\0') + key1;
        if (kind == 2) line += "\r" + key2;  // a lone CR
        if (kind == 3) line.insert(0, std::string(40 + next() % 30, 'p'));  // keyword 2 beyond the width
        // A hit in a line the ring reads (a lone CR in it), keyword 2 in the line after it.
        if (kind == 4) line += "z\rz " + key1 + "\n" + key2 + " after";
        text += line + (odd || next() % 8 == 0 ? ends[next() % (sizeof ends / sizeof ends[0])] : next() % 2 ? "\n" : "\r\n");
    }
    return text;
}

// Counting with -w and -e told from the block's bytes: every test, side, sentence limit, -a, -i,
// marker and keyword column, keywords 2 with and without bytes that reading makes, on English
// and Shift JIS text, in one block and across blocks. The -w test of the hits of a step, told
// from the bytes next to them, is shown on text of bytes below 80h alone too: keywords of letters
// and of punctuation (the class of the marker /) at either end, one byte long and longer.
// Keywords 1 and 2 on texts of hits near each other (near_hits_text), each option set of `sets`
// counted on each; with `second`, the sets have -e and take keyword 2, and the ASCII texts take
// only the sets with -w.
void expect_near_hits_counts(const std::vector<std::vector<std::string>>& sets, bool second) {
    TempDir work;
    struct Case {
        std::string key1, key2;
        bool ascii = false;
    };
    const Case cases[] = {{"Kwd", "of"}, {"d", "Kw"}, {".Q", "\x82\xa0"}, {"1\x90\xe6", "x."}, {"\xb1Kw", "of"}, {"Kwd", "of", true},
                          {"d", "Kw", true}, {".Q", "x.", true}, {"a-", "of", true}, {",", "a", true},
                          {"Kwd-" + std::string(28, 'k'), "of", true}, {"Kwd-" + std::string(29, 'k'), "of", true},
                          {"\x90\xe6", "of"}, {"\x82\xa0Kw", "of"}};
    std::vector<std::pair<Case, bool>> texts;  // each case, and two on mostly plain text
    for (const Case& c : cases) texts.emplace_back(c, false);
    texts.emplace_back(cases[0], true);
    texts.emplace_back(cases[1], true);
    for (const auto& [c, plain] : texts) {
        work.write("t.txt", near_hits_text(c.key1, c.key2, 200000, 5, plain, c.ascii));
        const auto run = [&](std::vector<std::string> args, const std::string& key2) {
            args.insert(args.begin(), "-c20");
            std::vector<std::string> with = args;
            const auto e = std::find_if(with.begin(), with.end(), [](const std::string& a) { return a.rfind("-e", 0) == 0; });
            if (e == with.end()) {
                with.push_back(c.key1);
            } else {  // keyword 1 before the -e option, keyword 2 after it
                with.insert(e, c.key1);
                with.push_back(key2);
            }
            with.push_back(work.path + "/t.txt");
            expect_same_both_ways(with, work, 0);
            expect_same_both_ways(with, work, 1);
        };
        for (const std::vector<std::string>& args : sets) {
            if (!second) {
                run(args, "");
                continue;
            }
            if (c.ascii && std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("-w", 0) == 0; }))
                continue;  // what the ASCII text adds is the -w test of whole steps
            run(args, c.key2);
            // Keywords 2 with a blank, the marker, a lead byte: the window is composed from the block.
            run(args, "\\s" + c.key2);
        }
    }
}

TEST(FastPaths, GiveThePlainCountsForWordTests) {
    expect_near_hits_counts({{"-w"}, {"-w2"}, {"-w3"}, {"-w", "-d"}, {"-w", "-i"}, {"-w", "-x60", "-o-20"}, {"-w", "-o30"}, {"-c21", "-w", "-t"}},
                            false);
}

TEST(FastPaths, GiveThePlainCountsForContextTests) {
    expect_near_hits_counts({{"-e"}, {"-e10"}, {"-e-1"}, {"-e-10"}, {"-e1"}, {"-a", "-e"}, {"-a", "-e-10"}, {"-i", "-e"}, {"-w", "-e"},
                             {"-d", "-e"}, {"-x60", "-o-20", "-e"}, {"-w3", "-a", "-i", "-e10"}},
                            true);
}

// The -w and -e steps at the edges of steps, blocks and stretches of plain text.
TEST(FastPaths, GiveThePlainCountsForWordAndContextTestsAtStepEdges) {
    TempDir work;
    // The count in the block beginning where the masks of a step would begin before the block:
    // the ring reads the first line, whose hit may need the lines after it, so the count begins
    // at offset 63 (after a first line of 63 bytes).
    std::string text = "Kwd of " + std::string(55, 'x') + "\n";
    for (int i = 0; i < 300; ++i) text += i % 3 ? "Kwd\nof\r\n" : "Kwd x\n";
    work.write("t.txt", text);
    expect_same_both_ways({"-c20", "Kwd", "-e", "of", work.path + "/t.txt"}, work, 0);
    // Before a hit, a double-byte character whose second byte is below 80h and of the class of the
    // keyword's start (A of 8341h, @ of 8140h), also right before a step of bytes below 80h (the
    // lines move the steps' starts through every offset).
    for (const auto& [kana, key] : {std::pair<std::string, std::string>{"\x83\x41", "Kwd"}, {"\x81\x40", ".Kw"}}) {
        std::string after_kana;
        for (int r = 0; r < 400; ++r) after_kana += std::string(std::size_t(r % 67), 'b') + kana + key + " " + key + std::string(80, ' ') + "c\n";
        work.write("kana.txt", after_kana);
        for (const char* word : {"-w", "-w2", "-w3"})
            for (const int dbcs : {0, 1}) expect_same_both_ways({"-c20", word, key, work.path + "/kana.txt"}, work, dbcs);
    }
    // After a hit, a byte of 80h or more right after the end of the step of plain text that the
    // hit ends (the lines move the hits' ends through every offset): a half-width punctuation
    // mark (A1h) after a keyword that ends in one, where the marker is a blank (-d).
    std::string after_step;
    for (int r = 0; r < 400; ++r) after_step += std::string(std::size_t(r % 67), 'b') + " ,-,\xa1 ,-," + std::string(130, ' ') + "c\n";
    work.write("after_step.txt", after_step);
    for (const char* word : {"-w", "-w3"})
        for (const int dbcs : {0, 1}) expect_same_both_ways({"-c20", word, "-d", ",-,", work.path + "/after_step.txt"}, work, dbcs);
    // Stretches of double-byte text, where the -w test of whole steps leaves nearly every step,
    // between stretches of plain text, where it decides them (the steps that test each hit take
    // the double-byte text in ever longer stretches, and give plain text back to the plain steps).
    std::string mixed;
    for (int r = 0; mixed.size() < 900000; ++r) {
        std::string line = r % 7 == 0 ? "Kwd " : "";
        if ((mixed.size() / 90000) % 2 == 0)
            for (int w = 0; w < 9; ++w) line += std::string(w % 3 ? "\x82\xcd" : "\x90\xe6") + (w % 4 ? "" : "Kwd");
        else
            for (int w = 0; w < 9; ++w) line += std::string(w % 3 ? "the " : "Kwd, ") + (r % 5 ? "" : "\xb1Kwd ");
        mixed += line + (r % 3 ? "\n" : "\r\n");
    }
    work.write("mixed.txt", mixed);
    for (const char* word : {"-w", "-w2", "-w3"})
        for (const int dbcs : {0, 1}) expect_same_both_ways({"-c20", word, "Kwd", work.path + "/mixed.txt"}, work, dbcs);
    // Where keyword 1 is common the -e masks of a step are made two steps ahead of the count, and
    // a step is decided from them where the text its windows take is plain: a byte that reading
    // changes (the plain lines end there, within the masks), a lead byte or a blank before a
    // line end put at each place of a stretch of lines with hits, with keyword 2 around the
    // window's last places, in LF and in CR LF lines.
    std::string dense;
    for (std::size_t i = 0; i < 70; ++i)
        dense += std::string(10 + i % 7, 'x') + " Kwd" + (i % 2 ? "\r\n" : "\n") + (i % 3 ? std::string(12 + i % 5, 'y') + "\n" : "") +
                 std::string(i % 23, 'y') + " of " + std::string(20 + i % 9, 'z') + "\n";
    // One run over a file for each place (the count of each file is shown).
    const auto put_at = [&](std::size_t from, std::size_t to, const std::string& what, const char* mode,
                            const std::string& base) {
        std::vector<std::string> args = {"-c20", "Kwd", mode, "of"};
        for (std::size_t at = from; at < to; ++at) {
            std::string text_with = base;
            text_with.insert(at, what);
            const std::string name = "put/" + std::to_string(at) + ".txt";
            work.write(name, text_with);
            args.push_back(work.path + "/" + name);
        }
        expect_same_both_ways(args, work, 0);
    };
    // The masks begin at the count's first steps of 64 in the stretch (the first 2 KiB tell it
    // that matches are common).
    for (const std::string& put : {std::string(1, '\0'), std::string("\r"), std::string("\x82"), std::string(" \n")})
        put_at(2100, 3300, put, "-e", dense);
    put_at(2100, 3300, std::string(1, '\0'), "-e-1", dense);
    // Where keyword 1 is rare, the hits are decided one by one from the masks or from the lines
    // after them, which must find the bytes that reading changes there themselves: a NUL, a
    // Ctrl-Z or a lone CR put at each place of the lines a hit's window takes.
    std::string sparse(3000, 'q');
    for (std::size_t j = 0; j < sparse.size(); j += 61) sparse[j] = '\n';
    for (std::size_t i = 0; i < 6; ++i)
        sparse += std::string(20 + i, 'x') + " Kwd" + (i % 2 ? "\r\n" : "\n") + std::string(i, 'y') + "\n" + "zz of zz\n" +
                  std::string(300, 'w') + "\n";
    for (const std::string& put : {std::string(1, '\0'), std::string("\x1a"), std::string("\r")}) {
        put_at(3020, 3090, put, "-e", sparse);
        put_at(3020, 3090, put, "-e-1", sparse);
    }
    // Trailing blanks that run on past the last place a window shows, then the line end: the
    // window holds the line's text before them, the marker and keyword 2 on the next line. The
    // hits stand at every offset of a step, rare (one every few lines) and common.
    for (const char* end : {"\n", "\r\n"})
        for (const std::size_t gap : {std::size_t(0), std::size_t(3)}) {
            std::string blanks;
            for (std::size_t j = 0; j < 140; ++j) {
                blanks += std::string(j % 64, 'x') + "Kwd xx" + std::string(40 + j % 70, ' ') + end + "of yy" + end;
                for (std::size_t g = 0; g < gap; ++g) blanks += std::string("zz Kwd zz") + end;
            }
            work.write("t.txt", blanks);
            for (const char* mode : {"-e", "-e-1"}) expect_same_both_ways({"-c20", "Kwd", mode, "of", work.path + "/t.txt"}, work, 0);
        }
    // Runs of empty lines after hits where keyword 1 is common: keyword 2 on the fifth line after
    // a hit's is in its window, on the sixth it is not; and CR LF line ends at every place, so
    // that a CR ends the reach of a step's windows with its line feed just past it.
    for (const char* end : {"\n", "\r\n"}) {
        std::string empty_lines;
        for (std::size_t j = 0; j < 400; ++j) {
            empty_lines += std::string(j % 53, 'x') + " Kwd";
            for (std::size_t e = 0; e < 2 + j % 6; ++e) empty_lines += end;
            empty_lines += std::string(j % 3, 'y') + "of zz" + end + "Kwd Kwd " + std::string(j % 29, 'w') + end;
        }
        work.write("t.txt", empty_lines);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-c20", "Kwd", "-e", "of"}, {"-c20", "Kwd", "-e-1", "of"},
                                                     {"-c20", "-x60", "-o-20", "Kwd", "-e", "of"}}) {
            std::vector<std::string> with = args;
            with.push_back(work.path + "/t.txt");
            expect_same_both_ways(with, work, 0);
        }
    }
    // Steps of single-byte text, some right after a lead byte that ends the step before (their
    // first byte is then the second half of a character).
    std::string lead_before = dense;
    for (std::size_t j = 0; j < 200; ++j) lead_before += std::string(j % 61, 'x') + "\x82Kwd of " + std::string(j % 17, 'z') + "Kwd of\n";
    work.write("t.txt", lead_before);
    expect_same_both_ways({"-c20", "Kwd", "-e", "of", work.path + "/t.txt"}, work, 0);
    // Across blocks, where the hits near a block's end are left to the ring.
    work.write("t.txt", near_hits_text("Kwd", "of", std::size_t(5) << 19, 9));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-c20", "-w", "Kwd"}, {"-c20", "Kwd", "-e", "of"},
                                                 {"-c20", "-w", "-i", "Kwd", "-e10", "OF"}}) {
        std::vector<std::string> with = args;
        with.push_back(work.path + "/t.txt");
        expect_same_both_ways(with, work, 0);
    }
}

// Where keyword 1 is common, the dense -e steps count stretches of plain text with the line
// state worked out only where a stretch ends, and hand every other step to the steps that test
// it. Lines of each length around a chunk's (hits with and without keyword 2 in their windows;
// one match in the last step of a long line), begun at each offset of a step, ending in their line
// feed, in CR LF, or in a byte that stops the count (a NUL, a lone CR: the line is then read,
// less the hits of its part already counted), with or without a byte of 80h or more or a blank
// before a CR in them (a step taken apart in the line); a byte that stops the count among steps
// with no hit; and more than five line ends in a window's reach, or keyword 2 just past the
// fifth line after the hit's. With -w as well.
TEST(FastPaths, GiveThePlainCountsWhereTheDenseSecondStepsHandOver) {
    TempDir work;
    std::string dense;
    for (std::size_t i = 0; i < 90; ++i)
        dense += std::string(i % 5, 'x') + " Kwd of " + std::string(20 + i % 23, 'y') + " Kwd zz" + (i % 2 ? "\r\n" : "\n");
    const auto line_of = [](std::size_t length, const std::string& inside) {
        std::string line;
        for (std::size_t j = 0; line.size() < length; ++j) line += "Kwd q" + std::string(j % 47, 'z') + (j % 3 ? " of " : " ");
        line.resize(length);
        // A line longer than a chunk (a hit there, but for the -w test alone, has it read): its
        // one match in the last step of its chunk, running on into the next chunk (the reader
        // does not find it), or before its end.
        if (length >= 998) line.assign(length, 'q').replace(std::min<std::size_t>(997, length - 3), 3, "Kwd");
        if (length >= 400) line.replace(300, inside.size(), inside);
        return line;
    };
    std::vector<std::string> files;
    const auto add = [&](const std::string& text) {
        files.push_back(work.path + "/dense/" + std::to_string(files.size()) + ".txt");
        work.write("dense/" + std::to_string(files.size() - 1) + ".txt", text);
    };
    for (const std::size_t length : {200, 930, 990, 998, 999, 1000, 1070, 2100})
        for (const std::string& end : {std::string("\n"), std::string("\r\n"), std::string("\0\n", 2), std::string("\r x\n")})
            for (const std::string& inside : {std::string(), std::string("\x82\xa0"), std::string(" \r\n")}) {
                const std::size_t step = length >= 998 && length <= 1000 && inside.empty() ? 1 : 9;
                for (std::size_t offset = 0; offset < 64; offset += step)
                    add(dense + std::string(offset, 'w') + "\n" + line_of(length, inside) + end + dense);
            }
    for (const std::string& odd : {std::string(1, '\0'), std::string("\r"), std::string("\x1a")})
        for (std::size_t at = 0; at < 300; at += 37) {
            std::string quiet(300, 'q');
            quiet.insert(at, odd);
            add(dense + quiet + "\n" + dense);
        }
    std::string ends_in_reach = dense;
    for (std::size_t j = 0; j < 300; ++j)
        ends_in_reach += "Kwd" + std::string(j % 7, '\n') + (j % 2 ? "of\r\n" : "x\r\n\r\n") + std::string(j % 61, 'y') + "\n";
    add(ends_in_reach);
    // Keyword 2 just after a sixth line end, in the line after the five a window takes, its hit
    // at each place of a step, the line ends LF or CR LF.
    std::string six_ends = dense;
    for (std::size_t j = 0; j < 300; ++j) {
        std::string ends;
        for (int e = 0; e < 6; ++e) ends += (j + e) % 3 ? "\n" : "\r\n";
        six_ends += std::string(j % 50, 'w') + " Kwd" + ends + "of " + std::string(30 + j % 40, 'y') + "\n";
    }
    add(six_ends);
    // Narrower windows (keyword 2 may begin at 4, 9 and 24 places from keyword 1's last byte on;
    // each spread its own way). With -w too: each step's hits tested for -w, then those that
    // pass it for -e.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-c20", "Kwd", "-e", "of"}, {"-c20", "Kwd", "-e-1", "of"}, {"-c20", "-x30", "-o5", "Kwd", "-e", "of"},
          {"-c20", "-x30", "Kwd", "-e", "of"}, {"-c20", "-x60", "Kwd", "-e-1", "of"}, {"-c20", "-w", "Kwd", "-e", "of"},
          {"-c20", "-w2", "Kwd", "-e-1", "of"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), files.begin(), files.end());
        expect_same_both_ways(args, work, 0);
    }
}

// -w counts where lines join with no marker between them (a keyword with a double-byte start, and
// -d1, which the ring reads): the character walk of a window goes on from the line before, so a line that begins with
// a double-byte character (or a byte that may be a second byte) after a line whose text ends in a
// lead byte, in a second byte of the lead range, after empty lines, blanks or CR runs, and hits
// at a line's start and end; and lines longer than a chunk, whose chunks join directly (a line
// of exactly 999 bytes that ends in the keyword and lead bytes is read in two chunks).
TEST(FastPaths, GiveThePlainCountsForWordTestsWhereLinesJoin) {
    TempDir work;
    std::uint32_t seed = 17;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::string ha = "\x82\xcd", sensei = "\x90\xe6\x90\xb6";
    const auto text_for = [&](const std::string& key) {
        const std::string pieces[] = {key, key, "\x81\x75", "\x81\x40", "\x82\x9f", "\x81\x42", "\x83\x41", "\x88\x9f\x88\xe0",
                                      "\xb1", "a", "1", " ", "\t", "\x82\xa0", "\x90\xe6", "@"};
        const std::string ends[] = {"\r\n", "\n", "  \r\n", "\r\r\n", "\r\n\r\n", "\n \n", "\x82\r\n", "\x82\x9f\r\n"};
        std::string text;
        while (text.size() < 300000) {
            std::string line;
            const unsigned kind = next() % 16;
            const std::size_t length = kind == 0 ? 980 + next() % 60 : next() % 60;
            while (line.size() < length) line += pieces[next() % 16];
            if (kind == 1) line = std::string(997 - key.size(), 'x') + key + "\x81\x82";  // 999 bytes, read in two chunks
            if (kind == 2) line = key + line;
            if (kind == 3) line += key;
            text += line + ends[next() % 8];
        }
        return text;
    };
    for (const auto& [key, marker] : {std::pair<std::string, const char*>{ha, nullptr}, {sensei, nullptr}, {"\x81\x81", nullptr},
                                      {"a", "-d1"}, {"\x83\x41", "-d1"}}) {
        work.write("j.txt", text_for(key));
        for (const char* word : {"-w", "-w1", "-w2"}) {
            std::vector<std::string> args = {"-c20", word};
            if (marker) args.push_back(marker);
            args.insert(args.end(), {key, work.path + "/j.txt"});
            for (const int dbcs : {0, 1}) expect_same_both_ways(args, work, dbcs);
        }
    }
    // Plain text after a line whose text ends in a lead byte: the first byte of the next line (@)
    // is then the second byte of a character, before a hit of a keyword of punctuation, at each
    // offset of a step (between stretches of lines long enough to be counted).
    std::string after_lead;
    for (int r = 0; r < 400; ++r) {
        for (int l = 0; l < 14; ++l) after_lead += std::string(std::size_t(30 + (r + l) % 13), 'y') + " .b\n";
        after_lead += std::string(std::size_t(r % 67), 'x') + "\x82\n@.b x .b\n";
    }
    work.write("a.txt", after_lead);
    for (const char* word : {"-w", "-w1"})
        for (const int dbcs : {0, 1}) expect_same_both_ways({"-c20", "-d1", word, ".b", work.path + "/a.txt"}, work, dbcs);
    // A hit that runs on from a line's end into the next line, then empty lines and, past the
    // five lines its window takes, lines of kanji (the first of them right after the hit would
    // fail its -w test): the window is those five lines, also where the count passes over the
    // lines after them.
    std::string run_on;
    for (int empty = 3; empty < 24; ++empty) {
        run_on += "\x82\xa0\x90\xe6" + std::string(empty % 2 ? "  " : "") + "\r\n\x90\xb6\r\n" + std::string(std::size_t(empty), '\n');
        for (int l = 0; l < 8; ++l) run_on += "\x8a\xbf\x8e\x9a\r\n";
    }
    work.write("r.txt", run_on);
    for (const char* word : {"-w", "-w1"})
        for (const int dbcs : {0, 1}) expect_same_both_ways({"-c20", word, sensei, work.path + "/r.txt"}, work, dbcs);
}

#if defined(__x86_64__)
// Bytes of the alphabet picked at random (seeded), with now and then a NUL or a Ctrl-Z.
std::string mixed_bytes(const std::string& alphabet, std::size_t size, std::uint32_t seed) {
    std::string bytes(size, 'x');
    for (char& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 16) % 64;
        b = pick == 0 ? '\0' : pick == 1 ? '\x1a' : alphabet[pick % alphabet.size()];
    }
    return bytes;
}

// The dense -e steps of a count take keyword 1's occurrences and keyword 2's masks 64 bytes a
// compare where the processor can (second_step_wide), 32 where it cannot (second_step_narrow);
// the steps themselves are the same code. Both must give the same masks, and keyword 1 where
// its bytes stand, on bytes that mix letters of both keywords, both cases, line ends, CRs,
// blanks, NULs, Ctrl-Zs and bytes of 80h or more, for keywords of each length they treat apart.
TEST(FastPaths, WideStepMasksAreTheNarrowOnes) {
    if (!cpu_has_avx2() || !cpu_has_bmi2() || !second_step_wide_possible()) GTEST_SKIP() << "no AVX-512BW here";
    const std::string bytes = mixed_bytes("ofOFtheTHx \r\n\r\n \x82\xa0", 4096 + 512, 7);
    const Byte* block = reinterpret_cast<const Byte*>(bytes.data());
    struct Key2 {
        std::string key;
        bool fold;
    };
    for (const Key2& k2 : {Key2{"o", false}, Key2{"of", false}, Key2{"OF", true}, Key2{"off", false}, Key2{"OFF", true}, Key2{"\x82\xa0", false}})
        for (const std::string k1 : {"t", "th", "the", "then", "theof", "the of "}) {
            SecondStepRule r;
            r.key = reinterpret_cast<const Byte*>(k2.key.data());
            r.k = k2.key.size();
            r.fold = k2.fold;
            const auto lower = [&](Byte b) { return Byte(r.fold && b >= 'A' && b <= 'Z' ? b + 0x20 : b); };
            r.first = r.key[0], r.first_other = lower(r.first), r.last = r.key[r.k - 1], r.last_other = lower(r.last);
            const StepKey key{reinterpret_cast<const Byte*>(k1.data()), k1.size(), 0, k1.size() - 1};
            for (std::size_t i = 0; i + 128 + 64 + 8 < bytes.size(); i += 37) {
                SecondWord narrow, wide;
                std::uint64_t narrow_found = 0, wide_found = 0, expected = 0;
                second_step_narrow<0>(r, key, block, i, narrow, narrow_found);
                second_step_wide<0>(r, key, block, i, wide, wide_found);
                for (std::size_t p = 0; p < 64; ++p)
                    if (bytes.compare(i + p, k1.size(), k1) == 0) expected |= std::uint64_t(1) << p;
                const std::string at = k2.key + " / " + k1 + " at " + std::to_string(i);
                EXPECT_EQ(narrow_found, expected) << at;
                EXPECT_EQ(wide_found, expected) << at;
                EXPECT_EQ(wide.keys, narrow.keys) << at;
                EXPECT_EQ(wide.feeds, narrow.feeds) << at;
                EXPECT_EQ(wide.crs, narrow.crs) << at;
                EXPECT_EQ(wide.odd, narrow.odd) << at;
                // The steps of a keyword 1 of one to three bytes take its length as a constant.
                std::uint64_t known_found = 0;
                SecondWord known;
                if (k1.size() == 1) second_step_wide<1>(r, key, block, i, known, known_found);
                if (k1.size() == 2) second_step_wide<2>(r, key, block, i, known, known_found);
                if (k1.size() == 3) second_step_wide<3>(r, key, block, i, known, known_found);
                if (k1.size() <= 3) {
                    EXPECT_EQ(known_found, expected) << at;
                }
                if (k1.size() == 3) {
                    second_step_narrow<3>(r, key, block, i, known, known_found);
                    EXPECT_EQ(known_found, expected) << at;
                }
            }
        }
}

// Keyword 2 of up to four bytes with no -i is compared whole, each byte at its offset, by the
// steps of both widths (second_word and wide_word with its length as a constant): the same
// masks as the first-and-last-byte search with the rest compared, on bytes that mix its
// letters with line ends, CRs, blanks, NULs, Ctrl-Zs and bytes of 80h or more.
TEST(FastPaths, SecondKeywordsComparedWholeGiveTheSameMasks) {
    if (!cpu_has_avx2() || !cpu_has_bmi2()) GTEST_SKIP() << "no AVX2 here";
    const std::string bytes = mixed_bytes("ofteno \r\n\r\n \x82\xa0", 2048 + 256, 11);
    const Byte* block = reinterpret_cast<const Byte*>(bytes.data());
    const bool wide = second_step_wide_possible();
    for (const std::string k2 : {"o", "of", "oft", "ofte", "\x82\xa0"}) {
        SecondStepRule r;
        r.key = reinterpret_cast<const Byte*>(k2.data());
        r.k = k2.size();
        r.first = r.first_other = r.key[0], r.last = r.last_other = r.key[r.k - 1];
        const StepKey key{reinterpret_cast<const Byte*>("the"), 3, 0, 2};
        for (std::size_t x = 0; x + 64 + 8 < bytes.size(); x += 29) {
            const SecondWord general = second_word<0>(r, block, x);
            SecondWord whole = general;
            if (k2.size() == 1) whole = second_word<1>(r, block, x);
            if (k2.size() == 2) whole = second_word<2>(r, block, x);
            if (k2.size() == 3) whole = second_word<3>(r, block, x);
            if (k2.size() == 4) whole = second_word<4>(r, block, x);
            const std::string at = visible_bytes(k2) + " at " + std::to_string(x);
            EXPECT_EQ(whole.keys, general.keys) << at;
            if (!wide) continue;
            SecondWord wide_whole = general;
            std::uint64_t found = 0;
            // The masks of the step 128 bytes after the one keyword 1 is looked for in.
            if (x >= 128) {
                if (k2.size() == 1) second_step_wide<3, 1>(r, key, block, x - 128, wide_whole, found);
                if (k2.size() == 2) second_step_wide<3, 2>(r, key, block, x - 128, wide_whole, found);
                if (k2.size() == 3) second_step_wide<3, 3>(r, key, block, x - 128, wide_whole, found);
                if (k2.size() == 4) second_step_wide<3, 4>(r, key, block, x - 128, wide_whole, found);
                EXPECT_EQ(wide_whole.keys, general.keys) << at << " (64 bytes a compare)";
                EXPECT_EQ(wide_whole.odd, general.odd) << at << " (64 bytes a compare)";
            }
        }
    }
}
#endif

// Real texts, when they are there: English and Shift JIS books and the odd files (a byte order
// mark, CP1252, form feeds, tabs, mixed line ends, no final line end).
TEST(FastPaths, GiveThePlainBytesOnTheCorpus) {
    const std::filesystem::path corpus(ZAD_CORPUS_DIR);
    if (!std::filesystem::exists(corpus / "en")) GTEST_SKIP() << "no corpus at " << corpus;
    TempDir work;
    struct Run {
        std::vector<std::string> args;
        std::vector<std::string> files;
    };
    const std::string sensei = "\x90\xe6\x90\xb6", ha = "\x82\xcd";
    const Run runs[] = {
        {{"-c20", "the"}, {"en/carroll_alice.txt", "en/doyle_sherlock.txt", "odd/moby_bom_lf_noeol.txt"}},
        {{"-i", "the"}, {"en/carroll_alice.txt", "odd/gatsby_cp1252.txt"}},
        {{"-w", "-c20", "the"}, {"en/doyle_sherlock.txt"}},
        {{"-c20", "the", "-e", "of"}, {"en/carroll_alice.txt", "en/doyle_sherlock.txt", "odd/gatsby_cp1252.txt"}},
        {{"-w", "-i", "-c20", "and", "-e10", "THE"}, {"en/doyle_sherlock.txt", "odd/moby_bom_lf_noeol.txt"}},
        {{"-n", "-t", "and", "-e", "the"}, {"en/carroll_alice.txt"}},
        {{"the"}, {"en/doyle_sherlock.txt", "odd/moby_bom_lf_noeol.txt", "odd/gatsby_cp1252.txt"}},
        {{"-x40", "-o-5", "e"}, {"ja/soseki_botchan.txt", "odd/terada_tabs.txt", "odd/yuriko_tabs_mixeol.txt",
                                 "odd/kenji_nofinaleol.txt", "odd/zip_13tokyo_hwkana.csv"}},
        {{"-c20", ha}, {"ja/soseki_botchan.txt", "odd/hozumi_badbyte.txt", "odd/yuriko_tabs_mixeol.txt"}},
        {{sensei}, {"ja/soseki_kokoro.txt", "odd/oguri_formfeed.txt", "odd/kenji_nofinaleol.txt"}},
        {{ha}, {"ja/soseki_botchan.txt", "odd/terada_tabs.txt", "odd/yuriko_tabs_mixeol.txt"}},
        {{"-x41", "-o-7", "-i", ha}, {"ja/soseki_kokoro.txt", "odd/kenji_nofinaleol.txt"}},
        {{"-w", ha}, {"ja/soseki_botchan.txt", "odd/terada_tabs.txt", "odd/osaka_hwdot.txt"}},
        {{"-w", "-c20", "A", "-e", ha}, {"ja/soseki_botchan.txt", "odd/yuriko_tabs_mixeol.txt"}},
    };
    for (const Run& run : runs) {
        std::vector<std::string> args = run.args;
        for (const std::string& f : run.files) args.push_back((corpus / f).string());
        for (const int dbcs : {0, 1}) EXPECT_NE(expect_same_both_ways(args, work, dbcs).code, 2);  // files found
    }
}

}  // namespace
}  // namespace zad
