#include "match/block_words.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/dbcs.h"
#include "match/matcher.h"
#include "match/second_keyword.h"
#include "match/word.h"

namespace zad {

namespace {

// The word classes of the bytes below 80h that are characters of their own, looked up.
struct SingleByteClasses {
    unsigned char of[128];
    constexpr SingleByteClasses() : of() {
        for (int b = 0; b < 128; ++b) of[b] = is_punct(Byte(b)) ? 1 : is_alnum(Byte(b)) ? 0 : 9;
    }
};
constexpr SingleByteClasses single_byte_classes;

constexpr int single_byte_class(Byte b) { return single_byte_classes.of[b & 0x7F]; }

// char_class_at, without the character walk where the byte is below 80h and is no second byte:
// below 40h (no second byte is), or after a byte below 80h (no lead byte).
inline int class_at(Text t, std::ptrdiff_t n, bool dbcs_active) {
    const Byte b = t.data[n];
    if (b < 0x80 && (b < 0x40 || n == 0 || t.data[n - 1] < 0x80)) return single_byte_class(b);
    return char_class_at(t, n, dbcs_active);
}

// Where the text of the line [start, feed) ends as the ring holds it, before its marker: a CR
// right before the line feed is dropped, and then the blanks before it. After a run of CRs one CR
// at least stays: the end is then the line feed, the run's bytes counted as they stand.
std::size_t text_end(const Byte* block, std::size_t start, std::size_t feed) {
    std::size_t end = feed;
    if (end > start && block[end - 1] == '\r') {
        if (end - 1 > start && block[end - 2] == '\r') return end;
        end -= 1;
    }
    while (end > start && block[end - 1] == ' ') --end;
    return end;
}

// Copies n bytes of a line's text as the ring holds them (tabs made blanks); false when a CR is
// among them, whose dropping would move the bytes after it.
bool copy_line_text(Byte* out, const Byte* in, std::size_t n) {
    unsigned cr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Byte b = in[i];
        cr |= unsigned(b == '\r');
        out[i] = b == '\t' ? Byte(' ') : b;
    }
    return cr == 0;
}

// Whether a byte of a line may be where its text ends as the ring holds it: the line's trailing
// blanks and CR come before its line feed.
constexpr bool may_end_text(Byte b) { return b == ' ' || b == '\r' || b == '\n'; }

Byte marker_of(const RunSetup& run) { return static_cast<Byte>(run.settings.line_end_marker[0]); }

// The line feed that ends the hit's line, found when the hit does not tell it.
std::size_t line_feed_of(const Byte* block, const BlockHit& hit) {
    if (hit.line_feed != 0) return hit.line_feed;
    return std::size_t(static_cast<const Byte*>(std::memchr(block + hit.at, '\n', hit.limit - hit.at)) - block);
}

// The -w test. The hit stands at window index keyword_column (4 or more): the window there is
// the line's bytes, with its character walk in step with the line's own, so the classes of the
// line tell. Before a hit at a line's start stands the marker of the line before.
int word_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit) {
    const int mode = run.settings.word_mode;
    const Byte* block = scan.input.block.data();
    const std::ptrdiff_t length = run.keyword_length;
    const bool dbcs = run.dbcs_active;
    // The byte after keyword 1 is the line's own, and what follows it cannot make it a blank that
    // ends the text or the first half of a character that does, unless it is a CR or the line feed,
    // or it is a blank or a lead byte followed by a blank, a CR or the line feed. Worked out with
    // no branch on the bytes: which way such tests go is hard to foresee.
    const std::size_t next = hit.at + std::size_t(length);  // the line feed at the latest
    const Byte b = block[next], after_b = block[next + std::size_t(b != '\n')];
    const bool near_end = (b == '\r') | (b == '\n') | (((b == ' ') | (b >= 0x80)) & may_end_text(after_b));
    int first = run.block_search.first_class, last = run.block_search.last_class, after;
    if (!near_end && b < 0x80 && first >= 0 && last >= 0) {
        after = single_byte_class(b);  // the keyword's last character is whole: b is one of its own
    } else {
        // Keyword 1 and the two bytes after it (the second one matters after a lead byte); where
        // the text ends before them, the marker stands after it.
        Text text{block + hit.at, length + 2};
        if (near_end) {
            const std::size_t end = text_end(block, hit.line_start, line_feed_of(block, hit));
            if (next + 2 > end) {
                Byte* local = scan.hit_text.data();
                const std::size_t n = end - hit.at;
                std::memcpy(local, block + hit.at, n);
                local[n] = marker_of(run);
                text = {local, std::ptrdiff_t(n + 1)};
            }
        }
        first = class_at(text, 0, dbcs);
        last = class_at(text, length - 1, dbcs);
        after = class_at(text, length, dbcs);
    }
    int passes = 1;
    if (word_mode_tests_start(mode)) {
        int before;
        if (hit.at == hit.line_start) {
            if (hit.at == 0 || block[hit.at - 1] != '\n') return -1;  // the line before is not in the block
            before = single_byte_class(marker_of(run));
        } else {
            // The byte before the hit is a character of its own when it is below 40h, or below 80h
            // and first in its line or after a byte below 80h.
            const std::size_t d = hit.at - hit.line_start;
            const Byte c = block[hit.at - 1], c_before = block[hit.at - 1 - std::size_t(d > 1)];
            before = (c < 0x40) | ((c | c_before) < 0x80) ? single_byte_class(c)
                                                           : char_class_at({block + hit.line_start, std::ptrdiff_t(d) + 1},
                                                                           std::ptrdiff_t(d) - 1, dbcs);
        }
        passes &= int(before != first);
    }
    if (word_mode_tests_end(mode)) passes &= int(last != after);
    return passes;
}

