// End to end: the run's decisions (banner, help launcher, keywords after -e), bad input that must
// never crash or hang, and the file table's limit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

const std::string banner = "ZAD ver.1.05' for Linux - KWIC concordance search - (c) the ZAD developers $";

// A program directory holding a copy of zad and, optionally, a stand-in viewer.
struct ProgramDir {
    TempDir dir;
    std::string zad = dir.path + "/zad";
    ProgramDir() { std::filesystem::copy_file(ZAD_BINARY, zad); }
    void viewer(const std::string& name, const std::string& script, mode_t mode) {
        dir.write(name, script);
        chmod((dir.path + "/" + name).c_str(), mode);
    }
    ProgramResult run(std::vector<std::string> args, const std::string& cwd, std::vector<std::string> env = {}) {
        return run_program({zad, std::move(args), cwd, std::move(env), "", ""});
    }
};

TEST(Launcher, BannerWithoutAViewer) {
    ProgramDir p;
    TempDir work;
    work.write("x.txt", "abc\r\n");
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"abc"}, {"-h", "abc", "x.txt"}, {"-v"},
                                                                   {"-v", "abc", "x.txt"}, {"abc", "-e", "xyz"}}) {
        ProgramResult r = p.run(args, work.path);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, banner) << ::testing::PrintToString(args);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Launcher, StartsTheViewerInPlaceWithItsArgument) {
    ProgramDir p;
    TempDir work;
    work.write("x.txt", "abc\r\n");
    // Found case-insensitively beside the program; it receives the environment unchanged.
    p.viewer("zad.hlp", "#!/bin/sh\nprintf '%s|%s|%s' \"$0\" \"$1\" \"$ZAD_PROBE\"\nexit 0\n", 0755);
    struct Expect { std::vector<std::string> args; std::string argument; };
    for (const Expect& e : std::vector<Expect>{{{}, "-H0Y24"}, {{"-h1", "-y50", "-b"}, "-H1Y50B"},
                                               {{"-h2", "abc", "x.txt"}, "-H2Y24"}, {{"abc"}, "-H0Y24"},
                                               {{"-?1"}, "-H1Y24"}}) {
        ProgramResult r = p.run(e.args, work.path, {"ZAD_PROBE=kept"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, p.dir.path + "/zad.hlp|" + e.argument + "|kept");
    }
    // -v wins over help.
    EXPECT_EQ(p.run({"-v", "-h"}, work.path).out, banner);
}

TEST(Launcher, AViewerThatCannotStartLetsTheRunGoOn) {
    ProgramDir p;
    TempDir work;
    work.write("x.txt", "abc\r\n");
    p.viewer("ZAD.HLP", "not a program\n", 0644);
    ProgramResult alone = p.run({}, work.path);
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(alone.out, "NO FILES!\r\n");
    ProgramResult search = p.run({"-h", "abc", "x.txt"}, work.path);
    EXPECT_EQ(search.exit_code, 0);
    EXPECT_EQ(search.out, separator("X.TXT") + numbered(1, blanks(33) + "abc/"));
}

TEST(Arguments, KeywordsAfterE) {
    TempDir work;
    work.write("x.txt", "-abc xyz\r\n");
    ProgramResult r = run_program({ZAD_BINARY, {"-c20", "-e", "-abc", "x.txt"}, work.path, {}, "", ""});
    EXPECT_EQ(r.err, "X.TXT : 1\r\nTotal : 1\r\n");
    // A third pattern after -e is dropped, so x.txt stays the only file.
    r = run_program({ZAD_BINARY, {"-c20", "abc", "-e", "xyz", "-e", "other", "x.txt"}, work.path, {}, "", ""});
    EXPECT_EQ(r.err, "X.TXT : 1\r\nTotal : 1\r\n");
}

TEST(Arguments, TheFileTableHolds4096Entries) {
    TempDir work;
    work.write("f.txt", "KEY\r\n");
    std::vector<std::string> args = {"-c20", "KEY"};
    for (int i = 0; i < 5000; ++i) args.push_back("f.txt");
    args.push_back("-c-");  // never looked at: the table is full before it
    ProgramResult r = run_program({ZAD_BINARY, args, work.path, {}, "", ""});
    std::string expected;
    for (int i = 0; i < 4096; ++i) expected += "F.TXT : 1\r\n";
    expected += "Total : 4096\r\n";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err == expected) << byte_diff(expected, r.err);
}

