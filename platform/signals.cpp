#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace zad::platform {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t signal_count = sizeof handled_signals / sizeof handled_signals[0];

extern "C" void on_signal(int) { interrupt_requested = 1; }

}  // namespace

void install_interrupt_handlers(SavedSignalHandlers& saved) {
    interrupt_requested = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read or write returns with EINTR
    saved.actions.assign(signal_count * sizeof(struct sigaction), 0);
    for (std::size_t i = 0; i < signal_count; ++i) {
        struct sigaction found {};
        sigaction(handled_signals[i], nullptr, &found);
        std::memcpy(saved.actions.data() + i * sizeof found, &found, sizeof found);
        if (found.sa_handler != SIG_IGN) sigaction(handled_signals[i], &action, nullptr);
    }
}

void restore_interrupt_handlers(SavedSignalHandlers& saved) {
    if (saved.actions.size() == signal_count * sizeof(struct sigaction)) {
        for (std::size_t i = 0; i < signal_count; ++i) {
            struct sigaction found {};
            std::memcpy(&found, saved.actions.data() + i * sizeof found, sizeof found);
            sigaction(handled_signals[i], &found, nullptr);
        }
    }
    saved.actions.clear();
    interrupt_requested = 0;
}

bool in_terminal_foreground(int fd) {
    if (isatty(fd) != 1) return false;
    const pid_t foreground = tcgetpgrp(fd);
    return foreground >= 0 && foreground == getpgrp();
}

}  // namespace zad::platform