constexpr std::size_t unknown = std::size_t(-1);

// The next two CRs in a row at or after from in the block (the block's end when none), found once
// and kept: a line's text that holds them is not its bytes in the window (one of them is dropped
// as it is read). Asked with growing from within a block.
std::size_t next_double_cr(LineInput& in, std::size_t from) {
    if (in.double_cr_at == unknown || in.double_cr_at < from) {
        const std::ptrdiff_t at = find_bytes(in.block.data() + from, in.end - from, "\r\r");
        in.double_cr_at = at < 0 ? in.end : from + std::size_t(at);
    }
    return in.double_cr_at;
}

// Whether a byte of 80h or more is among p[0, n).
bool has_high_byte(const Byte* p, std::size_t n) {
    std::size_t i = 0;
    unsigned high = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) high |= unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
#endif
    for (; i < n; ++i) high |= p[i] & 0x80u;
    return high != 0;
}

// Whether the k bytes of key stand at p, each byte of p read with a-z as A-Z under fold.
inline bool same_key(const Byte* p, const Byte* key, std::size_t k, bool fold) {
    for (std::size_t j = 0; j < k; ++j)
        if (fold ? fold_byte(p[j]) != fold_byte(key[j]) : p[j] != key[j]) return false;
    return true;
}

// The first position where the k bytes of key (k >= 1) stand in p[0, n), both read with a-z as
// A-Z under fold; -1 when none. Meant for the few dozen bytes of a window: no preparation, 16
// positions at a time on the key's first and last byte. The bytes up to readable_end may be
// read (never used) beyond p + n, so that the last positions need no byte-at-a-time step.
std::ptrdiff_t find_in_span(const Byte* p, std::size_t n, const Byte* readable_end, const Byte* key, std::size_t k, bool fold) {
    if (n < k) return -1;
    const std::size_t positions = n - k + 1;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Under fold a letter also matches its other case.
    const auto one = [fold](Byte b) { return fold ? fold_byte(b) : b; };
    const auto other = [fold](Byte b) { return char(fold && b >= 'A' && b <= 'Z' ? b + 0x20 : b); };
    const Byte k1 = one(key[0]), k2 = one(key[k - 1]);
    const __m128i first = _mm_set1_epi8(char(k1)), first_other = _mm_set1_epi8(other(k1));
    const __m128i last = _mm_set1_epi8(char(k2)), last_other = _mm_set1_epi8(other(k2));
    for (; i < positions && p + i + k - 1 + 16 <= readable_end; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k - 1));
        const __m128i at_first = _mm_or_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(a, first_other));
        const __m128i at_last = _mm_or_si128(_mm_cmpeq_epi8(b, last), _mm_cmpeq_epi8(b, last_other));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(at_first, at_last)));
        if (positions - i < 16) mask &= (1u << (positions - i)) - 1;
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = i + unsigned(__builtin_ctz(mask));
            if (same_key(p + at, key, k, fold)) return std::ptrdiff_t(at);
        }
    }
