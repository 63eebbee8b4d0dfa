#include "match/span_lines.h"

#include <algorithm>
#include <cstring>

namespace zad {

namespace {

// How far ahead the lines are laid out at a time: those that begin within this many bytes.
constexpr std::size_t lay_ahead = 1024;

}  // namespace

bool SpanLines::make_room(std::size_t& cur, std::size_t need) {
    std::size_t at = laid_end();
    if (at + need <= room && count < most_lines) return true;
    const std::size_t keep = cur > 5 ? cur - 5 : 0;
    if (keep > 0) {
        const std::size_t from = lines[keep].at;
        std::memmove(bytes, bytes + from, at - from);
        for (std::size_t k = keep; k < count; ++k) {
            lines[k - keep] = lines[k];
            lines[k - keep].at -= from;
        }
        count -= keep;
        cur -= keep;
        at -= from;
        first_is_floor = false;
    }
    return at + need <= room && count < most_lines;
}

bool SpanLines::lay_out(std::size_t& cur) {
    const std::size_t end = feeds.end;
    if (next_start >= end) return false;
    const std::size_t limit = next_start + lay_ahead;
    std::size_t at = laid_end();
    const std::size_t first = count;
    std::size_t s = next_start & ~std::size_t(63);
    std::uint64_t m = feeds.step_bits(s) & (~std::uint64_t(0) << (next_start - s));
    while (next_start < limit) {
        while (m == 0) {
            s += 64;
            if (s >= end) return count != first;
            m = feeds.step_bits(s);
        }
        const std::size_t start = next_start, lf = s + unsigned(__builtin_ctzll(m));
        m &= m - 1;
        const std::size_t need = lf - start + 1 + 32;
        if (at + need > room || count == most_lines) {
            if (!make_room(cur, need)) break;
            at = laid_end();
        }
        std::size_t text_end = lf;
        if (text_end > start && block[text_end - 1] == '\r') --text_end;
        while (text_end > start && block[text_end - 1] == ' ') --text_end;
        const std::size_t text = text_end - start;
        Byte* const to = bytes + at;
        if (start + text + 16 <= end) copy_with_overrun(to, block + start, text);
        else std::memcpy(to, block + start, text);
        if (tabs)
            for (std::size_t k = 0; k < text; ++k) to[k] = to[k] == '\t' ? Byte(' ') : to[k];
        to[text] = marker;  // overwritten by the next line when there is no marker
        const int size = int(text) + marker_size;
        lines[count++] = {start, lf, at, size};
        at += std::size_t(size);
        next_start = lf + 1;
    }
    return count != first;
}

long SpanLines::advance_laying_out(std::size_t& cur, std::size_t m, long moved) {
    // Past this many bytes beyond the laid-out lines a hit's lines are laid out anew.
    constexpr std::size_t far_ahead = 1024;
    while (lines[cur].lf < m) {
        if (cur + 1 < count) {
            ++cur;
            ++moved;
            continue;
        }
        if (m > next_start + far_ahead) {
            std::size_t last = lines[cur].lf;
            moved += 1 + long(feeds.count(next_start, m, &last));
            const std::size_t hit_line = last + 1;
            std::size_t from = hit_line;
            for (int k = 0; k < 5 && from > floor; ++k) {
                const void* lf = from - 1 > floor ? memrchr(block + floor, '\n', from - 1 - floor) : nullptr;
                from = lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : floor;
            }
            restart(from);
            cur = 0;
            do {
                if (!lay_out(cur)) return -1;
            } while (lines[count - 1].lf < hit_line);
            while (lines[cur].start != hit_line) ++cur;
            return moved;
        }
        if (!lay_out(cur)) return -1;
    }
    return moved;
}

bool SpanLines::ready_laying_out(std::size_t& cur, int right, int left, bool absent_before) {
    int sum = 0;
    for (std::size_t k = 1; k <= 5 && sum < right; ++k) {
        if (cur + k >= count && !lay_out(cur)) return false;
        sum += lines[cur + k].size;
    }
    return left_ready(cur, left, absent_before);
}

const Byte* SpanLines::window_laying_out(std::size_t& cur, int d, int kc, int width, int& shown, bool& blank_first) {
    const long reach = long(d) - kc + width;  // the window's end from the line's entry
    while (count < cur + 6 && long(laid_end() - lines[cur].at) < reach)
        if (!lay_out(cur)) return nullptr;
    return window_laid(cur, long(lines[cur].at) + d - kc, width, shown, blank_first);
}

bool SpanLines::double_byte_edges(std::size_t cur, long from, int width, int& shown, bool& blank_first) const {
    const Byte* const win = bytes + from;
    // The window's first byte, in the line that holds it: the second half of a character when
    // it is a lead byte in the text (not the marker) that begins a pair of that line.
    std::size_t j = cur;
    while (long(lines[j].at) > from) --j;
    const std::size_t at = std::size_t(from) - lines[j].at;
    if (is_lead_byte(win[0]) && long(at) < lines[j].size - marker_size && long(at) + 1 < lines[j].size) {
        std::size_t p = at;
        while (p > 0 && is_lead_byte(bytes[lines[j].at + p - 1])) --p;
        blank_first = (at - p) % 2 == 0;
    }
    if (!is_lead_byte(win[width - 1])) return true;
    // The cut: the window goes on past width bytes when the line that holds its last byte does
    // (where that line ends right there, whether more follows depends on the lines after it).
    std::size_t k = j;
    while (long(lines[k].at) + lines[k].size <= from + width - 1) ++k;
    const long window_end = long(lines[k].at) + lines[k].size;
    if (window_end == from + width) return false;
    // One byte less is shown when its last byte begins a pair of the shown text (the first
    // shown byte read as a blank when it is one).
    int p = width - 2;  // the last shown byte, in shown positions (shown byte q is win[q + 1])
    while (p > 0 && is_lead_byte(p - 1 == 0 && blank_first ? Byte(' ') : win[p])) --p;
    if ((width - 2 - p) % 2 == 0) shown = width - 2;
    return true;
}

}  // namespace zad
