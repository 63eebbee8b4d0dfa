#include "platform/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io.h"

namespace zad::platform {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t signal_count = sizeof handled_signals / sizeof handled_signals[0];

extern "C" void on_signal(int) { interrupt_requested = 1; }

// The signals taken while the terminal is held: job control, then every signal whose default
// action ends the process (but the interrupt handlers' three), then the two that are ignored.
constexpr int job_control_signals[] = {SIGTSTP, SIGCONT};
constexpr int ending_signals[] = {
    SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGSYS};
constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};

// The signals in a fixed order (the real-time ones are known only at run time): the first
// job_control_count are the job control ones, up to handled_count those that end the process,
// the rest are ignored.
struct TerminalSignals {
    int numbers[128];
    std::size_t count = 0;
    std::size_t job_control_count = 0;
    std::size_t handled_count = 0;
};

TerminalSignals terminal_signals() {
    TerminalSignals t;
    for (int sig : job_control_signals) t.numbers[t.count++] = sig;
    t.job_control_count = t.count;
    for (int sig : ending_signals) t.numbers[t.count++] = sig;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && t.count < 120; ++sig) t.numbers[t.count++] = sig;
    t.handled_count = t.count;
    for (int sig : ignored_signals) t.numbers[t.count++] = sig;
    return t;
}

// The terminal handlers' copy of the handoff. Written only while the handlers are not
// installed; `active` is cleared before they are removed.
struct HandoffCopy {
    volatile std::sig_atomic_t active = 0;
    bool has_modes = false;
    struct termios found_modes {}, key_modes {};
    TerminalHandoff text;  // the descriptors and the cursor sequences
};
HandoffCopy handoff_copy;

bool foreground_of(int fd) {
    if (fd < 0) return false;
    const pid_t foreground = tcgetpgrp(fd);
    return foreground >= 0 && foreground == getpgrp();
}

// How long giving the terminal back waits for it to take a cursor sequence (a terminal stopped
// with Ctrl-S takes nothing): after the end's output flush and message, the end stays well
// within 100 ms.
constexpr int handler_write_wait_ms = 10;

void write_to_screen(const std::string& bytes) {
    const HandoffCopy& h = handoff_copy;
    if (!bytes.empty() && foreground_of(h.text.screen_fd))
        write_within(h.text.screen_fd, bytes.data(), bytes.size(), handler_write_wait_ms);
}

// Gives the terminal back as it was found.
void give_terminal_back() {
    const HandoffCopy& h = handoff_copy;
    if (!h.active) return;
    if (h.has_modes && foreground_of(h.text.keyboard_fd)) tcsetattr(h.text.keyboard_fd, TCSANOW, &h.found_modes);
    write_to_screen(h.text.show_cursor);
}

// Takes the terminal again as the program had it.
void take_terminal_again() {
    const HandoffCopy& h = handoff_copy;
    if (!h.active) return;
    if (h.has_modes && foreground_of(h.text.keyboard_fd)) tcsetattr(h.text.keyboard_fd, TCSANOW, &h.key_modes);
    write_to_screen(h.text.hide_cursor);
}

// Delivers sig with its default action (stop, or end the process) from inside its handler.
// After a stop the handler is put back; a signal that ends the process keeps the default action,
// so that it ends the process even where a runtime (a thread sanitizer) delivers the raised
// signal only after the handler has returned.
void default_action(int sig) {
    struct sigaction fallback {}, ours {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, &ours);
    sigset_t only, before;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);  // pending: the signal is blocked while its handler runs
    sigprocmask(SIG_UNBLOCK, &only, &before);  // delivered here
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (sig == SIGTSTP) sigaction(sig, &ours, nullptr);  // the process goes on after the stop
}

extern "C" void on_terminal_signal(int sig) {
    const int saved_errno = errno;
    if (sig == SIGCONT) {
        take_terminal_again();
    } else {
        give_terminal_back();
        default_action(sig);
    }
    errno = saved_errno;
}