#endif
    for (; i < positions; ++i)
        if (same_key(p + i, key, k, fold)) return std::ptrdiff_t(i);
    return -1;
}

// The -e test on the right side told from the block's bytes alone, for a keyword 2 that holds
// no byte which reading changes or makes (no blank, tab, CR, line feed, NUL, Ctrl-Z or marker):
// each of its occurrences in the window is then its bytes in one line of the block, and a line's
// text stands in the window byte for byte when no two CRs in a row are in it. The text of the
// hit's line from keyword 1's last byte on, and of the lines after it that the window takes, is
// looked through as far as an occurrence that counts may begin (before the shown width). None
// there: not found. One there counts when the window's bytes up to its end are all below 80h and
// neither -a nor the sentence limit applies. 1: found, 0: not found, -1: the window must be
// composed.
int second_found_in_lines(const RunSetup& run, LineInput& in, const BlockHit& hit, std::size_t end) {
    const Byte* block = in.block.data();
    const std::ptrdiff_t width = run.context_width;
    const Byte* key = reinterpret_cast<const Byte*>(run.keyword2.data());
    const std::size_t k = run.keyword2.size();
    const bool fold = run.block_search.folded;
    const std::size_t crs = next_double_cr(in, hit.at);
    const bool simple = run.settings.second_word_mode == 0 && !is_within_sentence_mode(run.settings.second_keyword_mode);
    // The line's text [start, end) begins at window index `index`; the search from `from` on.
    std::ptrdiff_t index = run.keyword_column;
    std::size_t start = hit.at, from = hit.at + std::size_t(run.keyword_length) - 1, feed = hit.line_feed;
    for (int line = 0;; ++line) {
        if (crs < end) return -1;
        const std::size_t span_end = std::min(end, start + std::size_t(width - index) + k - 1);
        if (span_end > from) {
            const std::ptrdiff_t found = find_in_span(block + from, span_end - from, block + in.end, key, k, fold);
            if (found >= 0) return simple && !has_high_byte(block + start, from + std::size_t(found) + k - start) ? 1 : -1;
        }
        index += std::ptrdiff_t(end - start) + 1;
        if (line == 5 || index >= width) return 0;  // no more lines, or none that begins before the width
        start = from = feed + 1;
        if (start >= hit.limit) return -1;
        const void* lf = std::memchr(block + start, '\n', hit.limit - start);
        if (!lf) return -1;
        feed = std::size_t(static_cast<const Byte*>(lf) - block);
        if (feed + 1 - start > std::size_t(chunk_limit)) return -1;  // read in pieces
        end = text_end(block, start, feed);
    }
}

// Whether keyword 2 is a keyword second_found_in_lines can look for.
bool second_in_raw_bytes(const RunSetup& run) {
    const Byte marker = marker_of(run);
    for (const char c : run.keyword2) {
        const Byte b = static_cast<Byte>(c);
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == 0 || b == 0x1A || b == marker) return false;
    }
    return true;
}

