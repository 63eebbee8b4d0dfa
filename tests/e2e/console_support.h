// The console and the terminal tests: a zad run on fixture files, timed from a signal to its end,
// and a real terminal under tmux: one private server per test, one pane running a script that
// records the terminal modes before and after the command and the command's exit code, then
// waits, so that the screen stays as the command left it until the server is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/tmux_screen.h"

namespace console_support {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline const std::string zad = ZAD_BINARY;
inline const std::string zad_q = shell_quoted(zad);
constexpr std::uintmax_t huge_size = std::uintmax_t(16) << 30;

// A run is timed up to three times: a machine busy elsewhere can hold a process back for a
// while, and what is measured is whether zad can end within the limit, not the machine's load.
// Every run's bytes and exit code are checked.
constexpr int timed_attempts = 3;
constexpr long end_limit_ms = 100;

inline std::string hit_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "alpha beta keyword gamma " + std::to_string(i) + "\n";
    return text;
}

// A sparse file: it costs no disk space and no time to make, and its scan outlasts every test.
inline void make_sparse(const TempDir& dir, const std::string& name, std::uintmax_t size) {
    dir.write(name, "");
    std::filesystem::resize_file(dir.path + "/" + name, size);
}

// What zad writes for the arguments when nothing interrupts it and no terminal is near.
inline std::string quiet_output(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program({zad, args, dir.path, {}, "", ""}).out;
}

inline bool wait_until(const std::function<bool()>& condition, milliseconds limit = milliseconds(10000)) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

using Pane = TmuxScreen;

// The command has ended with 0, the modes are as it found them and the cursor shows.
inline void expect_sane_end(const Pane& p) {
    ASSERT_TRUE(wait_until([&] { return p.finished(); })) << p.screen_dump();
    EXPECT_EQ(p.file("status"), "0\n");
    EXPECT_EQ(p.file("modes.after"), p.file("modes.before"));
    EXPECT_EQ(p.show("#{cursor_flag}"), "1");
}

class InTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
    }
};

}  // namespace console_support