TEST(BadInput, BinaryFilesFifosAndLongNames) {
    TempDir work;
    std::string binary;
    unsigned state = 12345;
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245u + 12345u;
        unsigned char b = static_cast<unsigned char>(state >> 16);
        binary += char(b == 0x1A ? 0x1B : b);  // keep Ctrl-Z out, so that the whole file is read
    }
    binary += "KEY";
    work.write("bin.dat", binary);
    ASSERT_EQ(mkfifo((work.path + "/fifo").c_str(), 0600), 0);
    const std::string long_name(5000, 'n');
    // Every option that shapes the window, on a binary file: it must end, and every byte of
    // output must be a whole concordance line.
    for (const auto& options : std::vector<std::vector<std::string>>{
             {}, {"-i"}, {"-m15", "-l7"}, {"-o30000"}, {"-o-30000"}, {"-x256", "-o200"}, {"-d1"}, {"-n", "-w"}}) {
        std::vector<std::string> args = options;
        for (const std::string& a : {std::string("KEY"), std::string("bin.dat"), std::string("fifo"), long_name,
                                     std::string(".")})
            args.push_back(a);
        ProgramResult r = run_program({ZAD_BINARY, args, work.path, {}, "", ""});
        EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(options);
        EXPECT_TRUE(r.out.ends_with("\r\n")) << ::testing::PrintToString(options);
    }
    // Keywords that run across line ends, on the same bytes.
    for (const std::string& keyword : {std::string("K Y"), std::string("\x82\xA0"), std::string("\\")}) {
        ProgramResult r = run_program({ZAD_BINARY, {"-c20", keyword, "bin.dat"}, work.path, {}, "", ""});
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.exit_code;
    }
    // A keyword, or a tag, wider than any line: every file is refused.
    ProgramResult wide = run_program({ZAD_BINARY, {std::string(70000, 'k'), "bin.dat"}, work.path, {}, "", ""});
    EXPECT_EQ(wide.exit_code, 2);
    EXPECT_EQ(wide.err, "BIN.DAT: Too much info to display!\r\n");
    ProgramResult tag = run_program({ZAD_BINARY, {"-t", "KEY", long_name}, work.path, {}, "", ""});
    EXPECT_EQ(tag.exit_code, 2);
    ProgramResult none = run_program({ZAD_BINARY, {"KEY", "fifo", long_name}, work.path, {}, "", ""});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out, "NO FILES!\r\n");
}

TEST(BadInput, UnreadableFileIsSkipped) {
    TempDir work;
    work.write("secret.txt", "KEY\r\n");
    work.write("open.txt", "KEY\r\n");
    chmod((work.path + "/secret.txt").c_str(), 0);
    ProgramRun run{ZAD_BINARY, {"-c20", "KEY", "secret.txt"}, work.path, {}, "", ""};
    if (geteuid() == 0) {
        // Root reads any file: run a copy of zad as nobody instead.
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root can read any file";
        std::filesystem::copy_file(ZAD_BINARY, work.path + "/zad");
        chmod(work.path.c_str(), 0755);
        run.args.insert(run.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", work.path + "/zad"});
        run.program = "/usr/bin/setpriv";
    }
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "NO FILES!\r\n");
    EXPECT_EQ(r.err, "");
    run.args.push_back("open.txt");  // the others are scanned as usual
    r = run_program(run);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "OPEN.TXT : 1\r\nTotal : 1\r\n");
}