// The -e test on the right side: the window from keyword 1 on is composed from the block (the
// rest of the hit's line, then the lines after it while the window is shorter than it must be,
// at most five, each line's text followed by the marker), as far as the test reads it.
int second_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit, std::size_t end) {
    const Settings& s = run.settings;
    if (run.block_search.second_in_raw_bytes) {
        const int quick = second_found_in_lines(run, scan.input, hit, end);
        if (quick >= 0) return second_keyword_passes(s.second_keyword_mode, quick == 1) ? 1 : 0;
    }
    const Byte* block = scan.input.block.data();
    const std::ptrdiff_t column = run.keyword_column, length = run.keyword_length;
    const std::ptrdiff_t fill_to = std::max<std::ptrdiff_t>(run.context_width, column + length + 1);
    // Within a sentence the marks are looked for up to the window's end; otherwise nothing is
    // read beyond two bytes after where the last occurrence that counts could end.
    const std::ptrdiff_t room = is_within_sentence_mode(s.second_keyword_mode)
                                    ? std::ptrdiff_t(scan.hit_text.size())
                                    : run.context_width + run.second_keyword_length + 1 - column;
    Byte* out = scan.hit_text.data();
    const Byte marker = marker_of(run);
    std::ptrdiff_t size = column;  // the window's size so far
    std::ptrdiff_t written = 0;    // its bytes from keyword 1 on, as far as they are read
    const auto add_line = [&](std::size_t from, std::size_t to) {
        const std::ptrdiff_t n = std::ptrdiff_t(to - from);
        const std::ptrdiff_t take = std::min(n, room - written);
        if (take > 0 && !copy_line_text(out + written, block + from, std::size_t(take))) return false;
        written += std::max<std::ptrdiff_t>(take, 0);
        if (written < room) out[written++] = marker;
        size += n + 1;
        return true;
    };
    if (!add_line(hit.at, end)) return -1;
    std::size_t feed = hit.line_feed;
    for (int line = 0; line < 5 && size < fill_to && written < room; ++line) {
        const std::size_t start = feed + 1;
        if (start >= hit.limit) return -1;
        const void* lf = std::memchr(block + start, '\n', hit.limit - start);
        if (!lf) return -1;
        feed = std::size_t(static_cast<const Byte*>(lf) - block);
        if (feed + 1 - start > std::size_t(chunk_limit)) return -1;  // read in pieces
        if (!add_line(start, text_end(block, start, feed))) return -1;
    }
    const Text text{out, written};
    Text searched = text;
    if (s.ignore_case == 1) {
        Byte* copy = scan.second_search_copy.data();
        std::memcpy(copy, out, std::size_t(written));
        upcase_text(copy, written);
        searched = {copy, written};
    }
    const std::ptrdiff_t found = find_second_right(run, text, searched, length - 1, run.context_width - column);
    return second_keyword_passes(s.second_keyword_mode, found >= 0) ? 1 : 0;
}

// The start of the line `lines` lines before the line that starts at x; from when fewer lie in
// [from, x).
std::size_t lines_before(const Byte* block, std::size_t from, std::size_t x, int lines) {
    std::size_t at = x;
    for (int i = 0; i < lines && at > from; ++i) {
        const void* lf = at - 1 > from ? memrchr(block + from, '\n', at - 1 - from) : nullptr;
        at = lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : from;
    }
    return at;
}

// The start of the line `lines` lines after the line that starts at x; to when fewer lie in [x, to).
std::size_t lines_after(const Byte* block, std::size_t x, std::size_t to, int lines) {
    std::size_t at = x;
    for (int i = 0; i < lines && at < to; ++i) {
        const void* lf = std::memchr(block + at, '\n', to - at);
        at = lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : to;
    }
    return at;
}

// The fewest lines worth counting in the block: fewer cost more to read again as context.
constexpr int fewest_lines_counted = 12;

}  // namespace

