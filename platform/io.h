// Output channels as the program sees them, on POSIX file descriptors:
// - the console output: bytes to fd 1 exactly as given (texts already end in CR LF);
// - the standard output stream: DOS text mode, every "\n" goes out as "\r\n";
// - the error stream: fd 2, also DOS text mode, unbuffered.
// The first two share ONE buffered writer on fd 1 so that their bytes come out in program order.
// It is line-buffered when fd 1 is a terminal and block-buffered otherwise, and it is flushed
// before anything goes to the error stream. Every write is checked: a failing or short write
// throws WriteError, so that no output is ever lost silently.
//
// The channel writes give way to an interrupt: when an interrupt signal is pending
// (platform/signals.h) they write nothing more and throw WriteInterrupted, also from inside a write
// that waits for a reader that does not read. Into a pipe, fd 1 is written no faster than the
// pipe has room, and a write that has to wait for room ends at a line end, so that what the
// reader has got when an interrupt comes is whole lines. The end after an interrupt then writes what it can
// within a short time (channels_flush_within, write_within), so that a stuck reader never holds
// the program up.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zad::platform {

struct WriteError {
    int error_number;  // errno of the failed write; EPIPE when the reader went away
};

// Thrown by the channel writes when an interrupt signal is pending. The bytes for fd 1 that were
// not written yet stay pending in the buffer (those of one write larger than the buffer, as far as
// they fit).
struct WriteInterrupted {};

struct OutputChannels {
    int out_fd = 1;
    int err_fd = 2;
    bool line_buffered = false;
    bool out_fifo = false;     // out_fd is a pipe: written in whole lines as far as it has room
    std::vector<char> buffer;  // pending bytes for out_fd
    std::size_t used = 0;
    // Into a pipe: its size as last asked (0: to be asked), and the bytes written into it so far.
    // Once a long output has gone into it, the pipe is asked to hold more and the buffer grows,
    // so that the output goes in fewer, larger writes (each write wakes the reader).
    std::size_t pipe_capacity = 0;
    std::size_t pipe_written = 0;
};

// At start: puts /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file
// the program opens later lands there (output written onto the terminal, or the terminal closed
// as though it were a file).
void open_standard_descriptors();

// Prepares the channels on the two descriptors; the buffer is allocated here, once.
void channels_open(OutputChannels& ch, int out_fd, int err_fd);

// Console output: the bytes, unchanged.
void console_write(OutputChannels& ch, std::string_view bytes);

// Room for size bytes of console output right after the pending bytes of fd 1, to be written in
// place (flushing first when they do not fit); null when size is more than the buffer holds. What
// is written there counts once console_commit says how much it is.
char* console_room(OutputChannels& ch, std::size_t size);

// Adds the first size bytes written at console_room to the pending bytes, as console_write would.
void console_commit(OutputChannels& ch, std::size_t size);

// Standard output stream: the text with each "\n" written as "\r\n".
void stdout_write(OutputChannels& ch, std::string_view text);

// Error stream: flushes fd 1 first, then writes the text with each "\n" as "\r\n".
void stderr_write(OutputChannels& ch, std::string_view text);

// Writes every pending byte of fd 1. Throws WriteError on failure.
void channels_flush(OutputChannels& ch);

// For the end after an interrupt: writes the pending bytes of fd 1 as far as the descriptor takes
// them within timeout_ms, then drops the rest. Only whole lines go out (a line cut short by an
// earlier write is completed first), each write ending at a line end and no longer than a pipe
// takes at once, so that a reader gets whole lines only; an incomplete last line is dropped. A
// single line longer than PIPE_BUF is the one thing the time limit can still cut. Ignores the
// interrupt flag; never throws.
void channels_flush_within(OutputChannels& ch, int timeout_ms);

// Writes the bytes to a descriptor as far as it takes them within timeout_ms (a pipe whose reader
// does not read, or has gone, takes nothing more; nor does a terminal stopped with Ctrl-S).
// Ignores the interrupt flag. True when all of them were written. Only poll, write and the
// monotonic clock are used, so that the terminal signal handlers may call it.
bool write_within(int fd, const char* data, std::size_t size, int timeout_ms);

// Writes all of the bytes to a descriptor, retrying on EINTR. False on failure (errno set).
// Only write() is called: signal handlers may use it too.
bool write_all(int fd, const char* data, std::size_t size);

// True when the descriptor is a terminal.
bool is_terminal(int fd);

// True when the descriptor is a pipe (or a socket): a reader such as a pager runs at the same time.
bool is_pipe(int fd);

}  // namespace zad::platform
