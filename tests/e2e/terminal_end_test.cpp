// Hostile conditions in a real terminal (tmux): closed standard descriptors, signals whose
// default ends the process, write errors while the terminal is held, and a terminal stopped with
// Ctrl-S. Whatever happens, the terminal is given back as it was found.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <termios.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/console_support.h"

namespace {

using namespace console_support;

// Closed standard descriptors: /dev/null takes their place, so neither /dev/tty nor a searched
// file lands on them; the terminal keeps its modes and its cursor, and no concordance line
// reaches the terminal when the output was closed.
struct ClosedCase {
    const char* name;
    std::string redirections;
    bool output_in_file;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptors : public InTerminal, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptors, LeaveTheTerminalAsItWas) {
    const ClosedCase& c = GetParam();
    Pane p;
    p.dir.write("head.txt", hit_lines(50));
    const std::string expected = quiet_output(p.dir, {"keyword", "head.txt"});
    p.start(80, 25, "", zad_q + " keyword head.txt " + c.redirections);
    expect_sane_end(p);
    for (const std::string& row : p.rows()) EXPECT_EQ(row.find("keyword gamma"), std::string::npos) << p.screen_dump();
    if (c.output_in_file) {
        const std::string out = p.file("out.txt");
        EXPECT_TRUE(out == expected) << byte_diff(expected, out);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedDescriptors, ::testing::Values(
    ClosedCase{"input", "<&- 2>err.txt >out.txt", true},
    ClosedCase{"output", ">&-", false},
    ClosedCase{"input_and_error", "<&- 2>&- >out.txt", true}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// A signal whose default ends the process, sent during the scan: the terminal is given back
// first (modes, cursor), then the signal takes its course.
class EndingSignal : public InTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, GivesTheTerminalBackThenEndsTheProcess) {
    Pane p;
    make_sparse(p.dir, "big.txt", huge_size);
    p.start(80, 25, "ulimit -c 0", "( sh -c 'echo $PPID' > zad.pid; exec " + zad_q + " keyword big.txt )");
    ASSERT_TRUE(wait_until([&] { return (p.local_modes() & (ICANON | ECHO)) == 0 && p.show("#{cursor_flag}") == "0"; }))
        << p.screen_dump();
    ASSERT_EQ(kill(std::stoi(p.file("zad.pid")), GetParam()), 0);
    ASSERT_TRUE(wait_until([&] { return p.finished(); })) << p.screen_dump();
    EXPECT_EQ(p.file("status"), std::to_string(128 + GetParam()) + "\n");
    EXPECT_EQ(p.file("modes.after"), p.file("modes.before"));
    EXPECT_EQ(p.show("#{cursor_flag}"), "1");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGUSR1, SIGABRT, SIGALRM),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// While the terminal is held a failed write ends the run as a write error does, never as the
// signal would: a closed pipe on the error stream quietly (exit 4), the file size limit with its
// message (exit 4); the terminal is given back either way.
TEST_F(InTerminal, WriteErrorsWhileTheTerminalIsHeldEndTheRunWithTheTerminalGivenBack) {
    {
        Pane p;
        p.dir.write("head.txt", hit_lines(5));
        // The reader has gone before zad starts: its count line meets a closed pipe.
        p.start(80, 25, "", "{ sleep 0.3; " + zad_q + " -c keyword head.txt 2>&1 >/dev/null; echo $? > zad.code; } | true");
        expect_sane_end(p);
        EXPECT_EQ(p.file("zad.code"), "4\n");
    }
    {
        Pane p;
        p.dir.write("many.txt", hit_lines(20000));  // about 1.5 MB of output
        p.start(80, 25, "ulimit -f 200", zad_q + " keyword many.txt > out.txt");
        ASSERT_TRUE(wait_until([&] { return p.finished(); })) << p.screen_dump();
        EXPECT_EQ(p.file("status"), "4\n");
        EXPECT_EQ(p.file("modes.after"), p.file("modes.before"));
        EXPECT_EQ(p.show("#{cursor_flag}"), "1");
        EXPECT_TRUE(p.has_row("zad: cannot write the output: File too large")) << p.screen_dump();
    }
}

// Output stopped with Ctrl-S: zad waits in a write to the terminal. SIGTERM still ends it within
// the limit (nothing waits for the terminal on the way out), with the modes put back; Ctrl-Q then
// lets the terminal go on.
TEST_F(InTerminal, AStoppedTerminalCannotHoldUpTheEnd) {
    long best_ms = -1;
    for (int attempt = 0; attempt < timed_attempts && !(best_ms >= 0 && best_ms < end_limit_ms); ++attempt) {
        Pane p;
        p.dir.write("many.txt", hit_lines(50000));
        p.start(80, 25, "", "( sh -c 'echo $PPID' > zad.pid; exec " + zad_q + " keyword many.txt )");
        ASSERT_TRUE(wait_until([&] {
            for (const std::string& row : p.rows())
                if (row.find("keyword gamma") != std::string::npos) return true;
            return false;
        })) << p.screen_dump();
        p.send({"C-s"});
        const pid_t pid = std::stoi(p.file("zad.pid"));
        std::this_thread::sleep_for(milliseconds(200));  // the terminal's queue fills, zad waits
        const auto gone = [&] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string pid_text, name, state;
            return !(stat >> pid_text >> name >> state) || state == "Z";
        };
        ASSERT_FALSE(gone()) << "zad ended before the signal: make many.txt longer";
        const Clock::time_point sent = Clock::now();
        kill(pid, SIGTERM);
        const bool ended = wait_until(gone, milliseconds(3000));
        const long ms = long(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count());
        p.send({"C-q"});
        ASSERT_TRUE(ended) << "zad waited for the stopped terminal";
        ASSERT_TRUE(wait_until([&] { return p.finished(); })) << p.screen_dump();
        EXPECT_EQ(p.file("status"), "0\n");
        EXPECT_EQ(p.file("modes.after"), p.file("modes.before"));
        if (best_ms < 0 || ms < best_ms) best_ms = ms;
    }
    EXPECT_LT(best_ms, end_limit_ms);
}

}  // namespace
