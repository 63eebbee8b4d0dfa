#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io.h"
#include "platform/signals.h"

// term.h defines every capability name as a macro (lines, columns, bell...), so it comes last
// and this file avoids those names.
#include <term.h>

namespace zad::platform {

namespace {

// How long the rest of an escape sequence may take to arrive from a terminal before a lone ESC
// is taken as the ESC key.
constexpr int escape_wait_ms = 100;
// A sequence longer than this is no key the program knows; it is cut there.
constexpr std::size_t longest_sequence = 32;

// Removes terminfo padding ("$<5>", "$<2*/>"), which only matters for hardware terminals.
std::string without_padding(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close) {
                p = close;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

std::string capability(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    return without_padding(value);
}

// Fills the capability strings from the terminfo entry of term_name ($TERM when empty).
void load_capabilities(Screen& screen, const std::string& term_name) {
    int error = 0;
    if (setupterm(term_name.empty() ? nullptr : term_name.c_str(), screen.fd, &error) != 0) return;  // 0 is OK
    screen.move_to = capability("cup");
    screen.erase_to_end = capability("el");
    screen.erase_count = capability("ech");
    screen.set_region = capability("csr");
    screen.reverse_one = capability("ri");
    screen.reverse_count = capability("rin");
    screen.insert_count = capability("il");
    screen.delete_count = capability("dl");
    screen.hide = capability("civis");
    screen.show = capability("cnorm");
    screen.save = capability("sc");
    screen.restore = capability("rc");
    del_curterm(cur_term);
}

std::string with_parameters(const std::string& format, int a, int b = 0) {
    if (format.empty()) return {};
    char* text = tiparm(format.c_str(), a, b);
    return text ? without_padding(text) : std::string();
}

// Opens the controlling terminal on a descriptor above 2 (see the header), or gives -1.
int open_controlling_terminal() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && fd <= 2) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = high;
    }
    return fd;
}

void send(Screen& screen, const std::string& bytes) {
    if (screen.fd < 0 || bytes.empty()) return;
    write_all(screen.fd, bytes.data(), bytes.size());  // the screen reports nothing, like the BIOS
}

std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

Key function_key_for_number(int number) {
    // The "ESC [ n ~" numbers of the editing and function keys.
    switch (number) {
        case 1: case 7: return {0, scan_home};
        case 2: return {0, scan_insert};
        case 3: return {0, scan_delete};
        case 4: case 8: return {0, scan_end};
        case 5: return {0, scan_page_up};
        case 6: return {0, scan_page_down};
        case 11: case 12: case 13: case 14: case 15:
            return {0, static_cast<unsigned char>(scan_f1 + number - 11)};
        case 17: case 18: case 19: case 20: case 21:
            return {0, static_cast<unsigned char>(scan_f1 + 5 + number - 17)};
        case 23: return {0, scan_f11};
        case 24: return {0, scan_f12};
        default: return {0, 0};
    }
}

// The key named by the final byte of "ESC [ ... final" or "ESC O final".
Key key_for_final(unsigned char final_byte) {
    switch (final_byte) {
        case 'A': return {0, scan_up};
        case 'B': return {0, scan_down};
        case 'C': return {0, scan_right};
        case 'D': return {0, scan_left};
        case 'H': return {0, scan_home};
        case 'F': return {0, scan_end};
        case 'P': case 'Q': case 'R': case 'S':
            return {0, static_cast<unsigned char>(scan_f1 + final_byte - 'P')};
        default: return {0, 0};
    }
}

KeyDecode decode_csi(std::string_view bytes, bool no_more_bytes) {
    // ESC [ parameters (30h-3Fh), intermediates (20h-2Fh), final (40h-7Eh).
    std::size_t i = 2;
    int first_number = 0;
    bool in_first = true;
    while (i < bytes.size() && i < longest_sequence) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x40 && c <= 0x7E) {
            Key key = c == '~' ? function_key_for_number(first_number) : key_for_final(c);
            return {true, key, i + 1};
        }
        if (c < 0x20 || c > 0x3F) return {true, {0x1B, 0}, 1};  // not a sequence: ESC alone
        if (c >= '0' && c <= '9' && in_first) {
            if (first_number < 1000) first_number = first_number * 10 + (c - '0');
        } else {
            in_first = false;
        }
        ++i;
    }
    if (i >= longest_sequence) return {true, {0, 0}, i};
    if (no_more_bytes) return {true, {0, 0}, bytes.size()};
    return {false, {}, 0};
}

}  // namespace

