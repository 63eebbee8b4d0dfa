// The console during the scan: Ctrl-C (SIGINT, and SIGTERM and SIGHUP) handling, and the
// set-up and restore around the scan of all files.
#pragma once

#include "run/run_state.h"

namespace zad {

// Installs the interrupt handling for the scan.
void console_setup(RunState& run);

// Puts back what console_setup changed.
void console_restore(RunState& run);

// Ends the run after an interrupt: pending output flushed, the console restored, the bell and
// "Interrupted!\r\n" on the error stream, exit code 0.
[[noreturn]] void on_interrupt(RunState& run);

// Runs on_interrupt when an interrupt signal has arrived since console_setup.
void check_interrupt(RunState& run);

// Between two files: reads and drops the keys typed meanwhile; a Ctrl-C byte interrupts.
void poll_keys(RunState& run);

}  // namespace zad
