// The console during the scan: the screen window cleared and the cursor hidden, the keyboard read
// between files so that keys typed during the scan are dropped, and Ctrl-C (SIGINT, and SIGTERM
// and SIGHUP) ending the run with "Interrupted!", from console_setup to console_restore.
//
// On this platform:
// - The screen is the controlling terminal and so is the keyboard: standard input when it is a
//   terminal, else /dev/tty (platform/terminal.h). A terminal cannot report its cursor shape: hiding the cursor
//   and showing it again stand in for saving and restoring the shape. The Ctrl-Break checking
//   state has no counterpart; the previous signal handlers are what is saved and put back.
// - During the scan the keyboard is in key mode (no line editing, no echo, signals on), so that
//   the poll between files can take every waiting byte; console_restore puts the terminal modes
//   back exactly.
// - When fd 1 is a pipe, a pager may own the terminal at the same time: the console is then left
//   alone entirely (no clearing, no cursor change, no mode change, no key read). The interrupt
//   signals are caught all the same.
// - A terminal whose foreground the process is not (a background job) is left alone too: using it
//   would stop the process (SIGTTOU, SIGTTIN).
// - Ctrl-Z stops the scan with the terminal given back as it was found (visible cursor, the modes);
//   fg takes it again. Ctrl-\ and every other signal that ends the process (SIGUSR1, SIGABRT...)
//   give it back and then end the process as the signal does. After Ctrl-Z and bg, the scan goes
//   on without reading keys and leaves the terminal alone at its end.
// - While the terminal is held, SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe or
//   beyond the file size limit fails, and the run ends as on any write error.
// - Every ending path writes to the terminal with a short time limit and sets its modes at once,
//   so that a terminal stopped with Ctrl-S cannot hold up the end.
// - on_interrupt keeps the interrupt handlers until the console is restored, so that a second
//   Ctrl-C meanwhile cannot end the program with the terminal still in key mode.
#pragma once

#include "run/run_state.h"

namespace zad {

// Installs the interrupt handlers; unless fd 1 is a pipe: hides the cursor, clears the window of
// screen_rows x screen_columns at the top left of the screen, puts the cursor at its top left
// corner, and puts the keyboard in key mode.
void console_setup(RunState& run);

// Puts back what console_setup changed: the cursor shown, the terminal modes, the handlers.
// Nothing when the console is not set up.
void console_restore(RunState& run);

// Ends the run after an interrupt: the pending output flushed (as far as its reader takes it
// within a short time), the bell and "Interrupted!\r\n" on the error stream, the console restored,
// exit code 0. Throws RunEnd.
[[noreturn]] void on_interrupt(RunState& run);

// Runs on_interrupt when an interrupt signal has arrived since console_setup.
void check_interrupt(RunState& run);

// Between two files: reads and drops the waiting keys; a Ctrl-C byte (3) runs on_interrupt.
void poll_keys(RunState& run);

// console_setup on construction, console_restore on destruction: the console is put back however
// the scan ends.
class ConsoleScope {
public:
    explicit ConsoleScope(RunState& run) : run_(run) { console_setup(run_); }
    ~ConsoleScope() { console_restore(run_); }
    ConsoleScope(const ConsoleScope&) = delete;
    ConsoleScope& operator=(const ConsoleScope&) = delete;

private:
    RunState& run_;
};

}  // namespace zad
