// Test support: runs zad inside the test process (run_zad) on files of a temporary directory,
// writing its two streams into files there, and gives back the exact bytes and the exit code.
// Used where a test compares a fast path with the plain read-every-line path.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace zad {

struct InProcessResult {
    int code = -1;
    std::string out, err;
};

// Runs `zad args...` with the program taken to live in dir (so no ZAD.CFG and no viewer is
// found), the given Japanese-locale setting, and RunOptions::read_every_line and narrow_steps as
// asked.
InProcessResult run_in_process(std::vector<std::string> args, const TempDir& dir, bool read_every_line,
                               int dbcs_active, bool narrow_steps = false);

}  // namespace zad
