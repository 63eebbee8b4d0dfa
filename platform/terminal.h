// The screen and the keyboard on a POSIX terminal, in the shape the PC BIOS gave them.
//
// The screen is the controlling terminal: the standard error when it is a terminal, else
// /dev/tty when it can be opened, else there is no screen. Screen operations (clear a window,
// place the cursor, scroll, hide and show the cursor) are the control sequences that terminfo
// gives for $TERM; they are written to the screen only, never into redirected output, and with
// no screen, or a $TERM that terminfo does not know, they do nothing. Text itself is never
// written here: it goes through the program's output channels.
//
// Choices where a terminal differs from the BIOS:
// - The cursor position cannot be read back; save_cursor / restore_cursor stand in for
//   "read the position, set it again later".
// - The size comes from TIOCGWINSZ; 80 x 25 when there is no screen or it reports no size.
// - Windows are blanked and scrolled with the terminal's current colours.
// - The cursor is left where the terminal puts it after a clear or a scroll; callers that care
//   place it afterwards (as every caller does).
//
// The keyboard is the person at the terminal, as the BIOS keyboard was, which no redirection of
// standard input reaches: standard input when it is a terminal, else the controlling terminal
// (/dev/tty) as pagers do, and standard input only when there is no terminal at all (scripts and
// tests). A terminal is put in key mode (non-canonical, no echo, one byte at a time) for as long
// as a KeyModeScope lives, and the modes found before are put back exactly, always at once
// (TCSANOW: output still queued for a stopped terminal never holds up the end). From a pipe or a
// file the bytes are read as they are. Either way the escape sequences of the arrow, page and
// function keys (ESC [ ... and ESC O ...) are turned into the BIOS form: character code 0 and the
// key's scan code.
//
// /dev/tty, when opened, is kept on a descriptor of its own above 2, so that it is never taken for
// standard input, output or error, and is closed only after the modes are put back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zad::platform {

struct ScreenSize {
    int width = 80;   // character columns
    int height = 25;  // rows, the bottom row included
};

struct Screen {
    int fd = -1;           // where control sequences go; -1 when there is no screen
    bool owns_fd = false;  // true when /dev/tty was opened for it
    // terminfo strings for $TERM, padding removed; empty when the terminal lacks them.
    std::string move_to;         // cup: cursor to (row, column)
    std::string erase_to_end;    // el: blank from the cursor to the end of the row
    std::string erase_count;     // ech: blank n columns from the cursor
    std::string set_region;      // csr: scrolling region rows (top, bottom)
    std::string reverse_one;     // ri: scroll the region down one row at its top
    std::string reverse_count;   // rin: scroll down n rows
    std::string insert_count;    // il: insert n rows at the cursor row
    std::string delete_count;    // dl: delete n rows at the cursor row
    std::string hide;            // civis
    std::string show;            // cnorm
    std::string save;            // sc
    std::string restore;         // rc
};

// Finds the screen (standard error, else /dev/tty) and reads its terminfo entry for $TERM.
void screen_open(Screen& screen);

// Uses an open descriptor as the screen with the terminfo entry of term_name, whether or not
// it is a terminal: lets tests see the sequences. The descriptor stays the caller's.
void screen_open_fd(Screen& screen, int fd, const std::string& term_name);

// Closes /dev/tty when screen_open opened it; the screen is then absent.
void screen_close(Screen& screen);

// True when there is a screen to write control sequences to.
bool screen_present(const Screen& screen);

// Columns and rows of the screen; 80 x 25 when there is none or it reports no size.
ScreenSize screen_size(const Screen& screen);

// Blanks rows top..bottom, columns left..right (inclusive; an empty range does nothing).
void screen_clear_window(Screen& screen, int top, int left, int bottom, int right);

// Puts the cursor at row, column (both from 0).
void screen_move_cursor(Screen& screen, int row, int column);

// Moves the rows top..bottom down by count rows across the whole width; the rows that come in
// at the top are blank, the rows outside top..bottom stay as they are.
void screen_scroll_down(Screen& screen, int top, int bottom, int count);

