// End to end: the run's decisions (banner, help launcher, keywords after -e), bad input that must
// never crash or hang, and the file table's limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
    // Found case-insensitively beside the program; it receives the environment unchanged. The
    // very file that was opened is started, so a script runs as /dev/fd/N: it says who it is.
    p.viewer("zad.hlp", "#!/bin/sh\nprintf 'viewer|%s|%s' \"$1\" \"$ZAD_PROBE\"\nexit 0\n", 0755);
    struct Expect { std::vector<std::string> args; std::string argument; };
    for (const Expect& e : std::vector<Expect>{{{}, "-H0Y24"}, {{"-h1", "-y50", "-b"}, "-H1Y50B"},
                                               {{"-h2", "abc", "x.txt"}, "-H2Y24"}, {{"abc"}, "-H0Y24"},
                                               {{"-?1"}, "-H1Y24"}}) {
        ProgramResult r = p.run(e.args, work.path, {"ZAD_PROBE=kept"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "viewer|" + e.argument + "|kept");
    }
    // -v wins over help.
    EXPECT_EQ(p.run({"-v", "-h"}, work.path).out, banner);
}

// A viewer that is there but cannot be started ends the run as a missing one does: the banner.
TEST(Launcher, AViewerThatCannotStartGivesTheBanner) {
    struct Case { const char* name; std::string bytes; mode_t mode; };
    for (const Case& c : {Case{"no execute permission", "#!/bin/sh\necho started\n", 0644},
                          Case{"not a program", "not a program\n", 0755}}) {
        SCOPED_TRACE(c.name);
        ProgramDir p;
        TempDir work;
        work.write("x.txt", "abc\r\n");
        p.viewer("ZAD.HLP", c.bytes, c.mode);
        for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-h", "abc", "x.txt"}}) {
            ProgramResult r = p.run(args, work.path);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, banner) << ::testing::PrintToString(args);
            EXPECT_EQ(r.err, "");
        }
    }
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
    expected += "zad: the file table is full: 904 names were not searched; run zad once per 4096 names, "
                "e.g. one response file each (see man zad)\r\n";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err == expected) << byte_diff(expected, r.err);
}

// Names beyond the 4096th are said once, on the error stream after the total: how many, or that
// some were, when counting them would mean listing a directory or reading a response file.
TEST(Arguments, AFullTableIsSaid) {
    TempDir work;
    std::string list;
    for (int i = 0; i < 4100; ++i) {
        const std::string name = "f" + std::to_string(10000 + i) + ".txt";
        work.write(name, "nothing here\r\n");
        list += name + "\n";
    }
    work.write("all.lst", list);
    auto names = [](int n, const std::string& prefix = "f") {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(10000 + i) + ".txt");
        return v;
    };
    auto said = [](const std::string& what) {
        return "zad: the file table is full: " + what +
               "; run zad once per 4096 names, e.g. one response file each (see man zad)\r\n";
    };
    struct FullCase {
        const char* name;
        std::vector<std::string> files;
        std::string message;  // "" = none
    };
    const std::vector<std::string> literal_4097 = names(4097);
    std::vector<std::string> literal_4096_and_pattern = names(4096);
    literal_4096_and_pattern.push_back("*.TXT");
    std::vector<std::string> missing = names(4098, "missing");
    const std::vector<FullCase> cases = {
        {"exactly 4096 names", names(4096), ""},
        {"one name more", literal_4097, said("1 name was not searched")},
        {"the rest of a pattern's matches", {"*.txt"}, said("4 names were not searched")},
        {"the rest of a response file", {"@all"}, said("4 names were not searched")},
        {"arguments after the full table: a name, -e and its keyword, a pattern",
         {"*.txt", "f10000.txt", "-e", "f10001.txt", "*.dat"}, said("at least 5 names were not searched")},
        {"a pattern the full table does not list", literal_4096_and_pattern, said("some names were not searched")},
        {"a response file after the full table", {"@all", "@all"}, said("4104 names were not searched")},
    };
    for (const FullCase& c : cases) {
        std::vector<std::string> args = {"-c30", "KEY"};  // counts of files with hits only, and the total
        args.insert(args.end(), c.files.begin(), c.files.end());
        const ProgramResult r = run_program({ZAD_BINARY, args, work.path, {}, "", ""});
        EXPECT_EQ(r.exit_code, 3) << c.name;
        EXPECT_TRUE(r.out == "No results!\r\n") << c.name << "\n" << r.out.substr(0, 200);
        EXPECT_TRUE(r.err == "Total : 0\r\n" + c.message) << c.name << "\n" << r.err.substr(0, 400);
    }
    // No file could be opened: the message, then "NO FILES!".
    const ProgramResult r = run_program({ZAD_BINARY, [&] {
        std::vector<std::string> args = {"-c30", "KEY"};
        args.insert(args.end(), missing.begin(), missing.end());
        return args;
    }(), work.path, {}, "", ""});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "NO FILES!\r\n");
    EXPECT_EQ(r.err, said("2 names were not searched"));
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

// A FIFO is never opened, whether named as a file to search (as written or in another case), a
// response file or ZAD.CFG: opening it (even to close it at once) would release a writer waiting
// on it, which would then lose its data or die of SIGPIPE.
TEST(BadInput, AFifoIsNeverOpened) {
    struct Case { const char* name; std::string fifo; std::vector<std::string> args; };
    for (const Case& c : {Case{"file", "fifo.txt", {"KEY", "fifo.txt", "f.txt"}},
                          Case{"file named in another case", "fifo.txt", {"KEY", "FIFO.TXT", "f.txt"}},
                          Case{"response file", "list.lst", {"KEY", "@list.lst", "f.txt"}},
                          Case{"configuration file", "ZAD.CFG", {"KEY", "f.txt"}}}) {
        SCOPED_TRACE(c.name);
        TempDir work;
        work.write("f.txt", "KEY\r\n");
        const std::string fifo = work.path + "/" + c.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
            _exit(fd >= 0 && write(fd, "KEY\n", 4) == 4 ? 0 : 1);
        }
        ProgramResult r = run_program({ZAD_BINARY, c.args, work.path, {}, "", ""});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, separator("F.TXT") + numbered(1, blanks(33) + "KEY/"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the writer was released";
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
}

// A file whose reads fail (/proc/self/mem is a regular file that cannot be read from its start)
// ends there, as designed, and the error is said on the error stream in the file's place: the
// run goes on with the next file.
TEST(BadInput, AReadErrorIsSaidAndTheRunGoesOn) {
    if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
    TempDir work;
    work.write("f.txt", "KEY\r\n");
    const std::string said = "zad: cannot read /proc/self/mem: Input/output error\r\n";
    ProgramResult alone = run_program({ZAD_BINARY, {"KEY", "/proc/self/mem"}, work.path, {}, "", ""});
    EXPECT_EQ(alone.exit_code, 3);
    EXPECT_EQ(alone.out, separator("/PROC/SELF/MEM") + "No results!\r\n");
    EXPECT_EQ(alone.err, said);

    std::vector<std::string> args = {"-c20", "KEY"};
    std::string expected;
    for (int i = 0; i < 16; ++i) {
        if (i == 8) {
            args.push_back("/proc/self/mem");
            expected += said + "/PROC/SELF/MEM : 0\r\n";
        }
        args.push_back("f.txt");
        expected += "F.TXT : 1\r\n";
    }
    ProgramResult counts = run_program({ZAD_BINARY, args, work.path, {}, "", ""});
    EXPECT_EQ(counts.exit_code, 0);
    EXPECT_EQ(counts.err, expected + "Total : 16\r\n");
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
