/*
 * Thin forwarding from BIOS-style screen calls to the platform layer, with no state kept here.
 */
#include "common/screen.h"

namespace zad::common {

std::uint8_t read_attribute_at_cursor(const platform::Screen&) { return normal_attribute; }

void clear_window(platform::Screen& screen, Window window, std::uint8_t) {
    // The order is top, left, bottom, right; all four are ints, so a swapped pair would still
    // compile.
    platform::screen_clear_window(screen, window.top, window.left, window.bottom, window.right);
}

void beep(platform::OutputChannels& channels) { platform::stderr_write(channels, "\a"); }

}  // namespace zad::common
