// zad.hlp: the help viewer that the search program starts in its own place.
#include <string>
#include <vector>

#include "help/viewer.h"
#include "platform/signals.h"

namespace {

// While the viewer holds the terminal, a signal that ends it gives the terminal back first, and
// writes to a closed pipe fail (the viewer then ends as on Q) instead of ending it.
zad::platform::TerminalHandoff handoff_of(const zad::platform::Keyboard& keyboard) {
    zad::platform::TerminalHandoff handoff;
    if (keyboard.in_key_mode) {
        handoff.keyboard_fd = keyboard.fd;
        handoff.found_modes = keyboard.saved_modes;
        handoff.key_modes = zad::platform::keyboard_current_modes(keyboard);
    }
    return handoff;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zad;
    // A closed standard descriptor gets /dev/null, so that /dev/tty never lands on it.
    platform::open_standard_descriptors();
    // SIGTERM, SIGHUP or SIGINT while a key is awaited end the viewer as Q does, so that the
    // terminal modes are put back.
    platform::SavedSignalHandlers saved_handlers;
    platform::install_interrupt_handlers(saved_handlers);
    help::Viewer viewer;
    help::ViewerIo& io = viewer.io;
    platform::screen_open(io.screen);
    platform::keyboard_open_terminal(io.keyboard);
    platform::channels_open(io.channels, 1, 2);
    platform::display_open(io.display, 2);
    help::start_viewer(viewer, platform::screen_size(io.screen),
                       std::vector<std::string>(argv + 1, argv + argc));
    {
        // Keys typed while the first page is written wait unechoed, as in the BIOS buffer.
        platform::KeyModeScope key_mode(io.keyboard, false);
        platform::SavedSignalHandlers saved_terminal_handlers;
        platform::install_terminal_handlers(handoff_of(io.keyboard), saved_terminal_handlers);
        try {
            help::run_pager(viewer);
        } catch (const platform::WriteError&) {
            // The error stream is gone: nothing more can be shown, and the viewer always ends
            // with exit code 0.
        } catch (const platform::WriteInterrupted&) {
            // A signal arrived while a page was written: end as on Q.
        }
        platform::restore_terminal_handlers(saved_terminal_handlers);
    }
    // The modes are put back before /dev/tty is closed.
    platform::keyboard_close(io.keyboard);
    platform::display_close(io.display);
    platform::screen_close(io.screen);
    return 0;
}
