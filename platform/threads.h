// What worker threads need from the system: how many cores this process may run on, a signal
// mask that keeps the asynchronous signals away from the workers, so that only the thread that
// writes the output (and may wait in a write) is woken by them, and the process's memory set up
// for many threads that each hold large buffers.
#pragma once

#include <vector>

namespace zad::platform {

// The cores this process may run on (its CPU affinity, so `taskset -c 0,1` gives 2); at least 1.
int usable_cores();

// The signal mask of a thread as it was before block_async_signals.
struct SavedSignalMask {
    std::vector<unsigned char> mask;  // the OS record; empty when nothing was changed
};

// Blocks in the calling thread the signals the program handles (SIGINT, SIGTERM, SIGHUP, SIGTSTP,
// SIGCONT, SIGQUIT, SIGWINCH) and keeps the previous mask. Threads started meanwhile inherit the
// blocked mask; restore_signal_mask puts the caller's back.
SavedSignalMask block_async_signals();
void restore_signal_mask(const SavedSignalMask& saved);

// For the program's own process, once at its start: buffers of up to some megabytes come from
// the heap and freed memory stays with the process until it ends, and threads get stacks of 2 MiB
// that are kept for the next thread when one ends. A run over many files gives each worker
// buffers of about 2 MB; mapping and unmapping each one (and each 8 MiB stack) apart makes every
// core that runs the process wait, some milliseconds at the end of every run. Nothing else
// changes: the same memory is used, and a failed setting leaves the default.
void prepare_process_memory();

}  // namespace zad::platform
