#include "platform/io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/signals.h"

namespace zad::platform {

namespace {
constexpr std::size_t block_size = 1 << 16;

enum class Outcome { done, failed, interrupted };

// Whether a write's result took bytes; a write that took none is a failure (errno set).
bool took_bytes(ssize_t n) {
    if (n == 0) errno = EIO;
    return n > 0;
}

// Writes the bytes until all are written, a write fails (errno set) or, when stop_on_interrupt
// is set, an interrupt signal is pending. The flag is looked at before every write and after
// every write that a signal cut short or stopped, so a write waiting on a full pipe ends on the
// signal.
Outcome write_bytes(int fd, const char* data, std::size_t size, std::size_t& written, bool stop_on_interrupt) {
    written = 0;
    while (written < size) {
        if (stop_on_interrupt && interrupt_requested) return Outcome::interrupted;
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (!took_bytes(n)) return Outcome::failed;
        written += std::size_t(n);
    }
    return Outcome::done;
}

Outcome write_until_interrupt(int fd, const char* data, std::size_t size, std::size_t& written) {
    return write_bytes(fd, data, size, written, true);
}

// The bytes a pipe surely takes now without waiting: its free pages, counted from the bytes it
// holds, one page short for the partly read page at its head and the partly written one at its
// tail. 0 when that is not known.
std::size_t pipe_room(OutputChannels& ch) {
    const long page = sysconf(_SC_PAGESIZE);
    if (ch.pipe_capacity == 0) {
        const int capacity = fcntl(ch.out_fd, F_GETPIPE_SZ);
        ch.pipe_capacity = capacity > 0 ? std::size_t(capacity) : 0;
    }
    const long capacity = long(ch.pipe_capacity);
    int held = 0;
    if (page <= 0 || capacity <= 0 || ioctl(ch.out_fd, FIONREAD, &held) != 0 || held < 0) return 0;
    const long pages = capacity / page;
    const long taken = (held + page - 1) / page + 1;
    return taken < pages ? std::size_t((pages - taken) * page) : 0;
}

// Waits until the pipe has room for at least PIPE_BUF bytes, or an interrupt signal is pending
// (the signals are let in only during the wait, so that one that comes just before it still
// ends it). False when an interrupt is pending.
bool wait_for_pipe_room(int fd) {
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    struct pollfd p {fd, POLLOUT, 0};
    while (!interrupt_requested && ppoll(&p, 1, nullptr, &before) < 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !interrupt_requested;
}

// Writes the bytes to a pipe as write_until_interrupt does, but each write no longer than the
// pipe takes at once and, when it cannot take the rest, ending at a line end; the wait for room
// comes between writes. So an interrupt never cuts a line that the reader then gets half of
// (only a line longer than the room can still be cut).
Outcome write_lines_to_pipe(OutputChannels& ch, const char* data, std::size_t size, std::size_t& written) {
    const int fd = ch.out_fd;
    written = 0;
    while (written < size) {
        if (interrupt_requested) return Outcome::interrupted;
        std::size_t room = pipe_room(ch);
        if (room == 0) {
            if (!wait_for_pipe_room(fd)) return Outcome::interrupted;
            room = PIPE_BUF;  // a free page, or a reader that has gone (the write says EPIPE)
            ch.pipe_capacity = 0;  // the reader may have changed it: asked again
        }
        std::size_t piece = std::min(room, size - written);
        if (piece < size - written) {
            std::size_t end = piece;
            while (end > 0 && data[written + end - 1] != '\n') --end;
            if (end > 0) piece = end;
        }
        const ssize_t n = ::write(fd, data + written, piece);
        if (n < 0 && errno == EINTR) continue;
        if (!took_bytes(n)) return Outcome::failed;
        written += std::size_t(n);
        ch.pipe_written += std::size_t(n);
    }
    return Outcome::done;
}

// The interrupt-aware write of the bytes for fd 1.
Outcome write_out(OutputChannels& ch, const char* data, std::size_t size, std::size_t& written) {
    return ch.out_fifo ? write_lines_to_pipe(ch, data, size, written)
                       : write_until_interrupt(ch.out_fd, data, size, written);
}

// Output into a pipe of more than this is long: the pipe is asked to hold large_pipe bytes (as
// far as the system lets it) and the buffer grows to large_buffer.
constexpr std::size_t long_output = std::size_t(1) << 20;
constexpr int large_pipe = 1 << 20;
constexpr std::size_t large_buffer = std::size_t(1) << 18;

// With the buffer empty: makes the pipe and the buffer larger once the output is long.
void grow_for_long_output(OutputChannels& ch) {
    if (!ch.out_fifo || ch.pipe_written < long_output || ch.buffer.size() >= large_buffer) return;
    if (ch.pipe_capacity < std::size_t(large_pipe)) fcntl(ch.out_fd, F_SETPIPE_SZ, large_pipe);  // may be refused
    ch.pipe_capacity = 0;
    ch.buffer.assign(large_buffer, 0);
}

void append_raw(OutputChannels& ch, const char* data, std::size_t size) {
    if (ch.used + size > ch.buffer.size()) {
        channels_flush(ch);
        if (size >= ch.buffer.size()) {
            std::size_t written = 0;
            const Outcome outcome = write_out(ch, data, size, written);
            if (outcome == Outcome::interrupted) {
                // Keep what fits of the rest for the end's flush (the buffer is empty here).
                const std::size_t kept = std::min(size - written, ch.buffer.size());
                std::memcpy(ch.buffer.data(), data + written, kept);
                ch.used = kept;
                throw WriteInterrupted{};
            }
            if (outcome == Outcome::failed) throw WriteError{errno};
            return;
        }
    }
    std::memcpy(ch.buffer.data() + ch.used, data, size);
    ch.used += size;
}

void append_text_mode(OutputChannels& ch, std::string_view text) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) {
            append_raw(ch, text.data() + from, text.size() - from);
            break;
        }
        append_raw(ch, text.data() + from, nl - from);
        append_raw(ch, "\r\n", 2);
        from = nl + 1;
    }
}

