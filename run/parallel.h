// The scan of the file table: one file after the other, or by several workers at once with the
// output written in table order.
//
// With several workers, each takes the next file of the table, scans it with a FileScan of its
// own and keeps what the file writes (FileOutput, with the channel of each write). The run's own
// thread is the only one that writes: it makes the channel writes of the first file not yet
// written as they are handed on (a worker hands them on in pieces of 64 KiB, and whatever it
// keeps once the run has waited 5 ms for that file, so its lines show as they are found), then
// those of the next file, and so on; the key poll and the counters that span files follow each
// file, in table order. What reaches stdout and the error stream is therefore what the
// one-file-after-the-other scan writes, in the same order of channel writes.
//
// Memory: the output kept for files ahead of the one being written is bounded. A worker starts
// no new file while kept_output_start bytes are kept, until half of them are written; a file in
// the middle of its scan goes on until kept_output_limit bytes are kept, and then waits until
// there is room or its turn has come. The file being written waits only for its own output to be
// written (head_output_limit), as the scan of one file waits for its reader.
//
// Stopping: the workers leave the signals to the run's thread. An interrupt signal, a Ctrl-C key,
// a write error or a closed pipe there stops every worker at its next reading step, and the run
// ends as it does after one file.
#pragma once

#include <cstddef>

#include "run/run_state.h"

namespace zad {

// Output kept for files ahead of the one being written: no new file is started beyond the first
// bound, no more is kept beyond the second (bytes).
constexpr std::size_t kept_output_start = std::size_t(4) << 20;
constexpr std::size_t kept_output_limit = std::size_t(8) << 20;
// Output of the file being written that is handed on and not written yet, at most (bytes).
constexpr std::size_t head_output_limit = std::size_t(1) << 20;

// The workers for a run: requested (0: one per core this process may use), at most one per file.
int worker_count(int requested, int files);

// Scans every file of the table with the given number of workers (1: one file after the other in
// this thread), combining files_opened and total_count in table order. Throws ScanInterrupted,
// platform::WriteInterrupted, platform::WriteError, std::bad_alloc or RunEnd as the scan of the
// same files one after the other would, at the same place in the output.
void scan_all_files(RunState& run, int workers);

}  // namespace zad
