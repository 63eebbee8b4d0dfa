// What worker threads need from the system: how many cores this process may run on, and a signal
// mask that keeps the asynchronous signals away from the workers, so that only the thread that
// writes the output (and may wait in a write) is woken by them.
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

}  // namespace zad::platform