bool block_tests_possible(const RunSetup& run) {
    const Settings& s = run.settings;
    if (!run.block_search.prefilter || run.line_format < 20 || run.keyword_head_set) return false;
    if (s.word_mode == 0 && run.keyword2.empty()) return false;  // nothing to test
    // The marker must be a byte that no character walk pairs with the byte before it.
    if (s.line_end_marker.size() != 1 || static_cast<Byte>(s.line_end_marker[0]) >= 0x40) return false;
    if (run.keyword_column < 4 || run.keyword_column + run.keyword_length >= run.context_width) return false;
    if (!run.keyword2.empty()) {
        const int mode = s.second_keyword_mode;
        if (is_leftward_mode(mode)) return false;
        // These read the byte before keyword 1's last byte, which is before the hit when keyword 1
        // is one byte long.
        if ((is_within_sentence_mode(mode) || s.second_word_mode != 0) && run.keyword_length < 2) return false;
    }
    return true;
}

void block_keyword_classes(const RunSetup& run, int& first, int& last) {
    first = last = -1;
    const Text key = text_of(run.keyword1);
    if (key.size == 0) return;
    // A character of the keyword's own walk that is whole in it: not a lead byte at its end.
    const auto whole = [&](std::ptrdiff_t p) { return !(is_lead_byte(key.data[p]) && !ends_double_byte_at(key, p) && p + 1 == key.size); };
    if (whole(0)) first = char_class_at(key, 0, run.dbcs_active);
    if (whole(key.size - 1)) last = char_class_at(key, key.size - 1, run.dbcs_active);
}

bool block_second_in_raw_bytes(const RunSetup& run) { return !run.keyword2.empty() && second_in_raw_bytes(run); }

int block_hit_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit) {
    if (run.settings.word_mode != 0) {
        const int word = word_passes(run, scan, hit);
        if (word <= 0) return word;
    }
    if (!run.keyword2.empty()) return second_passes(run, scan, hit, text_end(scan.input.block.data(), hit.line_start, hit.line_feed));
    return 1;
}

int test_block_hit(void* context, std::size_t at, std::size_t line_start, std::size_t line_feed) {
    BlockHitTests& t = *static_cast<BlockHitTests*>(context);
    // The word test alone needs the line's end only near it (the count reads a long line itself).
    if (line_feed == 0 && t.run->keyword2.empty()) return block_hit_passes(*t.run, *t.scan, {at, line_start, 0, t.limit});
    if (line_feed == 0) {
        if (t.line_start != line_start) {  // found once for the hits of a line
            const Byte* block = t.scan->input.block.data();
            const void* lf = std::memchr(block + at, '\n', t.limit - at);
            if (!lf) return -1;
            t.line_start = line_start;
            t.line_feed = std::size_t(static_cast<const Byte*>(lf) - block);
        }
        line_feed = t.line_feed;
    }
    if (line_feed + 1 - line_start > std::size_t(chunk_limit)) return -1;  // read in pieces
    return block_hit_passes(*t.run, *t.scan, {at, line_start, line_feed, t.limit});
}

bool block_counting_allowed(LineInput& in) {
    if (in.pos == in.jump_from) {
        in.pos = in.jump_to;
        in.jump_from = std::size_t(-1);
    }
    return in.pos >= in.context_until && in.pos >= in.ring_until;
}

bool reread_as_context(FileScan& scan, std::size_t from, std::size_t stop) {
    LineInput& in = scan.input;
    if (stop <= from) return true;
    const Byte* block = in.block.data();
    // Fewer lines than the context would take: the ring reads them all, and searches them.
    if (lines_after(block, from, stop, fewest_lines_counted) == stop) {
        in.ring_until = stop;
        return false;
    }
    bool pending = false;
    for (int i = 5; i <= 9; ++i) pending = pending || (scan.ring[i].size != 0 && scan.ring[i].may_match);
    const std::size_t after_end = pending ? lines_after(block, from, stop, 5) : from;
    const std::size_t before_start = std::max(after_end, lines_before(block, from, stop, 5));
    in.context_until = stop;
    in.pos = pending ? from : before_start;
    in.jump_from = in.jump_to = std::size_t(-1);
    if (pending && before_start > after_end) {
        in.jump_from = after_end;
        in.jump_to = before_start;
    }
    return true;
}

}  // namespace zad
