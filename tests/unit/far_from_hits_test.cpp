// Whole lines far from every possible hit are only counted, never read into the ring: the
// output must be byte for byte what reading and searching every line gives. Each case runs zad
// in-process twice, once as usual and once with RunOptions::read_every_line, with and without -i.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/in_process.h"
#include "tests/support/run_program.h"

namespace zad {
namespace {

// A long text of varied lines (CR LF and LF ends, lone and doubled CRs, tabs, trailing blanks,
// NUL bytes, empty lines, lines over 999 bytes) with hits at many distances from each other,
// over several 1 MiB blocks, now and then the keyword with a lone CR inside; it ends in the given way.
const std::vector<std::string> english_words = {"alpha", "beta", "gamma", "delta", "omega", "sigma", "rho", "tau"};

std::string varied_text(const std::string& keyword, const std::vector<int>& gaps, const std::string& ending,
                        const std::vector<std::string>& words = english_words) {
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const auto word = [&] { return words[next() % words.size()]; };
    // Mostly plain lines, so that long runs of lines lie far from every hit.
    const auto filler_line = [&] {
        std::string line;
        const unsigned kind = next() % 256;
        if (kind < 16) return std::string("\r\n");
        const int count = kind < 20 ? 400 : 1 + int(next() % 12);  // over 999 bytes
        for (int i = 0; i < count; ++i) line += word() + (next() % 9 == 0 ? "\t" : next() % 3 == 0 ? " " : "");
        if (kind == 20) line += std::string(1, '\0') + "after a NUL";
        if (kind == 21) line += "a\rlone CR";
        // The keyword itself with a CR inside, dropped when the line is read.
        if (kind == 22) line += keyword.substr(0, keyword.size() / 2) + "\r" + keyword.substr(keyword.size() / 2);
        if (kind >= 24 && kind < 40) line += "  ";  // trailing blanks
        // Lines that begin with the keyword's second half or end in its first half: together a
        // hit across a line end, where the keyword may span one.
        if (kind >= 40 && kind < 44) line.insert(0, keyword.substr(keyword.size() / 2));
        if (kind >= 44 && kind < 52) line += keyword.substr(0, keyword.size() / 2) + (kind % 4 == 0 ? "      " : "");
        return line + (kind == 23 ? "\r\r\n" : kind % 2 ? "\n" : "\r\n");
    };
    std::string text;
    for (int gap : gaps) {
        for (int i = 0; i < gap; ++i) text += filler_line();
        text += "so " + keyword + " here, " + word() + "\r\n";
    }
    for (int i = 0; i < 30; ++i) text += filler_line();
    return text + ending;
}

using Result = InProcessResult;

Result run_in_process(const std::vector<std::string>& args, const TempDir& dir, bool every_line) {
    return zad::run_in_process(args, dir, every_line, 0);
}

// Runs the arguments as usual and reading every line, without and with -i, and expects the same
// bytes each time (the keyword has one spelling in the texts); returns the usual run's result.
Result expect_same_every_way(const std::vector<std::string>& args, const TempDir& dir) {
    const Result usual = run_in_process(args, dir, false);
    EXPECT_EQ(usual.code, 0);
    for (const bool ignore_case : {false, true}) {
        std::vector<std::string> with = args;
        if (ignore_case) with.insert(with.begin(), "-i");
        for (const bool every_line : {false, true}) {
            const Result r = run_in_process(with, dir, every_line);
            EXPECT_EQ(r.code, usual.code) << "-i " << ignore_case << ", every line " << every_line;
            EXPECT_TRUE(r.out == usual.out) << "-i " << ignore_case << ", every line " << every_line << "\n"
                                            << byte_diff(r.out, usual.out);
            EXPECT_EQ(r.err, usual.err) << "-i " << ignore_case << ", every line " << every_line;
        }
    }
    return usual;
}

class FarFromHits : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FarFromHits, GiveWhatReadingEveryLineGives) {
    TempDir work;
    const std::string text = varied_text("Kwd", {0, 1, 4, 5, 6, 10, 14, 15, 16, 17, 18, 30, 200, 5000, 40000, 3, 16, 120000},
                                         "last line Kwd without a line end");
    ASSERT_GT(text.size(), std::size_t(3) << 20);
    work.write("big.txt", text);
    // A Ctrl-Z far from every hit ends the text: the hit after it is never found.
    std::string ctrl_z = "so Kwd here\r\n";
    for (int i = 0; i < 70; ++i) ctrl_z += std::string(i == 40 ? "\x1a" : "") + "plain words\r\n";
    work.write("ctrl_z.txt", ctrl_z + "after Ctrl-Z Kwd\r\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"Kwd", work.path + "/big.txt", work.path + "/ctrl_z.txt"});
    const Result usual = expect_same_every_way(args, work);
    if (GetParam().empty()) {
        EXPECT_NE(usual.out.find("last line Kwd"), std::string::npos);
        EXPECT_EQ(usual.out.find("after Ctrl-Z"), std::string::npos);
    }
}

// The same with a Shift JIS keyword, which may also begin at a line's end and go on in the next
// line: the text's own lines end in its first or its last character, with and without blanks
// and a tab before the line end; long lines put the keyword across a 999-byte chunk boundary.
TEST_P(FarFromHits, GiveWhatReadingEveryLineGivesInShiftJis) {
    TempDir work;
    const std::string sensei = "\x90\xe6\x90\xb6";
    const std::vector<std::string> words = {"\x82\xa0\x82\xa2", "\x8a\xbf\x8e\x9a", "\x83\x4a\x83\x5e", "\xb1\xb2",
                                            "\x90\xb6\x82\xa0", "\x81\x42", "ab"};
    const std::string text = varied_text(sensei, {0, 1, 5, 6, 16, 17, 300, 20000, 3, 90000}, "\x90\xe6  \r\n\x90\xb6 end", words);
    ASSERT_GT(text.size(), std::size_t(2) << 20);
    work.write("ja.txt", text);
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {sensei, work.path + "/ja.txt"});
    expect_same_every_way(args, work);
}

INSTANTIATE_TEST_SUITE_P(Options, FarFromHits, ::testing::Values(
    std::vector<std::string>{}, std::vector<std::string>{"-n"}, std::vector<std::string>{"-d"},
    std::vector<std::string>{"-d1", "-t"}, std::vector<std::string>{"-x250", "-o100"},
    std::vector<std::string>{"-x60", "-o-50"}, std::vector<std::string>{"-c1"}, std::vector<std::string>{"-c20"},
    std::vector<std::string>{"-w", "-c20"}, std::vector<std::string>{"-w3", "-c21", "-d"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>>& info) { return case_names::readable(info.param); });

}  // namespace
}  // namespace zad
