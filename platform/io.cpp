#include "platform/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zad::platform {

namespace {
constexpr std::size_t block_size = 1 << 16;

void append_raw(OutputChannels& ch, const char* data, std::size_t size) {
    if (ch.used + size > ch.buffer.size()) {
        channels_flush(ch);
        if (size >= ch.buffer.size()) {
            if (!write_all(ch.out_fd, data, size)) throw WriteError{errno};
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
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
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
    if (!write_all(ch.err_fd, translated.data(), translated.size())) throw WriteError{errno};
}

void channels_flush(OutputChannels& ch) {
    if (ch.used == 0) return;
    std::size_t size = ch.used;
    ch.used = 0;  // a failed flush is reported once, not retried from a later flush
    if (!write_all(ch.out_fd, ch.buffer.data(), size)) throw WriteError{errno};
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool is_pipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace zad::platform
