// The console and interruption of the built zad, as a person meets them: Ctrl-C, SIGTERM and
// SIGHUP during a long scan (timed from the signal to the end), and under tmux a real terminal:
// the window cleared on the terminal and never in redirected output, the cursor and the terminal
// modes given back, type-ahead dropped, and a pager on a pipe left alone.
//
// The long scans read a sparse file of many gigabytes, made at test time: it costs no disk space
// and no time to make, and its scan outlasts every test by far.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/console_support.h"

namespace {

using namespace console_support;

const std::string interrupted = "\aInterrupted!\r\n";

// ---------------------------------------------------------------------------------------------
// Signals during the scan, without a terminal.

// Starts zad in its own session (no terminal) with the given descriptors and default signal
// handling, standard input from /dev/null.
pid_t start_zad(const std::vector<std::string>& args, const std::string& cwd, int out_fd, int err_fd) {
    std::vector<std::string> text = {zad};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Waits for the end: the exit code, or 128 + the signal; SIGKILL and -1 after the limit.
int wait_for_end(pid_t pid, milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Bytes the process has read so far; -1 when the system does not tell.
long long bytes_read_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; io >> name;) {
        long long value = 0;
        io >> value;
        if (name == "rchar:") return value;
    }
    return -1;
}

int open_output(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

struct Ending {
    int code;
    long ms;  // from the signal to the end
};

Ending signal_and_wait(pid_t pid, int sig) {
    const Clock::time_point sent = Clock::now();
    kill(pid, sig);
    const int code = wait_for_end(pid, milliseconds(10000));
    return {code, long(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count())};
}

// Starts zad on args (its output into out.txt, its errors into err.txt) and sends the signal
// once it is well into the huge file: it must end with code 0, "Interrupted!" and exactly the
// expected output, and the best of a few attempts must end within end_limit_ms of the signal.
void expect_interrupted_in_huge_file(const TempDir& dir, const std::vector<std::string>& args,
                                     const std::string& expected, int sig) {
    long best_ms = -1;
    for (int attempt = 0; attempt < timed_attempts && !(best_ms >= 0 && best_ms < end_limit_ms); ++attempt) {
        const int out = open_output(dir.path + "/out.txt"), err = open_output(dir.path + "/err.txt");
        const pid_t pid = start_zad(args, dir.path, out, err);
        close(out);
        close(err);
        if (!wait_until([&] { return bytes_read_by(pid) >= (64 << 20); }, milliseconds(5000)))
            std::this_thread::sleep_for(milliseconds(300));
        const Ending end = signal_and_wait(pid, sig);
        ASSERT_EQ(end.code, 0);
        ASSERT_EQ(dir.read("err.txt"), interrupted);
        const std::string got = dir.read("out.txt");
        ASSERT_TRUE(got == expected) << byte_diff(expected, got);
        if (best_ms < 0 || end.ms < best_ms) best_ms = end.ms;
    }
    EXPECT_LT(best_ms, end_limit_ms);
}

class SignalDuringScan : public ::testing::TestWithParam<int> {};

// Scanning a huge file with the output in a file: the hits of the file before it, still in the
// output buffer, come out; the bell and "Interrupted!" follow on the error stream.
TEST_P(SignalDuringScan, OfAHugeFileFlushesTheOutputAndEndsAtOnce) {
    TempDir dir;
    dir.write("head.txt", hit_lines(500));
    dir.write("big.txt", "");
    const std::vector<std::string> args = {"keyword", "head.txt", "big.txt"};
    const std::string expected = quiet_output(dir, args);
    ASSERT_GT(expected.size(), 30000u);
    make_sparse(dir, "big.txt", huge_size);

    expect_interrupted_in_huge_file(dir, args, expected, GetParam());
}

// Writing into a pipe that nobody reads, zad waits in write(): the signal ends the wait, and the
// end gives up on the reader after a short time. What the pipe took is the start of the output.
TEST_P(SignalDuringScan, WhileBlockedWritingIntoAFullPipeEndsAtOnce) {
    TempDir dir;
    dir.write("hits.txt", hit_lines(5000));
    const std::vector<std::string> args = {"keyword", "hits.txt"};
    const std::string expected = quiet_output(dir, args);

    long best_ms = -1;
    for (int attempt = 0; attempt < timed_attempts && !(best_ms >= 0 && best_ms < end_limit_ms); ++attempt) {
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        const int capacity = fcntl(pipe_fds[1], F_GETPIPE_SZ);
        ASSERT_GT(expected.size(), std::size_t(capacity) + 65536 * 2);
        const int err = open_output(dir.path + "/err.txt");
        const pid_t pid = start_zad(args, dir.path, pipe_fds[1], err);
        close(pipe_fds[1]);
        close(err);
        const auto waiting = [&] {
            int n = 0;
            ioctl(pipe_fds[0], FIONREAD, &n);
            return n;
        };
        ASSERT_TRUE(wait_until([&] { return waiting() >= capacity - 4096; }));
        std::this_thread::sleep_for(milliseconds(50));  // zad now waits in write()
        ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "zad ended on its own";

        const Ending end = signal_and_wait(pid, GetParam());
        ASSERT_EQ(end.code, 0);
        ASSERT_EQ(dir.read("err.txt"), interrupted);
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
        close(pipe_fds[0]);
        ASSERT_GE(got.size(), std::size_t(capacity - 4096));
        ASSERT_TRUE(expected.starts_with(got)) << byte_diff(expected.substr(0, got.size()), got);
        if (best_ms < 0 || end.ms < best_ms) best_ms = end.ms;
    }
    EXPECT_LT(best_ms, end_limit_ms);
}

// A reader that takes 500 bytes every 5 ms, interrupted after a second: what it gets is the start
// of the output cut at a line end, whatever the moment (zad may be in the middle of a write).
TEST_P(SignalDuringScan, WithASlowReaderTheOutputEndsAtALineEnd) {
    TempDir dir;
    dir.write("hits.txt", hit_lines(50000));
    const std::vector<std::string> args = {"keyword", "hits.txt"};
    const std::string expected = quiet_output(dir, args);
    {
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        const int err = open_output(dir.path + "/err.txt");
        const pid_t pid = start_zad(args, dir.path, pipe_fds[1], err);
        close(pipe_fds[1]);
        close(err);
        std::string got;
        std::thread reader([&] {
            char buffer[500];
            for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
                got.append(buffer, std::size_t(n));
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
        std::this_thread::sleep_for(milliseconds(1000));
        const Ending end = signal_and_wait(pid, GetParam());
        reader.join();
        close(pipe_fds[0]);
        ASSERT_EQ(end.code, 0);
        EXPECT_EQ(dir.read("err.txt"), interrupted);
        ASSERT_LT(got.size(), expected.size()) << "the reader was too fast: make hits.txt longer";
        EXPECT_TRUE(expected.starts_with(got)) << byte_diff(expected.substr(0, got.size()), got);
        EXPECT_TRUE(got.ends_with("\r\n")) << "cut inside a line: " << visible_bytes(got.substr(got.size() - std::min<std::size_t>(got.size(), 60)));
    }
}

// Many files, several of them scanned at once, a huge one in the middle: the output is exactly
// that of the files before the huge one and its separator line, never a line of a file after it,
// though those are scanned already.
TEST_P(SignalDuringScan, OfManyFilesWritesThoseBeforeTheSignalInTheirOrder) {
    TempDir dir;
    std::vector<std::string> args = {"keyword"};
    for (int i = 0; i < 24; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".txt";
        dir.write(name, hit_lines(50 + i));
        if (i == 12) dir.write(name, "");
        args.push_back(name);
    }
    std::vector<std::string> before(args.begin(), args.begin() + 14);  // up to the huge f22.txt
    const std::string expected = quiet_output(dir, before);
    ASSERT_NE(quiet_output(dir, args), expected);
    make_sparse(dir, "f22.txt", huge_size);

    expect_interrupted_in_huge_file(dir, args, expected, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringScan, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// ---------------------------------------------------------------------------------------------
// A real terminal (tests/e2e/console_support.h).

// A row of 100 columns and a script piece that fills every row of the pane with it.
const std::string filler = [] {
    std::string row;
    while (row.size() < 100) row += "0123456789";
    return row;
}();

std::string fill_rows(int rows) {
    return "i=1; while [ $i -lt " + std::to_string(rows) + " ]; do printf '%s\\n' " + filler +
           "; i=$((i+1)); done; printf '%s' " + filler;
}

// With the output in a file: the 80 x 24 window at the top left is cleared on the terminal, the
// rest of the screen stays, the cursor waits at the top left, and the file gets the output byte
// for byte as without a terminal.
TEST_F(InTerminal, OutputInAFileClearsTheWindowOnTheTerminalOnly) {
    Pane p;
    p.dir.write("head.txt", hit_lines(50));
    const std::string expected = quiet_output(p.dir, {"keyword", "head.txt"});
    p.start(100, 30, fill_rows(30), zad_q + " keyword head.txt > out.txt");
    expect_sane_end(p);
    EXPECT_EQ(p.show("#{cursor_x},#{cursor_y}"), "0,0");
    const auto rows = p.rows();
    ASSERT_EQ(rows.size(), 30u) << p.screen_dump();
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(rows[i], std::string(80, ' ') + filler.substr(80)) << "row " << i;
    for (std::size_t i = 24; i < 30; ++i) EXPECT_EQ(rows[i], filler) << "row " << i;
    const std::string out = p.file("out.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_TRUE(out == expected) << byte_diff(expected, out);
}

// Ctrl-C while a huge file is scanned, the output on the terminal itself.
TEST_F(InTerminal, CtrlCDuringALongScan) {
    Pane p;
    p.dir.write("head.txt", hit_lines(30));
    make_sparse(p.dir, "big.txt", huge_size);
    p.start(80, 25, "", zad_q + " keyword head.txt big.txt");
    ASSERT_TRUE(wait_until([&] { return p.has_row("-----[ BIG.TXT ]-----"); })) << p.screen_dump();
    p.send({"C-c"});
    expect_sane_end(p);
    const auto rows = p.rows();
    std::size_t at = 0;
    while (at < rows.size() && rows[at] != "-----[ BIG.TXT ]-----") ++at;
    ASSERT_LT(at + 1, rows.size()) << p.screen_dump();
    EXPECT_TRUE(rows[at - 1].starts_with("     30 | ")) << p.screen_dump();
    EXPECT_EQ(rows[at + 1], "Interrupted!") << p.screen_dump();
}

// Ctrl-Z during the scan, in a shell with job control: the shell gets the terminal back as it
// was (modes, visible cursor; this shell does not put modes back itself); after fg the scan goes
// on in key mode with the cursor hidden, and Ctrl-C then ends it as usual.
TEST_F(InTerminal, CtrlZStopsWithTheTerminalGivenBackAndFgTakesItAgain) {
    Pane p;
    p.dir.write("head.txt", hit_lines(30));
    make_sparse(p.dir, "big.txt", huge_size);
    p.start(80, 25, "set -m", zad_q + " keyword head.txt big.txt; echo $? > stop.code; stty -g > stopped.tmp; mv stopped.tmp modes.stopped; read go; fg");
    ASSERT_TRUE(wait_until([&] { return p.has_row("-----[ BIG.TXT ]-----"); })) << p.screen_dump();
    p.send({"C-z"});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(p.dir.path + "/modes.stopped"); })) << p.screen_dump();
    EXPECT_EQ(p.file("stop.code"), std::to_string(128 + SIGTSTP) + "\n");
    EXPECT_EQ(p.file("modes.stopped"), p.file("modes.before"));
    EXPECT_EQ(p.show("#{cursor_flag}"), "1");

    p.send({"Enter"});  // fg
    EXPECT_TRUE(wait_until([&] { return (p.local_modes() & (ICANON | ECHO)) == 0 && p.show("#{cursor_flag}") == "0"; }))
        << "key mode and the hidden cursor did not come back";
    ASSERT_FALSE(p.finished()) << p.screen_dump();
    p.send({"C-c"});
    expect_sane_end(p);
    EXPECT_TRUE(p.has_row("Interrupted!")) << p.screen_dump();
}

// Ctrl-\ ends the scan as SIGQUIT does, with the terminal given back first.
TEST_F(InTerminal, CtrlBackslashQuitsWithTheTerminalGivenBack) {
    Pane p;
    make_sparse(p.dir, "big.txt", huge_size);
    p.start(80, 25, "ulimit -c 0; trap : QUIT", zad_q + " keyword big.txt");
    ASSERT_TRUE(wait_until([&] { return (p.local_modes() & (ICANON | ECHO)) == 0; })) << p.screen_dump();
    p.send({"C-\\"});
    ASSERT_TRUE(wait_until([&] { return p.finished(); })) << p.screen_dump();
    EXPECT_EQ(p.file("status"), std::to_string(128 + SIGQUIT) + "\n");
    EXPECT_EQ(p.file("modes.after"), p.file("modes.before"));
    EXPECT_EQ(p.show("#{cursor_flag}"), "1");
}

// Keys typed during the scan: the terminal takes them without echo, the poll after the file reads
// them, and none is left for the shell afterwards. When the terminal sends Ctrl-C as a byte
// (stty -isig), the poll reads it and the run ends as on a Ctrl-C signal.
struct TypeAheadCase {
    const char* name;
    std::string setup;
    std::vector<std::string> keys;
    bool interrupts;
    std::string redirection = "";  // of zad's standard input: the keys come from the terminal all the same
};

void PrintTo(const TypeAheadCase& c, std::ostream* os) { *os << c.name; }

class TypeAhead : public InTerminal, public ::testing::WithParamInterface<TypeAheadCase> {};

TEST_P(TypeAhead, IsReadBetweenFilesAndNeverReachesTheShell) {
    const TypeAheadCase& c = GetParam();
    Pane p;
    p.dir.write("many.txt", hit_lines(50000));  // long enough on the terminal to type during it
    p.dir.write("tail.txt", "the last keyword\n");
    // After the command: whatever waits on the terminal goes into leak.txt.
    p.start(80, 25, c.setup, zad_q + " keyword many.txt tail.txt" + c.redirection,
            "stty -icanon min 0 time 1; cat > leak.txt; stty \"$(cat modes.before)\"");
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& row : p.rows())
            if (row.find("keyword gamma") != std::string::npos) return true;
        return false;
    })) << p.screen_dump();
    p.send({"-l", "typed ahead"});
    p.send(c.keys);
    const tcflag_t modes = p.local_modes();
    ASSERT_FALSE(std::filesystem::exists(p.dir.path + "/status.tmp") || p.finished())
        << "the scan ended before the keys were typed: make many.txt longer";
    EXPECT_EQ(modes & (ICANON | ECHO), 0u);