void screen_hide_cursor(Screen& screen);
void screen_show_cursor(Screen& screen);

// Remembers the cursor position; screen_restore_cursor goes back to it (as often as wanted).
void screen_save_cursor(Screen& screen);
void screen_restore_cursor(Screen& screen);

// A key as the BIOS keyboard service gives it: an ordinary byte has its own character code and
// scan code 0; an arrow, page or function key has character code 0 and the key's scan code.
struct Key {
    unsigned char character = 0;
    unsigned char scan = 0;
};

// BIOS scan codes of the keys that arrive as escape sequences.
constexpr unsigned char scan_f1 = 0x3B;  // F1 to F10 are 3Bh to 44h
constexpr unsigned char scan_f11 = 0x85;
constexpr unsigned char scan_f12 = 0x86;
constexpr unsigned char scan_home = 0x47;
constexpr unsigned char scan_up = 0x48;
constexpr unsigned char scan_page_up = 0x49;
constexpr unsigned char scan_left = 0x4B;
constexpr unsigned char scan_right = 0x4D;
constexpr unsigned char scan_end = 0x4F;
constexpr unsigned char scan_down = 0x50;
constexpr unsigned char scan_page_down = 0x51;
constexpr unsigned char scan_insert = 0x52;
constexpr unsigned char scan_delete = 0x53;

struct KeyDecode {
    bool complete = false;  // false: the bytes may be the start of a longer sequence
    Key key;
    std::size_t used = 0;   // bytes that make the key
};

// Decodes the first key of bytes. With no_more_bytes false, a lone ESC or an unfinished
// sequence gives complete = false (wait for more); with it true, a lone ESC is the ESC key and
// an unfinished sequence is an unknown key (character 0, scan 0). An unknown but finished
// sequence is also that unknown key. Needs at least one byte.
KeyDecode decode_key(std::string_view bytes, bool no_more_bytes);

struct Keyboard {
    int fd = 0;
    bool owns_fd = false;  // true when /dev/tty was opened for it
    bool terminal = false;
    bool in_key_mode = false;
    std::vector<unsigned char> saved_modes;  // the terminal modes found by keyboard_enter_key_mode
    std::string pending;                     // bytes read but not yet taken as keys
    bool input_ended = false;
};

// Reads keys from fd as it is (a terminal or not); the descriptor stays the caller's.
void keyboard_open(Keyboard& keyboard, int fd);

// The keyboard of a person at the terminal: standard input when it is a terminal, else /dev/tty
// when it can be opened, else standard input as plain bytes.
void keyboard_open_terminal(Keyboard& keyboard);

// Puts back the modes saved by keyboard_enter_key_mode, then closes /dev/tty when
// keyboard_open_terminal opened it.
void keyboard_close(Keyboard& keyboard);

// On a terminal: saves the modes and switches to key mode; with signals false the interrupt
// and quit characters arrive as ordinary keys (Ctrl-C as code 3). False when fd is no terminal.
bool keyboard_enter_key_mode(Keyboard& keyboard, bool signals);

// Puts back exactly the modes saved by keyboard_enter_key_mode; nothing when none were saved,
// and only forgets them when the process is no longer in the terminal's foreground.
void keyboard_restore_modes(Keyboard& keyboard);

// The modes the terminal has now, as a termios record; empty when fd is no terminal.
std::vector<unsigned char> keyboard_current_modes(const Keyboard& keyboard);

// Key mode for the lifetime of the value: entered on construction, restored on destruction.
struct KeyModeScope {
    KeyModeScope(Keyboard& keyboard, bool signals);
    ~KeyModeScope();
    KeyModeScope(const KeyModeScope&) = delete;
    KeyModeScope& operator=(const KeyModeScope&) = delete;
    Keyboard& keyboard;
};

// Waits for the next key. Empty at the end of input, on a read error, and when a signal handler
// (installed without SA_RESTART) interrupted the wait.
std::optional<Key> read_key(Keyboard& keyboard);

// True when a key (or the end of input) can be read without waiting.
bool key_waiting(Keyboard& keyboard);

}  // namespace zad::platform