TEST(Output, AClosedPipeOrAFullDiskEndsTheRun) {
    TempDir work;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "KEY line\r\n";
    work.write("big.txt", text);
    ProgramResult full = run_program({"/bin/sh", {"-c", std::string(ZAD_BINARY) + " KEY big.txt > /dev/full"},
                                      work.path, {}, "", ""});
    EXPECT_EQ(full.exit_code, 4);
    EXPECT_EQ(full.err, "zad: cannot write the output: No space left on device\r\n");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The file is read in blocks of 1 MiB: a CR LF split between two blocks, and a tab in the first
// line of the next block, are read as in any other place.
TEST(LineInput, LineEndAcrossTheBlockBoundary) {
    TempDir work;
    std::string text;
    for (int i = 0; i < 262143; ++i) text += "xx\r\n";  // 1048572 bytes
    text += "KEY\r\n";                                  // its CR is byte 1048575, its LF byte 1048576
    text += "a\tKEY\r\nend\r\n";
    ASSERT_EQ(text[1048575], '\r');
    work.write("big.txt", text);
    ProgramResult r = run_program({ZAD_BINARY, {"-f1", "KEY", "big.txt"}, work.path, {}, "", ""});
    EXPECT_EQ(r.exit_code, 0);
    const std::string expected = numbered(262144, blanks(18) + "xx/xx/xx/xx/xx/KEY/a KEY/end/") +
                                 numbered(262145, blanks(15) + "xx/xx/xx/xx/KEY/a KEY/end/");
    EXPECT_TRUE(r.out == expected) << byte_diff(expected, r.out);

    // A keyword split between the two blocks is found like any other.
    std::string split;
    for (int i = 0; i < 262143; ++i) split += "xx\r\n";
    split += "aaKEY\r\n";  // K and E end the first block, Y begins the second
    work.write("split.txt", split);
    r = run_program({ZAD_BINARY, {"-f1", "KEY", "split.txt"}, work.path, {}, "", ""});
    EXPECT_EQ(r.out, numbered(262144, blanks(16) + "xx/xx/xx/xx/xx/aaKEY/"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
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

// The lines far from every hit are only counted, not read one by one; with -i every line is
// read and searched. On a text where the keyword has one spelling only, both give the same bytes.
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
    args.insert(args.end(), {"Kwd", "big.txt", "ctrl_z.txt"});
    const ProgramResult fast = run_program({ZAD_BINARY, args, work.path, {}, "", ""});
    args.insert(args.begin(), "-i");
    const ProgramResult every_line = run_program({ZAD_BINARY, args, work.path, {}, "", ""});
    EXPECT_EQ(fast.exit_code, 0);
    EXPECT_EQ(fast.exit_code, every_line.exit_code);
    EXPECT_TRUE(fast.out == every_line.out) << byte_diff(every_line.out, fast.out);
    EXPECT_EQ(fast.err, every_line.err);
    if (GetParam().empty()) {
        EXPECT_NE(fast.out.find("last line Kwd"), std::string::npos);
        EXPECT_EQ(fast.out.find("after Ctrl-Z"), std::string::npos);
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
    args.insert(args.end(), {sensei, "ja.txt"});
    const ProgramResult fast = run_program({ZAD_BINARY, args, work.path, {"LC_ALL=C"}, "", ""});
    args.insert(args.begin(), "-i");
    const ProgramResult every_line = run_program({ZAD_BINARY, args, work.path, {"LC_ALL=C"}, "", ""});
    EXPECT_EQ(fast.exit_code, 0);
    EXPECT_EQ(fast.exit_code, every_line.exit_code);
    EXPECT_TRUE(fast.out == every_line.out) << byte_diff(every_line.out, fast.out);
    EXPECT_EQ(fast.err, every_line.err);
}

INSTANTIATE_TEST_SUITE_P(Options, FarFromHits, ::testing::Values(
    std::vector<std::string>{}, std::vector<std::string>{"-n"}, std::vector<std::string>{"-d"},
    std::vector<std::string>{"-d1", "-t"}, std::vector<std::string>{"-x250", "-o100"},
    std::vector<std::string>{"-x60", "-o-50"}, std::vector<std::string>{"-c1"}, std::vector<std::string>{"-c20"}));

}  // namespace
}  // namespace e2e
