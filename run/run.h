// The run of the search program: start-up, configuration files and command line, the choice
// between the version banner, help and a scan, the preparation of keywords and layout, the scan of
// every file, and the end messages and exit codes. Callable in-process any number of times.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace zad {

struct RunOptions {
    int out_fd = 1;            // the console output and the standard output stream
    int err_fd = 2;            // the error stream
    std::string program_path;  // empty: the running executable's own path
    int dbcs_active = -1;      // -1: from the locale; 0 or 1: as given
    int names_shift_jis = -1;  // file names walked as Shift JIS: -1 from the locale; 0 or 1 as given
    // true: the plain way only: every line is read a byte at a time and searched, no hit is
    // counted in the block or tested before its window is composed, and each concordance line is
    // composed as a string. The output is the same; tests and the fuzzer compare the two.
    bool read_every_line = false;
    // true: the count's -e steps compare 32 bytes at a time even where the processor takes 64
    // (AVX-512BW), and its -w steps look up the bytes next to the hits 32 at a time where it has
    // the 64-byte permute (AVX-512VBMI). The output is the same; tests and the fuzzer compare both
    // widths.
    bool narrow_steps = false;
    // The workers that scan the files: 0, one per core (at most one per file); 1, the files one
    // after the other. The output is the same; tests compare the two.
    int workers = 0;
};

// Runs the program on its arguments (args[0] is the program's name as started) and returns the
// exit code. Every end of the run, including exit_with_message and Ctrl-C, returns through here.
int run_zad(const std::vector<std::string>& args, const RunOptions& options = {});

// The argument loop: options, response files, keyword 1, keyword 2 after -e, file specifications.
void read_arguments(RunState& run, std::vector<std::string>& args);

}  // namespace zad
