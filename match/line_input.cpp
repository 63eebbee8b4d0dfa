#include "match/line_input.h"

#include <cstring>

#include "platform/fs.h"
#include "run/console.h"

namespace zad {

namespace {

constexpr Byte ctrl_z = 0x1A;
constexpr std::size_t unknown_candidate = std::size_t(-1);

// Refills the block; false when nothing more can be read (end of file or a read error).
bool refill(RunState& run) {
    LineInput& in = run.input;
    for (;;) {
        long n = platform::read_file(in.fd, in.block.data(), in.block.size());
        if (n > 0) {
            in.pos = 0;
            in.end = std::size_t(n);
            in.candidate = unknown_candidate;
            return true;
        }
        if (n == -2) {  // a signal arrived: an interrupt ends the run here
            check_interrupt(run);
            continue;
        }
        in.at_end = true;  // end of file, or a read error, which counts as the end
        return false;
    }
}

// True when a byte below 20h (a tab, CR, Ctrl-Z, NUL or other control code) is among the bytes.
// Written without an early exit so that the compiler can test many bytes at once.
bool has_control_byte(const Byte* p, std::size_t size) {
    unsigned found = 0;
    for (std::size_t i = 0; i < size; ++i) found |= p[i] < 0x20;
    return found != 0;
}

// What read_chunk tells about the chunk it read.
struct ChunkInfo {
    bool has_line_feed = false;
    bool exact = false;  // the chunk is the bytes block[raw_start, pos) (one block, no CR dropped
                         // inside it, nothing put back in front of it)
    bool clean = false;  // no byte below 20h but its line feed: no NUL or tab to look for
    std::size_t raw_start = 0;
};

// Reads the next chunk into out. Returns its size, or -1 when nothing could be read.
int read_chunk(RunState& run, Byte* out, ChunkInfo& info) {
    LineInput& in = run.input;
    bool& has_line_feed = info.has_line_feed;
    bool& exact = info.exact;
    has_line_feed = false;
    exact = in.pushback_size == 0 && !in.cr_dropped && in.pos < in.end;
    info.clean = in.pushback_size == 0;
    info.raw_start = in.pos;
    int n = 0;
    if (in.pushback_size > 0) {
        std::memcpy(out, in.pushback.data(), std::size_t(in.pushback_size));
        n = in.pushback_size;
        in.pushback_size = 0;
    }
    while (n < chunk_limit) {
        if (in.pos == in.end) {
            exact = false;
            if (in.at_end || !refill(run)) break;
        }
        if (!in.cr_dropped) {
            const Byte* p = in.block.data() + in.pos;
            std::size_t span = in.end - in.pos;
            if (span > std::size_t(chunk_limit - n)) span = std::size_t(chunk_limit - n);
            // The usual case: text without control bytes up to a line feed (or CR LF), or up to
            // the end of what this chunk can take.
            const void* lf_at = std::memchr(p, '\n', span);
            const std::size_t before_lf = lf_at ? std::size_t(static_cast<const Byte*>(lf_at) - p) : span;
            const bool crlf = lf_at && before_lf > 0 && p[before_lf - 1] == '\r';
            const std::size_t text = crlf ? before_lf - 1 : before_lf;
            if (!has_control_byte(p, text)) {
                std::memcpy(out + n, p, text);
                n += int(text);
                if (lf_at) {
                    out[n++] = '\n';
                    in.pos += before_lf + 1;
                    has_line_feed = true;
                    break;
                }
                in.pos += text;
                continue;
            }
            info.clean = false;
            // Copy the plain run of bytes up to a line feed, a carriage return or a Ctrl-Z.
            std::size_t plain = span;
            if (const void* lf = std::memchr(p, '\n', plain)) plain = std::size_t(static_cast<const Byte*>(lf) - p) + 1;
            if (const void* cr = std::memchr(p, '\r', plain)) plain = std::size_t(static_cast<const Byte*>(cr) - p);
            if (const void* z = std::memchr(p, ctrl_z, plain)) plain = std::size_t(static_cast<const Byte*>(z) - p);
            if (plain > 0) {
                std::memcpy(out + n, p, plain);
                n += int(plain);
                in.pos += plain;
                if (out[n - 1] == '\n') {
                    has_line_feed = true;
                    break;
                }
                // The usual line end, CR LF, in one step.
                if (in.pos + 1 < in.end && in.block[in.pos] == '\r' && in.block[in.pos + 1] == '\n' && n < chunk_limit) {
                    in.pos += 2;
                    out[n++] = '\n';
                    has_line_feed = true;
                    break;
                }
                continue;
            }
        }
        info.clean = false;
        const Byte b = in.block[in.pos++];
        if (b == '\r') {
            exact = false;
            // Of two carriage returns in a row the second stays as an ordinary byte.
            if (!in.cr_dropped) {
                in.cr_dropped = true;
                continue;
            }
            in.cr_dropped = false;
            out[n++] = b;
            continue;
        }
        in.cr_dropped = false;
        if (b == ctrl_z) {
            in.at_end = true;
            in.pos = in.end;
            break;
        }
        out[n++] = b;
        if (b == '\n') {
            has_line_feed = true;
            break;
        }
    }
    if (n == 0 && !has_line_feed) return -1;
    return n;
}

// Whether keyword 1 may begin in the block bytes [from, to): the block's next occurrence at or
// after from, found once and kept until the scan passes it.
bool may_match_raw(RunState& run, std::size_t from, std::size_t to) {
    LineInput& in = run.input;
    if (in.candidate == unknown_candidate || in.candidate < from) {
        const std::string& k = run.keyword_matcher.keyword;
        const void* at = memmem(in.block.data() + from, in.end - from, k.data(), k.size());
        in.candidate = at ? std::size_t(static_cast<const Byte*>(at) - in.block.data()) : in.end;
    }
    return in.candidate < to;
}

// The bytes that may belong to the next piece of a long line: blanks (which may yet turn out to
// be trailing blanks) and lead-range bytes (a character cut by the length limit).
int put_back_tail(LineInput& in, const Byte* text, int size) {
    int keep = size;
    while (keep > 0 && (is_blank(text[keep - 1]) || is_lead_byte(text[keep - 1]))) --keep;
    if (keep == 0 || keep == size) return size;
    in.pushback_size = size - keep;
    std::memcpy(in.pushback.data(), text + keep, std::size_t(in.pushback_size));
    return keep;
}

int prepare_line(RunState& run, Byte* text, int size) {
    const Settings& s = run.settings;
    if (s.skip_columns != 0 && size > 0) {
        if (size <= s.skip_columns) return 0;
        std::memmove(text, text + s.skip_columns, std::size_t(size - s.skip_columns));
        size -= s.skip_columns;
    }
    return normalise_line(run, text, size);
}

}  // namespace

void start_input(RunState& run, int fd) {
    LineInput& in = run.input;
    in.fd = fd;
    in.pos = in.end = 0;
    in.at_end = false;
    in.cr_dropped = false;
    in.pushback_size = 0;
    in.candidate = unknown_candidate;
}

bool read_next_line(RunState& run) {
    check_interrupt(run);
    LineRing& ring = run.ring;
    RingEntry& entry = ring[10];
    entry.size = 0;
    ChunkInfo chunk;
    int n = run.input.at_end && run.input.pos == run.input.end && run.input.pushback_size == 0
                ? -1
                : read_chunk(run, entry.text, chunk);
    const bool has_line_feed = chunk.has_line_feed;
    if (n < 0) {
        for (int i = 5; i <= 10; ++i)
            if (ring[i].size != 0) return true;  // an empty step
        return false;
    }
    entry.line_number = run.line_counter + 1;
    entry.may_match = !run.input.prefilter || !chunk.exact || may_match_raw(run, chunk.raw_start, run.input.pos);
    Byte* text = entry.text;
    if (has_line_feed) {
        run.line_counter += 1;
    } else if (n == chunk_limit) {
        n = put_back_tail(run.input, text, n);  // the line goes on in the next chunk
    }
    int content = has_line_feed ? n - 1 : n;
    // A NUL byte ends the text of its line; the rest of the chunk is dropped.
    if (content > 0 && !chunk.clean)
        if (const void* nul = std::memchr(text, 0, std::size_t(content)))
            content = int(static_cast<const Byte*>(nul) - text);
    if (has_line_feed) {
        while (content > 0 && text[content - 1] == ' ') --content;
        const std::string& marker = run.settings.line_end_marker;
        if (!marker.empty()) text[content++] = Byte(marker[0]);
    }
    if (!chunk.clean)
        for (Byte* tab = text; (tab = static_cast<Byte*>(std::memchr(tab, '\t', std::size_t(text + content - tab))));)
            *tab = ' ';
    if (run.settings.line_prep != 0) content = prepare_line(run, text, content);
    entry.size = content;
    return true;
}

int normalise_line(RunState& run, Byte* text, int size) {
    const Settings& s = run.settings;
    if (s.controls_to_blanks == 1) {
        for (int i = 0; i < size; ++i)
            if (is_control(text[i])) text[i] = ' ';
    } else if (s.drop_controls == 1) {
        int out = 0;
        for (int i = 0; i < size; ++i)
            if (!is_control(text[i])) text[out++] = text[i];
        size = out;
    }
    if (s.squeeze_blanks == 1) {
        size = int(collapse_blank_runs(run.prep_buffer.data(), text, size));
        std::memcpy(text, run.prep_buffer.data(), std::size_t(size));
    }
    if (s.strip_leading_blanks == 1) {
        size = int(skip_leading_blanks(run.prep_buffer.data(), text, size));
        std::memcpy(text, run.prep_buffer.data(), std::size_t(size));
    }
    return size;
}

void advance_ring(LineRing& ring) {
    RingEntry& first = ring[0];  // the oldest line's buffer becomes the new entry 10, emptied
    first.size = 0;
    first.line_number = 0;
    first.may_match = true;
    ring.base = (ring.base + 1) % 11;
}

void clear_ring(LineRing& ring) {
    for (RingEntry& e : ring.slots) {
        e.size = 0;
        e.line_number = 0;
        e.may_match = true;
    }
}

}  // namespace zad