// Keeps the handlers found for the signals in saved; with only_default, installs the action only
// over a signal found at its default action, else over any not found ignored.
void save_and_install(const int* signals, std::size_t count, const struct sigaction& action,
                      SavedSignalHandlers& saved, bool only_default = false) {
    saved.actions.assign(count * sizeof(struct sigaction), 0);
    for (std::size_t i = 0; i < count; ++i) {
        struct sigaction found {};
        sigaction(signals[i], nullptr, &found);
        std::memcpy(saved.actions.data() + i * sizeof found, &found, sizeof found);
        const bool taken = only_default ? found.sa_handler == SIG_DFL && !(found.sa_flags & SA_SIGINFO)
                                        : found.sa_handler != SIG_IGN;
        if (taken) sigaction(signals[i], &action, nullptr);
    }
}

// save_and_install for more signals, their handlers kept after those already in saved.
void append_installed(const int* signals, std::size_t count, const struct sigaction& action,
                      SavedSignalHandlers& saved) {
    SavedSignalHandlers more;
    save_and_install(signals, count, action, more, true);
    saved.actions.insert(saved.actions.end(), more.actions.begin(), more.actions.end());
}

void put_back(const int* signals, std::size_t count, SavedSignalHandlers& saved) {
    if (saved.actions.size() == count * sizeof(struct sigaction)) {
        for (std::size_t i = 0; i < count; ++i) {
            struct sigaction found {};
            std::memcpy(&found, saved.actions.data() + i * sizeof found, sizeof found);
            sigaction(signals[i], &found, nullptr);
        }
    }
    saved.actions.clear();
}

}  // namespace

void install_interrupt_handlers(SavedSignalHandlers& saved) {
    interrupt_requested = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read or write returns with EINTR
    save_and_install(handled_signals, signal_count, action, saved);
}

void restore_interrupt_handlers(SavedSignalHandlers& saved) {
    put_back(handled_signals, signal_count, saved);
    interrupt_requested = 0;
}

void install_terminal_handlers(const TerminalHandoff& handoff, SavedSignalHandlers& saved) {
    HandoffCopy& h = handoff_copy;
    h.active = 0;
    h.text = handoff;
    h.has_modes = handoff.keyboard_fd >= 0 && handoff.found_modes.size() == sizeof(struct termios) &&
                  handoff.key_modes.size() == sizeof(struct termios);
    if (h.has_modes) {
        std::memcpy(&h.found_modes, handoff.found_modes.data(), sizeof h.found_modes);
        std::memcpy(&h.key_modes, handoff.key_modes.data(), sizeof h.key_modes);
    }
    h.active = 1;
    const TerminalSignals t = terminal_signals();
    struct sigaction action {};
    action.sa_handler = on_terminal_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < t.handled_count; ++i) sigaddset(&action.sa_mask, t.numbers[i]);  // one at a time
    // A stop and a continue are no reason to end a read or write. A signal that ends the process
    // does end a waiting read: where a runtime (a thread sanitizer) runs the handler only once the
    // call has returned, it must return.
    action.sa_flags = SA_RESTART;
    save_and_install(t.numbers, t.job_control_count, action, saved, true);
    action.sa_flags = 0;
    append_installed(t.numbers + t.job_control_count, t.handled_count - t.job_control_count, action, saved);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    append_installed(t.numbers + t.handled_count, t.count - t.handled_count, ignore, saved);
}

void restore_terminal_handlers(SavedSignalHandlers& saved) {
    const TerminalSignals t = terminal_signals();
    sigset_t held, before;
    sigemptyset(&held);
    for (std::size_t i = 0; i < t.count; ++i) sigaddset(&held, t.numbers[i]);
    sigprocmask(SIG_BLOCK, &held, &before);
    give_terminal_back();
    handoff_copy.active = 0;
    put_back(t.numbers, t.count, saved);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool in_terminal_foreground(int fd) { return isatty(fd) == 1 && foreground_of(fd); }

}  // namespace zad::platform
