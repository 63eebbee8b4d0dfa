// Interruption and job control: SIGINT (Ctrl-C), SIGTERM and SIGHUP during the scan, and whether
// the process may use its terminal.
//
// The handler only sets interrupt_requested, the program's one global. It is installed without
// SA_RESTART, so a read or a write that is waiting returns on the signal; the channel writes of
// platform/io.h stop as soon as the flag is set, and the scan looks at it at every reading step.
//
// Choices:
// - A signal found ignored stays ignored: under nohup a hangup does not end the scan, and a job
//   that its shell started with Ctrl-C ignored (a background job) is not ended by it.
// - A process may change the modes of its terminal, read keys from it or write control sequences
//   to it only while it is in the terminal's foreground; elsewhere the job control signals
//   SIGTTOU and SIGTTIN would stop it.
#pragma once

#include <csignal>
#include <vector>

namespace zad::platform {

// Set by the handler; cleared by install_interrupt_handlers and restore_interrupt_handlers.
extern volatile std::sig_atomic_t interrupt_requested;

// The handlers found by install_interrupt_handlers, kept to be put back.
struct SavedSignalHandlers {
    std::vector<unsigned char> actions;  // the OS records of the signals, in order; empty when none are kept
};

// Clears interrupt_requested and installs the flag-setting handler for SIGINT, SIGTERM and SIGHUP
// (those not found ignored), keeping the handlers found in saved.
void install_interrupt_handlers(SavedSignalHandlers& saved);

// Puts back the handlers kept in saved (nothing when none are kept) and clears interrupt_requested.
void restore_interrupt_handlers(SavedSignalHandlers& saved);

// True when fd is a terminal and this process is in its foreground process group.
bool in_terminal_foreground(int fd);

}  // namespace zad::platform
