/*
 * Calls run_zad directly with both streams sent to files in the caller's directory, then reads
 * those files back as the result.
 */
#include "tests/support/in_process.h"

#include <fcntl.h>
#include <unistd.h>

#include "run/run.h"

namespace zad {

InProcessResult run_in_process(std::vector<std::string> args, const TempDir& dir, bool read_every_line,
                               int dbcs_active, bool narrow_steps) {
    const std::string out = dir.path + "/out", err = dir.path + "/err";
    RunOptions options;
    // O_TRUNC empties the file, so a second run in the same directory does not return the first
    // run's bytes.
    options.out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.program_path = dir.path + "/zad";
    options.dbcs_active = dbcs_active;
    options.read_every_line = read_every_line;
    options.narrow_steps = narrow_steps;
    // Callers pass the arguments alone; run_zad gets a program name in front.
    args.insert(args.begin(), "zad");
    InProcessResult r;
    r.code = run_zad(args, options);
    close(options.out_fd);
    close(options.err_fd);
    r.out = dir.read("out");
    r.err = dir.read("err");
    return r;
}

}  // namespace zad
