// The lines around a hit in a plain span of the read block, found as they are needed, and a
// hit's window composed from them line by line, as the ring composes it: for the windows that the
// laid-out lines (match/span_lines.h) cannot give at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "match/block_hits.h"
#include "match/dbcs.h"
#include "state/run_setup.h"

namespace zad {

// The start of the line that holds block offset x: just after the last line feed in [from, x),
// or from when there is none.
std::size_t line_start_at(const Byte* block, std::size_t from, std::size_t x);

// A line of the block as the ring would hold it.
struct BlockLine {
    std::size_t start = 0;  // its first byte
    std::size_t lf = 0;     // its line feed
    int text = 0;           // its bytes but the CR of a CR LF, the line feed and trailing blanks
    int size = 0;           // as a ring entry: the text and the marker; 0 for no line
    bool absent = false;    // a line before the first line of the file
};

// The lines around the current hit's line, found in the block as they are needed: [5] is the
// current line, [0..4] the five before it, [6..10] the five after it. Only lines of the plain span
// [floor, good_to) are found; before floor there are no lines when absent_before is set.
struct LineWalk {
    LineFeeds feeds;
    const Byte* block = nullptr;
    std::size_t floor = 0, good_to = 0;
    bool absent_before = false;
    int marker_size = 0;
    Byte marker = 0;
    BlockLine lines[11];
    bool known[11] = {};

    BlockLine make(std::size_t start, std::size_t lf) const {
        std::size_t end = lf;
        if (end > start && block[end - 1] == '\r') --end;
        while (end > start && block[end - 1] == ' ') --end;
        BlockLine l;
        l.start = start;
        l.lf = lf;
        l.text = int(end - start);
        l.size = l.text + marker_size;
        return l;
    }

    const BlockLine& current() const { return lines[5]; }

    // Makes the line [start, lf] the current one, none of the others known.
    void move_to(std::size_t start, std::size_t lf) {
        std::fill(std::begin(known), std::end(known), false);
        lines[5] = make(start, lf);
        known[5] = true;
    }

    // When block offset at (after the current line) lies in one of the lines after it already
    // found, makes that line the current one, keeping what is known; returns how many lines on
    // it is, or 0 when at lies in none of them.
    int move_into_known(std::size_t at) {
        int shift = 0;
        for (int k = 6; k <= 10 && known[k] && shift == 0; ++k)
            if (at <= lines[k].lf) shift = k - 5;
        if (shift == 0) return 0;
        for (int j = 0; j <= 10; ++j) {
            const int from = j + shift;
            known[j] = from <= 10 && known[from];
            if (known[j]) lines[j] = lines[from];
        }
        return shift;
    }

    // Line i of the walk; null when it lies outside the plain span.
    const BlockLine* line(int i) {
        if (known[i]) return &lines[i];
        BlockLine l;
        if (i < 5) {
            const BlockLine* after = line(i + 1);
            if (!after) return nullptr;
            if (after->absent || after->start == floor) {
                if (!after->absent && !absent_before) return nullptr;
                l.absent = true;
            } else {
                const std::size_t lf = after->start - 1;
                l = make(line_start_at(block, floor, lf), lf);
            }
        } else {
            const BlockLine* before = line(i - 1);
            if (!before) return nullptr;
            const std::size_t start = before->lf + 1;
            if (start >= good_to) return nullptr;
            l = make(start, feeds.next(start));
        }
        lines[i] = l;
        known[i] = true;
        return &lines[i];
    }

    // Whether the lines before the current one that the window of the hit d bytes into it
    // reaches lie in the plain span (or before the file's start).
    bool left_side_ready(int need) {
        for (int i = 4; need >= 0 && i >= 0; --i) {
            const BlockLine* l = line(i);
            if (!l) return false;
            need -= l->size;
        }
        return true;
    }

    // Whether the lines after the current one that a window can reach, `need` bytes of them or
    // the five lines, lie in the plain span.
    bool right_side_ready(int need) {
        int sum = 0;
        for (int j = 6; j <= 10 && sum < need; ++j) {
            const BlockLine* l = line(j);
            if (!l) return false;
            sum += l->size;
        }
        return true;
    }
};

// The window of the hit d bytes into the current line, as compose_concordance_line makes it from
// the ring, but only its first cap bytes are written to win. Returns the window's size (which may
// be more than cap), or -1 when it needs a line outside the plain span.
int compose_window(const RunSetup& run, LineWalk& w, int d, Byte* win, int cap, bool tabs);

}  // namespace zad