void flush_if_line_buffered(OutputChannels& ch, std::string_view text) {
    if (ch.line_buffered && text.find('\n') != std::string_view::npos) channels_flush(ch);
}

long now_ms() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The size of the next write of write_pieces_within: at most PIPE_BUF bytes, which a pipe that
// reports room takes whole, so that the write never waits; with whole_lines, the piece ends at
// the last line end within that (a longer line goes in PIPE_BUF pieces).
std::size_t next_piece(const char* data, std::size_t size, bool whole_lines) {
    const std::size_t most = std::min<std::size_t>(size, PIPE_BUF);
    if (!whole_lines) return most;
    for (std::size_t i = most; i > 0; --i)
        if (data[i - 1] == '\n') return i;
    return most;
}

// Writes the bytes in pieces as far as the descriptor takes them before the time limit.
bool write_pieces_within(int fd, const char* data, std::size_t size, int timeout_ms, bool whole_lines) {
    const long deadline = now_ms() + timeout_ms;
    while (size > 0) {
        const long left = deadline - now_ms();
        if (left <= 0) return false;
        struct pollfd p {fd, POLLOUT, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        const ssize_t n = ::write(fd, data, next_piece(data, size, whole_lines));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}
}  // namespace

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so the lowest free one is fd itself.
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    return write_bytes(fd, data, size, written, false) == Outcome::done;
}

void channels_open(OutputChannels& ch, int out_fd, int err_fd) {
    ch.out_fd = out_fd;
    ch.err_fd = err_fd;
    ch.line_buffered = is_terminal(out_fd);
    struct stat st;
    ch.out_fifo = fstat(out_fd, &st) == 0 && S_ISFIFO(st.st_mode);
    ch.buffer.assign(block_size, 0);
    ch.used = 0;
    ch.pipe_capacity = ch.pipe_written = 0;
}

void console_write(OutputChannels& ch, std::string_view bytes) {
    append_raw(ch, bytes.data(), bytes.size());
    flush_if_line_buffered(ch, bytes);
}

char* console_room(OutputChannels& ch, std::size_t size) {
    if (size > ch.buffer.size()) return nullptr;
    if (ch.used + size > ch.buffer.size()) channels_flush(ch);
    return ch.buffer.data() + ch.used;
}

void console_commit(OutputChannels& ch, std::size_t size) {
    const std::string_view bytes(ch.buffer.data() + ch.used, size);
    ch.used += size;
    flush_if_line_buffered(ch, bytes);
}

void stdout_write(OutputChannels& ch, std::string_view text) {
    append_text_mode(ch, text);
    flush_if_line_buffered(ch, text);
}

void stderr_write(OutputChannels& ch, std::string_view text) {
    channels_flush(ch);
    std::string translated;
    translated.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') translated += '\r';
        translated += c;
    }
    std::size_t written = 0;
    const Outcome outcome = write_until_interrupt(ch.err_fd, translated.data(), translated.size(), written);
    if (outcome == Outcome::interrupted) throw WriteInterrupted{};
    if (outcome == Outcome::failed) throw WriteError{errno};
}

void channels_flush(OutputChannels& ch) {
    if (ch.used == 0) return;
    std::size_t written = 0;
    const Outcome outcome = write_out(ch, ch.buffer.data(), ch.used, written);
    const int error = errno;
    if (outcome == Outcome::interrupted) {
        std::memmove(ch.buffer.data(), ch.buffer.data() + written, ch.used - written);
        ch.used -= written;
        throw WriteInterrupted{};
    }
    ch.used = 0;  // a failed flush is reported once, not retried from a later flush
    if (outcome == Outcome::failed) throw WriteError{error};
    grow_for_long_output(ch);
}

void channels_flush_within(OutputChannels& ch, int timeout_ms) {
    std::size_t whole = ch.used;
    ch.used = 0;
    while (whole > 0 && ch.buffer[whole - 1] != '\n') --whole;  // an incomplete last line is dropped
    if (whole > 0) write_pieces_within(ch.out_fd, ch.buffer.data(), whole, timeout_ms, true);
}

bool write_within(int fd, const char* data, std::size_t size, int timeout_ms) {
    return write_pieces_within(fd, data, size, timeout_ms, false);
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool is_pipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace zad::platform