    expect_sane_end(p);
    EXPECT_EQ(p.file("leak.txt"), "");
    const auto rows = p.rows();
    if (c.interrupts) {
        EXPECT_FALSE(p.has_row("-----[ TAIL.TXT ]-----")) << p.screen_dump();
        EXPECT_TRUE(p.has_row("Interrupted!")) << p.screen_dump();
    } else {
        EXPECT_TRUE(p.has_row("-----[ TAIL.TXT ]-----")) << p.screen_dump();
        EXPECT_TRUE(p.has_row("      1 | ")) << p.screen_dump();
        EXPECT_FALSE(p.has_row("Interrupted!")) << p.screen_dump();
    }
    for (const std::string& row : rows) EXPECT_EQ(row.find("typed"), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(Keys, TypeAhead, ::testing::Values(
    TypeAheadCase{"dropped", "", {"Enter"}, false},
    TypeAheadCase{"ctrl_c_as_a_byte", "stty -isig", {"C-c", "Enter"}, true},
    TypeAheadCase{"dropped_with_input_from_a_file", "", {"Enter"}, false, " < /dev/null"},
    TypeAheadCase{"ctrl_c_as_a_byte_with_input_from_a_file", "stty -isig", {"C-c", "Enter"}, true, " < /dev/null"}),
    [](const ::testing::TestParamInfo<TypeAheadCase>& info) { return std::string(info.param.name); });

// Into a pipe to less: zad leaves the terminal to the pager. The pager's screen shows the output
// as it is, the cursor stays visible while both run, and Ctrl-C still ends zad with its message.
TEST_F(InTerminal, PipeToAPagerLeavesTheTerminalAlone) {
    if (access("/usr/bin/less", X_OK) != 0) GTEST_SKIP() << "less is not installed";
    Pane p;
    p.dir.write("many.txt", hit_lines(2000));  // more than the pipe and the output buffer hold
    const std::string expected = quiet_output(p.dir, {"keyword", "many.txt"});
    p.start(80, 25, "export LESSHISTFILE=- LESS=",
            "{ trap : INT; " + zad_q + " keyword many.txt; echo $? > zad.status; } | less");
    ASSERT_TRUE(wait_until([&] {
        const auto r = p.rows();
        return r.size() == 25 && r[24] == ":";
    })) << p.screen_dump();
    std::this_thread::sleep_for(milliseconds(100));  // time for zad to spoil the screen, were it to
    const auto rows = p.rows();
    std::istringstream lines(expected);
    std::string line;
    for (std::size_t i = 0; i < 24 && std::getline(lines, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_EQ(rows[i], line) << "row " << i;
    }
    EXPECT_EQ(p.show("#{cursor_flag}"), "1");
    EXPECT_FALSE(std::filesystem::exists(p.dir.path + "/zad.status")) << "zad should wait for the pager";

    p.send({"C-c"});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(p.dir.path + "/zad.status"); })) << p.screen_dump();
    ASSERT_TRUE(wait_until([&] { return p.file("zad.status") == "0\n"; }, milliseconds(1000))) << p.file("zad.status");
    EXPECT_TRUE(p.has_row(":Interrupted!") || p.has_row("Interrupted!")) << p.screen_dump();
    p.send({"q"});
    expect_sane_end(p);
}

// The version banner and help (here without a viewer, so the banner again) end before the scan's
// console: the screen is not cleared and the cursor never hidden.
TEST_F(InTerminal, VersionAndHelpLeaveTheScreenAlone) {
    Pane p;
    std::filesystem::create_directory(p.dir.path + "/solo");
    std::filesystem::copy_file(zad, p.dir.path + "/solo/zad");
    std::filesystem::permissions(p.dir.path + "/solo/zad", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    p.start(100, 30, fill_rows(10) + "; echo", zad_q + " -v keyword x.txt && ./solo/zad");
    expect_sane_end(p);
    const auto rows = p.rows();
    ASSERT_GE(rows.size(), 12u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(rows[i], filler) << "row " << i;
    // Both banners, with no line end after them.
    EXPECT_TRUE(rows[10].starts_with("ZAD ver.")) << p.screen_dump();
    EXPECT_NE(rows[10].find("$ZAD ver."), std::string::npos) << p.screen_dump();
}

}  // namespace
