// zad.hlp: the help viewer that the search program starts in its own place.
#include <string>
#include <vector>

#include "help/viewer.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    using namespace zad;
    platform::ignore_broken_pipe_signal();
    // SIGTERM, SIGHUP or SIGINT while a key is awaited end the viewer as Q does, so that the
    // terminal modes are put back.
    platform::SavedSignalHandlers saved_handlers;
    platform::install_interrupt_handlers(saved_handlers);
    help::Viewer viewer;
    help::ViewerIo& io = viewer.io;
    platform::screen_open(io.screen);
    platform::keyboard_open(io.keyboard, 0);
    platform::channels_open(io.channels, 1, 2);
    platform::display_open(io.display, 2);
    help::start_viewer(viewer, platform::screen_size(io.screen),
                       std::vector<std::string>(argv + 1, argv + argc));
    {
        // Keys typed while the first page is written wait unechoed, as in the BIOS buffer.
        platform::KeyModeScope key_mode(io.keyboard, false);
        try {
            help::run_pager(viewer);
        } catch (const platform::WriteError&) {
            // The error stream is gone: nothing more can be shown, and the viewer always ends
            // with exit code 0.
        } catch (const platform::WriteInterrupted&) {
            // A signal arrived while a page was written: end as on Q.
        }
    }
    platform::display_close(io.display);
    platform::screen_close(io.screen);
    return 0;
}
