// The lines of a plain stretch of the read block (whole lines, none longer than a chunk, no byte
// that reading changes but tabs) laid out one after another as the ring holds them: each line's
// text without its CR LF and trailing blanks, tabs as blanks, then the line-end marker. A hit's
// window is then one run of these bytes, copied at once. The lines are laid out as the hits come
// to them, the five before the newest hit's line kept; a hit far ahead starts the layout again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "match/block_hits.h"
#include "match/dbcs.h"

namespace zad {

// Copies n bytes 16 at a time: up to 15 bytes past n are read from src and written to dst, both
// of which must have that room.
inline void copy_with_overrun(Byte* dst, const Byte* src, std::size_t n) {
    for (std::size_t k = 0; k < n; k += 16) std::memcpy(dst + k, src + k, 16);
}

// Left unset until laid out (SpanLines holds 256 of them, made for each run of hits).
struct SpanLine {
    std::size_t start;  // its first byte in the block
    std::size_t lf;     // its line feed
    std::size_t at;     // where its entry begins in SpanLines::bytes
    int size;           // the entry: text and marker
};

struct SpanLines {
    const Byte* block = nullptr;
    std::size_t floor = 0;    // the stretch's first line
    LineFeeds feeds;          // its line feeds; feeds.end: where it ends (a line start)
    Byte marker = 0;
    int marker_size = 0;      // 0 or 1
    bool tabs = false;        // the stretch may hold tabs
    Byte* bytes = nullptr;    // the entries, and room to copy 32 bytes past the last
    std::size_t room = 0;     // of bytes: at least eleven lines of a chunk and that
    static constexpr std::size_t most_lines = 256;
    SpanLine lines[most_lines];
    std::size_t count = 0;    // lines laid out
    bool first_is_floor = false;  // lines[0] is the stretch's first line
    std::size_t next_start = 0;   // where the line after the last laid out begins

    // Lays out the lines from the line at start on (start a line start of the stretch).
    void restart(std::size_t start) {
        count = 0;
        first_is_floor = start == floor;
        next_start = start;
    }

    // Lays out the lines that begin in the next kilobyte (at least the next line, and no more
    // than there is room for); false when there is none. To make room the lines more than five
    // before lines[cur] may be dropped (cur is then moved with its line).
    bool lay_out(std::size_t& cur);

    // Room for an entry of need bytes (and its 32 after) and one more line; false when even
    // dropping the lines more than five before lines[cur] leaves none.
    bool make_room(std::size_t& cur, std::size_t need);

    // Moves cur on to the line that holds block offset m (in the stretch, at or after the line
    // at cur), laying lines out as needed; a line far ahead starts the layout again five lines
    // before it. Returns how many lines on it is; -1 when they could not be laid out.
    long advance(std::size_t& cur, std::size_t m) {
        long moved = 0;
        while (cur + 1 < count && lines[cur].lf < m) {
            ++cur;
            ++moved;
        }
        return lines[cur].lf < m ? advance_laying_out(cur, m, moved) : moved;
    }

    // The same past the lines laid out, moved lines on already.
    long advance_laying_out(std::size_t& cur, std::size_t m, long moved);

    // Whether the lines a window of the line at cur can reach lie in the stretch (or before the
    // file's start, with absent_before): after it, `right` bytes of them or the five lines; before
    // it, what `left` bytes need of the five lines, as the ring's window takes them.
    bool ready(std::size_t& cur, int right, int left, bool absent_before) {
        // After it: the five lines, or those laid out when they hold right bytes.
        if (count < cur + 6 && long(laid_end() - lines[cur].at) - lines[cur].size < right)
            return ready_laying_out(cur, right, left, absent_before);
        return left_ready(cur, left, absent_before);
    }

    bool ready_laying_out(std::size_t& cur, int right, int left, bool absent_before);

    // Before it: the five lines, or those before it when they hold more than left bytes (the
    // window's first byte lies in one of them); before the stretch's first line only the empty
    // lines before the file's start.
    bool left_ready(std::size_t cur, int left, bool absent_before) const {
        return cur >= 5 || long(lines[cur].at - lines[0].at) > left || (first_is_floor && absent_before);
    }

    // The shown bytes of the window of the hit d bytes into the line at cur (window bytes 1 to
    // width - 1, with the keyword at column kc) when the laid-out lines hold all of it; null
    // otherwise. As the ring's window is cut: shown is how many of them are shown (width - 1, or
    // one less where the last would split a character), and blank_first is set where the first
    // is the second half of a character, to be shown as a blank.
    const Byte* window(std::size_t& cur, int d, int kc, int width, int& shown, bool& blank_first) {
        const long from = long(lines[cur].at) + d - kc;
        // The lines up to five after it that a window of width bytes reaches.
        if (count < cur + 6 && long(laid_end()) < from + width) return window_laying_out(cur, d, kc, width, shown, blank_first);
        return window_laid(cur, from, width, shown, blank_first);
    }

    const Byte* window_laying_out(std::size_t& cur, int d, int kc, int width, int& shown, bool& blank_first);

    // The window from entry byte `from` when the lines laid out hold it.
    const Byte* window_laid(std::size_t cur, long from, int width, int& shown, bool& blank_first) const {
        if (width < 3) return nullptr;
        // Before the fifth line before it the ring has blanks (or other lines: the file's start).
        if (from < long(lines[cur >= 5 ? cur - 5 : 0].at)) return nullptr;
        const SpanLine& last = lines[cur + 5 < count ? cur + 5 : count - 1];
        if (from + width > long(last.at) + last.size) return nullptr;
        const Byte* const win = bytes + from;
        shown = width - 1;
        blank_first = false;
        if ((is_lead_byte(win[0]) || is_lead_byte(win[width - 1])) && !double_byte_edges(cur, from, width, shown, blank_first))
            return nullptr;
        return win + 1;
    }

    // The care a double-byte character takes at the window's edges, as the ring's window has it;
    // false when the laid-out lines cannot tell it.
    bool double_byte_edges(std::size_t cur, long from, int width, int& shown, bool& blank_first) const;

    std::size_t laid_end() const { return count == 0 ? 0 : lines[count - 1].at + std::size_t(lines[count - 1].size); }
};

}  // namespace zad
