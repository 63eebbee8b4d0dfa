#include "platform/signals.h"

#include <signal.h>

namespace zad::platform {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];
bool installed = false;

extern "C" void on_signal(int) { interrupt_requested = 1; }
}  // namespace

void install_interrupt_handlers() {
    interrupt_requested = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns with EINTR
    for (int i = 0; i < 3; ++i) sigaction(handled_signals[i], &action, &saved_actions[i]);
    installed = true;
}

void restore_interrupt_handlers() {
    if (!installed) return;
    for (int i = 0; i < 3; ++i) sigaction(handled_signals[i], &saved_actions[i], nullptr);
    installed = false;
}

}  // namespace zad::platform