void screen_open(Screen& screen) {
    screen = Screen{};
    if (isatty(2) == 1) {
        screen.fd = 2;
    } else {
        const int fd = open_controlling_terminal();
        if (fd < 0) return;
        screen.fd = fd;
        screen.owns_fd = true;
    }
    load_capabilities(screen, {});
}

void screen_open_fd(Screen& screen, int fd, const std::string& term_name) {
    screen = Screen{};
    screen.fd = fd;
    load_capabilities(screen, term_name);
}

void screen_close(Screen& screen) {
    if (screen.owns_fd && screen.fd >= 0) ::close(screen.fd);
    screen = Screen{};
}

bool screen_present(const Screen& screen) { return screen.fd >= 0; }

ScreenSize screen_size(const Screen& screen) {
    ScreenSize size;
    struct winsize ws {};
    if (screen.fd >= 0 && ioctl(screen.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        size.width = ws.ws_col;
        size.height = ws.ws_row;
    }
    return size;
}

void screen_clear_window(Screen& screen, int top, int left, int bottom, int right) {
    if (screen.fd < 0 || screen.move_to.empty() || top > bottom || left > right) return;
    const int count = right - left + 1;
    const bool to_row_end = right >= screen_size(screen).width - 1 && !screen.erase_to_end.empty();
    std::string out;
    for (int row = top; row <= bottom; ++row) {
        out += with_parameters(screen.move_to, row, left);
        if (to_row_end)
            out += screen.erase_to_end;
        else if (!screen.erase_count.empty())
            out += with_parameters(screen.erase_count, count);
        else
            out += std::string(std::size_t(count), ' ');
    }
    send(screen, out);
}

void screen_move_cursor(Screen& screen, int row, int column) {
    send(screen, with_parameters(screen.move_to, row, column));
}

void screen_scroll_down(Screen& screen, int top, int bottom, int count) {
    if (screen.fd < 0 || screen.move_to.empty() || top > bottom || count <= 0) return;
    const int height = screen_size(screen).height;
    std::string out;
    if (!screen.set_region.empty() && (!screen.reverse_one.empty() || !screen.reverse_count.empty())) {
        // Scroll inside a region of the window's rows, then give the whole screen back.
        out += with_parameters(screen.set_region, top, bottom);
        out += with_parameters(screen.move_to, top, 0);
        out += screen.reverse_count.empty() ? repeated(screen.reverse_one, count)
                                            : with_parameters(screen.reverse_count, count);
        out += with_parameters(screen.set_region, 0, height - 1);
    } else if (!screen.insert_count.empty() && !screen.delete_count.empty()) {
        // Without a region: take the rows that would fall out of the window away first, so the
        // rows below it do not move, then open the blank rows at its top.
        const int moved = count > bottom - top + 1 ? bottom - top + 1 : count;
        out += with_parameters(screen.move_to, bottom - moved + 1, 0);
        out += with_parameters(screen.delete_count, moved);
        out += with_parameters(screen.move_to, top, 0);
        out += with_parameters(screen.insert_count, moved);
    }
    send(screen, out);
}

void screen_hide_cursor(Screen& screen) { send(screen, screen.hide); }
void screen_show_cursor(Screen& screen) { send(screen, screen.show); }
void screen_save_cursor(Screen& screen) { send(screen, screen.save); }
void screen_restore_cursor(Screen& screen) { send(screen, screen.restore); }

KeyDecode decode_key(std::string_view bytes, bool no_more_bytes) {
    if (bytes.empty()) return {false, {}, 0};
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    if (first != 0x1B) return {true, {first, 0}, 1};
    if (bytes.size() < 2) {
        if (no_more_bytes) return {true, {0x1B, 0}, 1};
        return {false, {}, 0};
    }
    if (bytes[1] == '[') return decode_csi(bytes, no_more_bytes);
    if (bytes[1] == 'O') {
        if (bytes.size() < 3) {
            if (no_more_bytes) return {true, {0x1B, 0}, 1};
            return {false, {}, 0};
        }
        return {true, key_for_final(static_cast<unsigned char>(bytes[2])), 3};
    }
    return {true, {0x1B, 0}, 1};  // ESC followed by an ordinary byte: two keys
}

void keyboard_open(Keyboard& keyboard, int fd) {
    keyboard = Keyboard{};
    keyboard.fd = fd;
    keyboard.terminal = isatty(fd) == 1;
}

void keyboard_open_terminal(Keyboard& keyboard) {
    keyboard_open(keyboard, 0);
    if (keyboard.terminal) return;
    const int fd = open_controlling_terminal();
    if (fd < 0) return;
    keyboard_open(keyboard, fd);
    keyboard.owns_fd = true;
}

void keyboard_close(Keyboard& keyboard) {
    keyboard_restore_modes(keyboard);
    if (keyboard.owns_fd) ::close(keyboard.fd);
    keyboard = Keyboard{};
}

bool keyboard_enter_key_mode(Keyboard& keyboard, bool signals) {
    if (!keyboard.terminal || keyboard.in_key_mode) return keyboard.in_key_mode;
    struct termios modes {};
    if (tcgetattr(keyboard.fd, &modes) != 0) return false;
    keyboard.saved_modes.assign(sizeof modes, 0);
    std::memcpy(keyboard.saved_modes.data(), &modes, sizeof modes);
    modes.c_lflag &= ~tcflag_t(ICANON | ECHO);
    if (!signals) modes.c_lflag &= ~tcflag_t(ISIG);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(keyboard.fd, TCSANOW, &modes) != 0) {
        keyboard.saved_modes.clear();
        return false;
    }
    keyboard.in_key_mode = true;
    return true;
}

