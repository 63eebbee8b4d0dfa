// Many files scanned at once by the built zad: a reader that goes away ends the whole run
// quietly, every worker with it, as it ends the scan of one file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/run_program.h"

namespace {

// With SIGPIPE at its default the system ends the process on the first write after the reader
// has gone (exit status 128 + 13, as for any filter); with SIGPIPE ignored, zad sees the write
// fail and ends with its write-error code, without a message.
struct ReaderGoneCase {
    std::string name;
    std::string shell_setup;
    std::string exit_status;
};

class ReaderGone : public ::testing::TestWithParam<ReaderGoneCase> {};

TEST_P(ReaderGone, EndsTheRunAtOnce) {
    TempDir dir;
    std::string list;
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "a line with the keyword in it, number " + std::to_string(i) + "\n";
    for (int i = 0; i < 100; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        dir.write(name, text);
        list += name + "\n";
    }
    dir.write("all.lst", list);
    // The shell reports zad's exit status; head takes one line and goes away.
    const std::string script = GetParam().shell_setup + " \"$0\" keyword @all.lst | head -n 1 >/dev/null; echo ${PIPESTATUS[0]}";
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = run_program({"/bin/bash", {"-c", script, ZAD_BINARY}, dir.path, {}, "", ""});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.out, GetParam().exit_status + "\n");
    EXPECT_EQ(r.err, "");
    // Writing all of it (about 80 MB of lines) takes longer than stopping.
    EXPECT_LT(seconds, 20.0);
}

INSTANTIATE_TEST_SUITE_P(Pipe, ReaderGone, ::testing::Values(
    ReaderGoneCase{"SIGPIPE at its default", "", "141"},
    ReaderGoneCase{"SIGPIPE ignored", "trap '' PIPE;", "4"}), case_names::ByName{});

}  // namespace
