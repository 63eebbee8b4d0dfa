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

constexpr int job_control_signals[] = {SIGTSTP, SIGCONT, SIGQUIT};
constexpr std::size_t job_control_count = sizeof job_control_signals / sizeof job_control_signals[0];

// The job control handlers' copy of the handoff. Written only while the handlers are not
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

// Gives the terminal back as it was found.
void give_terminal_back() {
    const HandoffCopy& h = handoff_copy;
    if (!h.active) return;
    if (foreground_of(h.text.screen_fd)) write_all(h.text.screen_fd, h.text.show_cursor.data(), h.text.show_cursor.size());
    if (h.has_modes && foreground_of(h.text.keyboard_fd)) tcsetattr(h.text.keyboard_fd, TCSADRAIN, &h.found_modes);
}

// Takes the terminal again as the scan had it.
void take_terminal_again() {
    const HandoffCopy& h = handoff_copy;
    if (!h.active) return;
    if (h.has_modes && foreground_of(h.text.keyboard_fd)) tcsetattr(h.text.keyboard_fd, TCSANOW, &h.key_modes);
    if (foreground_of(h.text.screen_fd)) write_all(h.text.screen_fd, h.text.hide_cursor.data(), h.text.hide_cursor.size());
}

// Delivers sig with its default action (stop, or end the process) from inside its handler.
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
    sigaction(sig, &ours, nullptr);  // after a stop: the process goes on
}

extern "C" void on_job_control(int sig) {
    const int saved_errno = errno;
    if (sig == SIGCONT) {
        take_terminal_again();
    } else {
        give_terminal_back();
        default_action(sig);
    }
    errno = saved_errno;
}

void save_and_install(const int* signals, std::size_t count, const struct sigaction& action,
                      SavedSignalHandlers& saved) {
    saved.actions.assign(count * sizeof(struct sigaction), 0);
    for (std::size_t i = 0; i < count; ++i) {
        struct sigaction found {};
        sigaction(signals[i], nullptr, &found);
        std::memcpy(saved.actions.data() + i * sizeof found, &found, sizeof found);
        if (found.sa_handler != SIG_IGN) sigaction(signals[i], &action, nullptr);
    }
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

void install_job_control_handlers(const TerminalHandoff& handoff, SavedSignalHandlers& saved) {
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
    struct sigaction action {};
    action.sa_handler = on_job_control;
    sigemptyset(&action.sa_mask);
    for (int sig : job_control_signals) sigaddset(&action.sa_mask, sig);  // one at a time
    action.sa_flags = SA_RESTART;  // a stop and a continue are no reason to end a read or write
    save_and_install(job_control_signals, job_control_count, action, saved);
}

void restore_job_control_handlers(SavedSignalHandlers& saved) {
    handoff_copy.active = 0;
    put_back(job_control_signals, job_control_count, saved);
}

bool in_terminal_foreground(int fd) { return isatty(fd) == 1 && foreground_of(fd); }

}  // namespace zad::platform
