#include "platform/io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "platform/signals.h"

namespace zad::platform {

namespace {
constexpr std::size_t block_size = 1 << 16;

enum class Outcome { done, failed, interrupted };

// Writes the bytes until all are written, a write fails (errno set) or, when stop_on_interrupt
// is set, an interrupt signal is pending. The flag is looked at before every write and after
// every write that a signal cut short or stopped, so a write waiting on a full pipe ends on the
// signal.
Outcome write_bytes(int fd, const char* data, std::size_t size, std::size_t& written, bool stop_on_interrupt) {
    written = 0;
    while (written < size) {
        if (stop_on_interrupt && interrupt_requested) return Outcome::interrupted;
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Outcome::failed;
        }
        if (n == 0) {
            errno = EIO;
            return Outcome::failed;
        }
        written += std::size_t(n);
    }
    return Outcome::done;
}

Outcome write_until_interrupt(int fd, const char* data, std::size_t size, std::size_t& written) {
    return write_bytes(fd, data, size, written, true);
}

void append_raw(OutputChannels& ch, const char* data, std::size_t size) {
    if (ch.used + size > ch.buffer.size()) {
        channels_flush(ch);
        if (size >= ch.buffer.size()) {
            std::size_t written = 0;
            const Outcome outcome = write_until_interrupt(ch.out_fd, data, size, written);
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
}  // namespace

bool write_all(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    return write_bytes(fd, data, size, written, false) == Outcome::done;
}

void channels_open(OutputChannels& ch, int out_fd, int err_fd) {
    ch.out_fd = out_fd;
    ch.err_fd = err_fd;
    ch.line_buffered = is_terminal(out_fd);
    ch.buffer.assign(block_size, 0);
    ch.used = 0;
}

void console_write(OutputChannels& ch, std::string_view bytes) {
    append_raw(ch, bytes.data(), bytes.size());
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
    const Outcome outcome = write_until_interrupt(ch.out_fd, ch.buffer.data(), ch.used, written);
    const int error = errno;
    if (outcome == Outcome::interrupted) {
        std::memmove(ch.buffer.data(), ch.buffer.data() + written, ch.used - written);
        ch.used -= written;
        throw WriteInterrupted{};
    }
    ch.used = 0;  // a failed flush is reported once, not retried from a later flush
    if (outcome == Outcome::failed) throw WriteError{error};
}

void channels_flush_within(OutputChannels& ch, int timeout_ms) {
    const std::size_t size = ch.used;
    ch.used = 0;
    if (size > 0) write_within(ch.out_fd, ch.buffer.data(), size, timeout_ms);
}

bool write_within(int fd, const char* data, std::size_t size, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (size > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return false;
        struct pollfd p {fd, POLLOUT, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        // No more than a pipe that reports room surely takes, so that the write never waits.
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool is_pipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace zad::platform
