// Interruption: SIGINT, SIGTERM and SIGHUP during the scan. The handler only sets a flag; the scan
// looks at it at every reading step, and reads return early on it (no SA_RESTART).
#pragma once

#include <csignal>

namespace zad::platform {

// Set by the handler; cleared by install_interrupt_handlers.
extern volatile std::sig_atomic_t interrupt_requested;

// Installs the flag-setting handler for SIGINT, SIGTERM and SIGHUP, keeping the previous ones.
void install_interrupt_handlers();

// Puts back the handlers found by install_interrupt_handlers.
void restore_interrupt_handlers();

}  // namespace zad::platform