void keyboard_restore_modes(Keyboard& keyboard) {
    if (keyboard.saved_modes.size() != sizeof(struct termios)) return;
    struct termios modes {};
    std::memcpy(&modes, keyboard.saved_modes.data(), sizeof modes);
    // Interrupted by a signal, the call is made again: the modes must come back. A process sent
    // to the background meanwhile leaves them to the shell that owns the terminal now (it would
    // be stopped with SIGTTOU). TCSANOW: waiting for queued output to drain would hold the end
    // up for as long as the terminal is stopped.
    if (in_terminal_foreground(keyboard.fd))
        while (tcsetattr(keyboard.fd, TCSANOW, &modes) != 0 && errno == EINTR) {
        }
    keyboard.saved_modes.clear();
    keyboard.in_key_mode = false;
}

std::vector<unsigned char> keyboard_current_modes(const Keyboard& keyboard) {
    struct termios modes {};
    if (!keyboard.terminal || tcgetattr(keyboard.fd, &modes) != 0) return {};
    std::vector<unsigned char> record(sizeof modes);
    std::memcpy(record.data(), &modes, sizeof modes);
    return record;
}

KeyModeScope::KeyModeScope(Keyboard& kb, bool signals) : keyboard(kb) {
    keyboard_enter_key_mode(keyboard, signals);
}

KeyModeScope::~KeyModeScope() { keyboard_restore_modes(keyboard); }

std::optional<Key> read_key(Keyboard& keyboard) {
    for (;;) {
        if (!keyboard.pending.empty()) {
            KeyDecode d = decode_key(keyboard.pending, keyboard.input_ended);
            if (!d.complete && keyboard.terminal) {
                // The rest of a sequence comes at once from a terminal; a lone ESC does not.
                struct pollfd p {keyboard.fd, POLLIN, 0};
                const int ready = poll(&p, 1, escape_wait_ms);
                if (ready == 0) d = decode_key(keyboard.pending, true);
                else if (ready < 0 && errno == EINTR) return std::nullopt;
            }
            if (d.complete) {
                keyboard.pending.erase(0, d.used);
                return d.key;
            }
        } else if (keyboard.input_ended) {
            return std::nullopt;
        }
        char bytes[64];
        const ssize_t n = ::read(keyboard.fd, bytes, sizeof bytes);
        if (n > 0) {
            keyboard.pending.append(bytes, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            return std::nullopt;
        } else {
            keyboard.input_ended = true;  // end of input, or an error that will not go away
        }
    }
}

bool key_waiting(Keyboard& keyboard) {
    if (!keyboard.pending.empty() || keyboard.input_ended) return true;
    struct pollfd p {keyboard.fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

}  // namespace zad::platform
