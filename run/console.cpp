#include "run/console.h"

#include "common/screen.h"

namespace zad {

namespace {

// How long the end after an interrupt waits for the readers of fd 1 and of the error stream.
constexpr int output_wait_ms = 40;
constexpr int message_wait_ms = 20;

void setup_screen(RunState& run) {
    ConsoleState& c = run.console;
    platform::screen_open(c.screen);
    if (!platform::screen_present(c.screen)) return;
    if (!platform::in_terminal_foreground(c.screen.fd)) {
        platform::screen_close(c.screen);
        return;
    }
    platform::screen_hide_cursor(c.screen);
    c.cursor_hidden = true;
    const std::uint8_t attribute = common::read_attribute_at_cursor(c.screen);
    const Settings& s = run.setup.settings;
    common::clear_window(c.screen, {0, 0, s.screen_rows - 1, s.screen_columns - 1}, attribute);
    platform::screen_move_cursor(c.screen, 0, 0);
}

void setup_keyboard(RunState& run) {
    ConsoleState& c = run.console;
    platform::keyboard_open_terminal(c.keyboard);
    if (c.keyboard.terminal && platform::in_terminal_foreground(c.keyboard.fd))
        c.reads_keys = platform::keyboard_enter_key_mode(c.keyboard, true);
}

// Ctrl-Z, Ctrl-\ and the other signals that end the process give the terminal back before the
// process stops or ends; fg takes it again. Writes to a closed pipe or beyond the file size limit
// fail instead of ending the process.
void setup_terminal_signals(RunState& run) {
    ConsoleState& c = run.console;
    if (!c.cursor_hidden && !c.reads_keys) return;
    platform::TerminalHandoff handoff;
    if (c.cursor_hidden) {
        handoff.screen_fd = c.screen.fd;
        handoff.show_cursor = c.screen.show;
        handoff.hide_cursor = c.screen.hide;
    }
    if (c.reads_keys) {
        handoff.keyboard_fd = c.keyboard.fd;
        handoff.found_modes = c.keyboard.saved_modes;
        handoff.key_modes = platform::keyboard_current_modes(c.keyboard);
    }
    platform::install_terminal_handlers(handoff, c.saved_job_control);
}

}  // namespace

void console_setup(RunState& run) {
    ConsoleState& c = run.console;
    console_restore(run);
    platform::install_interrupt_handlers(c.saved_handlers);
    c.set_up = true;
    if (platform::is_pipe(run.channels.out_fd)) return;  // a pager may own the terminal
    setup_screen(run);
    setup_keyboard(run);
    setup_terminal_signals(run);
}

void console_restore(RunState& run) {
    ConsoleState& c = run.console;
    if (!c.set_up) return;
    // The terminal is given back (modes, cursor) with its signals held off; after Ctrl-Z and bg
    // the process finds it given back already, and touching it there would stop the process
    // (SIGTTOU). Each write waits only a short time: a stopped terminal cannot hold up the end.
    platform::restore_terminal_handlers(c.saved_job_control);
    c.cursor_hidden = false;
    // The modes are put back before /dev/tty is closed.
    platform::keyboard_close(c.keyboard);
    c.reads_keys = false;
    platform::screen_close(c.screen);
    platform::restore_interrupt_handlers(c.saved_handlers);
    c.set_up = false;
}

void on_interrupt(RunState& run) {
    platform::channels_flush_within(run.channels, output_wait_ms);
    // Written as they stand: the text already ends in CR LF.
    static constexpr char message[] = "\aInterrupted!\r\n";
    platform::write_within(run.channels.err_fd, message, sizeof message - 1, message_wait_ms);
    console_restore(run);
    throw RunEnd{int(ExitStatus::found)};
}

void check_interrupt(RunState& run) {
    if (platform::interrupt_requested) on_interrupt(run);
}

void poll_keys(RunState& run) {
    check_interrupt(run);
    ConsoleState& c = run.console;
    // In the background (after Ctrl-Z and bg) a read would stop the process (SIGTTIN).
    if (!c.reads_keys || (c.keyboard.terminal && !platform::in_terminal_foreground(c.keyboard.fd))) return;
    while (platform::key_waiting(c.keyboard)) {
        const std::optional<platform::Key> key = platform::read_key(c.keyboard);
        if (!key) break;  // end of input, a read error, or a signal (looked at below)
        if (key->character == 3 && key->scan == 0) on_interrupt(run);
    }
    check_interrupt(run);
}

}  // namespace zad
