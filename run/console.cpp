#include "run/console.h"

#include "platform/signals.h"

namespace zad {

void console_setup(RunState&) { platform::install_interrupt_handlers(); }

void console_restore(RunState&) { platform::restore_interrupt_handlers(); }

void on_interrupt(RunState& run) {
    platform::channels_flush(run.channels);
    console_restore(run);
    // Written as they stand: the text already ends in CR LF.
    static constexpr char message[] = "\aInterrupted!\r\n";
    platform::write_all(run.channels.err_fd, message, sizeof message - 1);
    throw RunEnd{int(ExitStatus::found)};
}

void check_interrupt(RunState& run) {
    if (platform::interrupt_requested) on_interrupt(run);
}

void poll_keys(RunState& run) { check_interrupt(run); }

}  // namespace zad
