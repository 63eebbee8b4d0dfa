// Interruption, job control and every other signal while the terminal is held: SIGINT (Ctrl-C),
// SIGTERM and SIGHUP during the scan, the signals that would end the process with the terminal
// still taken, and whether the process may use its terminal.
//
// The handler only sets interrupt_requested, the program's one global. It is installed without
// SA_RESTART, so a read or a write that is waiting returns on the signal; the channel writes of
// platform/io.h stop as soon as the flag is set, and the scan looks at it at every reading step.
//
// Choices:
// - A signal found ignored stays ignored: under nohup a hangup does not end the scan, and a job
//   that its shell started with Ctrl-C ignored (a background job) is not ended by it.
// - While a program holds the terminal (key mode, a hidden cursor), no signal leaves it broken:
//   - Ctrl-Z (SIGTSTP) first gives the terminal back as it was found (modes, visible cursor), then
//     stops the process as the default action does; when the process goes on in the terminal's
//     foreground (SIGCONT, after fg), key mode and the hidden cursor come back.
//   - Ctrl-\ (SIGQUIT) and every other signal whose default action ends the process or dumps
//     its core (SIGUSR1, SIGALRM, SIGABRT, SIGSEGV, the real-time signals...) give the terminal
//     back and then take their default action. SIGINT, SIGTERM and SIGHUP are the interrupt
//     handlers' own.
//   - SIGPIPE and SIGXFSZ are ignored, so that a write to a pipe whose reader has gone, or beyond
//     the file size limit, fails (EPIPE, EFBIG) and the program ends through its write error.
//   Only signals found at their default action are taken: a handler found in place (a
//   sanitizer's, a test's) stays.
//   These handlers read their own copy of what to write (a TerminalHandoff), since a handler can
//   reach nothing else, and do only async-signal-safe work. Their terminal writes wait at most
//   a short time and the modes are set at once (TCSANOW), so that a terminal stopped with Ctrl-S
//   cannot hold them up.
// - A process may change the modes of its terminal, read keys from it or write control sequences
//   to it only while it is in the terminal's foreground; elsewhere the job control signals
//   SIGTTOU and SIGTTIN would stop it.
#pragma once

#include <csignal>
#include <string>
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

// What the terminal handlers switch: the keyboard's modes as found and in key mode, and the
// control sequences that show and hide the cursor on the screen.
struct TerminalHandoff {
    int keyboard_fd = -1;                        // -1: no modes are switched
    std::vector<unsigned char> found_modes;      // termios records, as saved by the keyboard
    std::vector<unsigned char> key_modes;
    int screen_fd = -1;                          // -1: no cursor sequences are written
    std::string show_cursor, hide_cursor;
};

// Keeps a copy of handoff for the handlers, installs them for SIGTSTP, SIGCONT and the signals
// that end the process, and ignores SIGPIPE and SIGXFSZ (those found at their default action),
// keeping the handlers found in saved.
void install_terminal_handlers(const TerminalHandoff& handoff, SavedSignalHandlers& saved);

// Gives the terminal back as the handlers do (the modes as found, at once; the cursor shown when
// the screen takes it within a short time) with those signals held off, then puts back the
// handlers kept in saved and lets a signal that came meanwhile take its course. The copy of the
// handoff is no longer used.
void restore_terminal_handlers(SavedSignalHandlers& saved);

// True when fd is a terminal and this process is in its foreground process group.
bool in_terminal_foreground(int fd);

}  // namespace zad::platform
