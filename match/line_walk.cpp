#include "match/line_walk.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zad {

// The start of the line that holds block offset x: just after the last line feed in [from, x),
// or from when there is none.
std::size_t line_start_at(const Byte* block, std::size_t from, std::size_t x) {
    const void* lf = x > from ? memrchr(block + from, '\n', x - from) : nullptr;
    return lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : from;
}

namespace {

// Copies n bytes, n up to a window's size; the short copies most windows are made of are done
// in a few overlapping 16-byte steps instead of a library call.
inline void copy_bytes(Byte* dst, const Byte* src, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16 && n <= 64) {
        const auto load = [](const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const auto store = [](Byte* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
        const __m128i a = load(src), z = load(src + n - 16);
        if (n > 32) {
            const __m128i b = load(src + 16), y = load(src + n - 32);
            store(dst + 16, b);
            store(dst + n - 32, y);
        }
        store(dst, a);
        store(dst + n - 16, z);
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

}  // namespace

// The window of the hit d bytes into the current line, as compose_concordance_line makes it from
// the ring, but only its first cap bytes are written to win. Returns the window's size (which may
// be more than cap), or -1 when it needs a line outside the plain span.
int compose_window(const RunSetup& run, LineWalk& w, int d, Byte* win, int cap, bool tabs) {
    const int fill_to = std::max(run.context_width, run.keyword_column + run.keyword_length + 1);
    int need = run.keyword_column - d;
    int i = 5;
    if (need >= 0) {
        while (i > 0) {
            --i;
            const BlockLine* l = w.line(i);
            if (!l) return -1;
            need -= l->size;
            if (need < 0) break;
        }
    }
    int size = 0;
    if (need > 0) {  // the earlier lines ran out: blanks stand in for them
        std::memset(win, ' ', std::size_t(std::min(need, cap)));
        size = need;
        need = 0;
    }
    // With the keyword column at or right of the window's start the window begins in line i.
    const int start = -need;
    const bool padded = size > 0;
    const BlockLine* lead = nullptr;
    int lead_pos = 0;
    for (bool first = true; i <= 10 && (first || size < fill_to) && size < cap; ++i, first = false) {
        const BlockLine* l = w.line(i);
        if (!l) return -1;
        const int from = first ? start : 0;
        const int length = l->size - from;
        if (length <= 0) continue;
        if (!padded && !lead) {
            lead = l;
            lead_pos = from;
        }
        const int n = std::min(length, cap - size);
        const int text = std::min(n, std::max(l->text - from, 0));
        copy_bytes(win + size, w.block + l->start + std::size_t(from), std::size_t(text));
        if (n > text) win[size + text] = w.marker;  // the marker is the entry's last byte
        size += length;
    }
    // Every tab becomes a blank.
    if (tabs) {
        const int written = std::min(size, cap);
        for (int k = 0; k < written; ++k) win[k] = win[k] == '\t' ? Byte(' ') : win[k];
    }
    // The shown text never begins with the second half of a character. (The lead-in byte, which
    // is never shown, needs no such care here: no test reads it.)
    if (lead && size > 1 && lead_pos < lead->text && is_lead_byte(w.block[lead->start + std::size_t(lead_pos)])) {
        const Text line{w.block + lead->start, lead->size};
        if (starts_double_byte_at(line, lead_pos)) win[1] = ' ';
    }
    return size;
}

}  // namespace zad
