#include "match/block_count.h"
#include "common/cpu.h"
#include "common/simd_bits.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "match/block_bytes.h"
#include "match/block_second.h"
#include "match/line_input.h"
#include "match/matcher.h"
#include "match/second_dense.h"
#include "match/second_step.h"
#include "match/word_step.h"

namespace zad {

namespace {

#if defined(__x86_64__)
// The state of the count as it goes through the block: the line it is in and its hits so far.
struct LineState {
    std::size_t line_start;
    std::int64_t hits = 0, line_hits = 0;
    bool line_matched = false;  // keyword 1's bytes stand in the line
    std::size_t last_match = 0;  // the last of them, when line_matched
};

bool key_at(const ByteSearch& s, const Byte* text);

// Of the hits of a line longer than a chunk, [line_start, line_end) before its line feed, counted
// as if the line were one piece (each at a character boundary): how many its chunks do not hold
// when it is read. Each chunk begins at a character boundary (after a byte that is neither a blank
// nor a lead byte), so what differs are the matches that run on from a chunk into the next: the
// search finds them only when keyword 1 begins with a double-byte character, and only when they
// end in the next chunk. -1 when the line is to be read: a CR stands in it before its line end,
// or a chunk that ends before its last match is all blanks and lead bytes (the reader then takes
// it whole, and the next chunk may begin inside a character). With words, the -w test alone: the
// hits were counted where they pass it, and the chunks join with nothing between them, so a
// hit's window holds the line's own bytes as the block does; a match that the chunks do not hold
// is then one less only where it passes (-1 also where the line cannot tell).
// (Out of line: the steps that take it whole keep their registers for the steps.)
__attribute__((noinline)) std::int64_t long_line_excess(const RunSetup& run, const Byte* block, std::size_t line_start,
                                                        std::size_t line_end, std::size_t last_match,
                                                        const WordStepRule* words = nullptr) {
    const std::size_t text_end = block[line_end - 1] == '\r' ? line_end - 1 : line_end;
    if (std::memchr(block + line_start, '\r', text_end - line_start)) return -1;
    const ByteSearch& s = run.keyword_matcher->raw_keyword;
    const std::size_t n = s.key.size();
    const auto full = [&](std::size_t start) { return text_end - start + 1 > std::size_t(chunk_limit); };
    std::int64_t excess = 0;
    for (std::size_t start = line_start; full(start) && start <= last_match;) {
        const std::size_t end = next_chunk_start(block, start);
        if (end == start) return -1;
        // The end of the next chunk (a chunk of blanks and lead bytes alone is taken whole).
        std::size_t next_end = text_end;
        if (full(end)) {
            next_end = next_chunk_start(block, end);
            if (next_end == end) next_end = end + std::size_t(chunk_limit);
        }
        for (std::size_t p = std::max(start, end - std::min(end, n - 1)); p < end; ++p) {
            if (p + n > text_end || !key_at(s, block + p) || !block_match_is_hit(run, block, line_start, p)) continue;
            if (run.keyword_head_set && p + n <= next_end) continue;
            const int passes = words ? word_step_hit(*words, block, line_start, p) : 1;
            if (passes < 0) return -1;
            excess += passes;
        }
        start = end;
    }
    return excess;
}

// long_line_excess for a count with the test of each hit: -1 (the line is read) but for the -w
// test alone, whose hits the line's own bytes tell.
std::int64_t long_excess(const RunSetup& run, const Byte* block, std::size_t line_start, std::size_t line_end,
                         std::size_t last_match, const HitTest* test) {
    if (!test) return long_line_excess(run, block, line_start, line_end, last_match);
    if (!test->words || !test->words->decides_pass) return -1;
    return long_line_excess(run, block, line_start, line_end, last_match, test->words);
}

// A line feed at p ends the line: the hits of a long line with a match in it are those its chunks
// hold. False when it must be read: counting stops at its start.
// With a test of each hit, a long line with a match is read.
bool end_line(const RunSetup& run, const Byte* block, std::size_t p, LineState& st, const HitTest* test) {
    if (st.line_matched && p + 1 - st.line_start > std::size_t(chunk_limit)) {
        const std::int64_t excess = long_excess(run, block, st.line_start, p, st.last_match, test);
        if (excess < 0) return false;
        st.hits -= excess;
    }
    st.line_start = p + 1;
    st.line_hits = 0;
    st.line_matched = false;
    return true;
}

// An occurrence of keyword 1's bytes at p. False when it is a hit that test cannot tell about.
bool take_match(const RunSetup& run, const Byte* block, std::size_t p, LineState& st, const HitTest* test) {
    st.line_matched = true;
    st.last_match = p;
    if (block_match_is_hit(run, block, st.line_start, p)) {
        const int passes = test ? test->test(test->context, p, st.line_start, 0) : 1;
        if (passes < 0) return false;
        st.hits += passes;
        st.line_hits += passes;
    }
    return true;
}

// How many of the hits (bit k: block offset i + k) pass the test; -1 when one cannot be told.
int tested_hits(const HitTest& test, std::uint64_t hits, std::size_t i, std::size_t line_start, std::size_t line_feed) {
    int passed = 0;
    for (; hits != 0; hits &= hits - 1) {
        const int passes = test.test(test.context, i + unsigned(__builtin_ctzll(hits)), line_start, line_feed);
        if (passes < 0) return -1;
        passed += passes;
    }
    return passed;
}

// Whether the byte at p changes the text as it is read (a NUL, a Ctrl-Z or a lone CR, as
// find_irregular_byte has them); p - 1 and p + 1 are in the block, p - 1 at or after from.
bool irregular_at(const Byte* block, std::size_t from, std::size_t p) {
    const Byte b = block[p];
    if (b == 0 || b == 0x1A) return true;
    if (b != '\r' || (p > from && block[p - 1] == '\r')) return false;
    return block[p + 1] != '\n' && block[p + 1] != '\r';
}

// Whether keyword 1 (as searched in the block: folded under -i) stands at text.
bool key_at(const ByteSearch& s, const Byte* text) {
    for (std::size_t k = 0; k < s.key.size(); ++k)
        if ((s.fold ? fold_byte(text[k]) : text[k]) != static_cast<Byte>(s.key[k])) return false;
    return true;
}

// The lead bytes (81h-9Fh, E0h-FCh) among 32 (bit k: byte k), by two signed compares: each range
// moved to begin at -128.
struct LeadRanges {
    __m256i low_start, low_end, high_start, high_end;
};

__attribute__((target("avx2"))) inline LeadRanges lead_ranges() {
    return {_mm256_set1_epi8(0x01), _mm256_set1_epi8(-128 + 0x1F), _mm256_set1_epi8(0x60), _mm256_set1_epi8(-128 + 0x1D)};
}

__attribute__((target("avx2"))) inline std::uint32_t lead_bits(const LeadRanges& r, __m256i t) {
    const __m256i low = _mm256_cmpgt_epi8(r.low_end, _mm256_sub_epi8(t, r.low_start));
    const __m256i high = _mm256_cmpgt_epi8(r.high_end, _mm256_sub_epi8(t, r.high_start));
    return std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(low, high)));
}

__attribute__((target("avx2"))) inline std::uint64_t lead_bytes(__m256i t) { return lead_bits(lead_ranges(), t); }

// Which positions of a step of 64 begin at a character boundary (bit k: position k), from its
// lead bytes: the run of lead bytes just before a position has an even length. A run's bytes are
// paired from its first one, so a position is a boundary when no lead byte stands before it, or
// when the run before it began at an offset of the same parity. prev_lead and prev_even tell of
// the run that goes on from the step before (its last byte a lead byte, the run begun at an even
// offset; offsets have the same parity in every step) and are set for the next step.
inline std::uint64_t boundaries(std::uint64_t lead, std::uint64_t& prev_lead, std::uint64_t& prev_even) {
    constexpr std::uint64_t even = 0x5555555555555555u;
    const std::uint64_t even_carry = prev_lead & prev_even;  // a run going on that began at an even offset
    const std::uint64_t lead_before = (lead << 1) | prev_lead;
    const std::uint64_t starts = lead & ~lead_before;
    // Adding 1 at the start of a run clears the whole run: what is left of it began at an odd offset.
    const std::uint64_t even_runs = lead & ~(lead + ((starts & even) | even_carry));
    prev_lead = lead >> 63;
    prev_even = even_runs >> 63;
    // After a lead byte, a position is a boundary when its run began at an offset of its own parity.
    return ~(lead_before & (((even_runs << 1) | even_carry) ^ even));
}

// The highest set bit of a nonzero mask.
inline unsigned last_bit(std::uint64_t m) { return 63 - unsigned(__builtin_clzll(m)); }

// The end of a step of the dense steps at i, with its line feeds, its matches and the hits among
// them: the count, the hits of the line that goes on into the next step (after the last line
// feed, or all of them when there is none), where that line starts, and where its last match ends
// (the line has one when that lies past its start). Masks in place of branches: these bits change
// from step to step, and a branch on them would be mispredicted.
__attribute__((always_inline)) inline void take_step_lines(std::size_t i, std::uint64_t lfs, std::uint64_t found,
                                                           std::uint64_t step_hits, std::int64_t& hits,
                                                           std::int64_t& line_hits, std::size_t& line_start,
                                                           std::size_t& match_end) {
    const std::uint64_t has_lf = -std::uint64_t(lfs != 0), has_match = -std::uint64_t(found != 0);
    const unsigned last = last_bit(lfs | 1);
    const std::uint64_t after_last = ~(((std::uint64_t(2) << last) - 1) & has_lf);
    hits += __builtin_popcountll(step_hits);
    line_hits = (line_hits & std::int64_t(~has_lf)) + __builtin_popcountll(step_hits & after_last);
    line_start += (i + last + 1 - line_start) & has_lf;
    match_end += (i + last_bit(found | 1) + 1 - match_end) & has_match;
}

// The bytes of 32 (t, and u the 32 bytes one further on) that may change the text as it is read:
// a NUL, a Ctrl-Z, or a CR with neither a line feed nor a CR after it. A byte shuffle picks, by
// the low four bits of each byte, the one byte of 00h, 1Ah and 0Dh (or 0Ah and 0Dh after a CR)
// with those bits, and a byte is one of them when it equals its pick (a byte of 80h or more picks
// 0). Whether a CR has a CR before it is left to the exact test.
struct ChangeTables {
    __m256i changing, after_cr;
};

// For each low four bits n (twice, for both halves of the shuffle): the byte of a, b and c that
// ends in n, or n ^ 1 (never equal to a byte that ends in n).
void fill_pick_table(std::uint8_t (&t)[32], std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    for (unsigned n = 0; n < 32; ++n) {
        const unsigned low = n & 15;
        t[n] = std::uint8_t(low ^ 1);
        for (const std::uint8_t v : {a, b, c})
            if ((v & 15) == low) t[n] = v;
    }
}

__attribute__((target("avx2"))) inline ChangeTables change_tables() {
    alignas(32) std::uint8_t changing[32], after_cr[32];
    fill_pick_table(changing, 0x00, 0x1A, 0x0D);
    fill_pick_table(after_cr, 0x0A, 0x0D, 0x0D);
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(changing)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(after_cr))};
}

__attribute__((target("avx2"))) inline __m256i may_change(const ChangeTables& tables, __m256i t, __m256i u) {
    const __m256i changing = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(tables.changing, t), t);
    const __m256i line_end_next = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(tables.after_cr, u), u);
    const __m256i cr_kept = _mm256_and_si256(_mm256_cmpeq_epi8(t, _mm256_set1_epi8('\r')), line_end_next);
    return _mm256_andnot_si256(cr_kept, changing);
}

// The length of the run of lead bytes that ends just before block[i] and begins at or after
// line_start (at most i), walked back 64 bytes at a time. dense is set when it is long.
__attribute__((target("avx2"), noinline)) std::size_t lead_run_before(const Byte* block, std::size_t line_start,
                                                                      std::size_t i, bool& dense) {
    std::size_t q = i;
    for (;;) {
        if (q < line_start + 64) {
            while (q > line_start && is_lead_byte(block[q - 1])) --q;
            break;
        }
        const std::uint64_t lead = lead_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + q - 64))) |
                                   lead_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + q - 32))) << 32;
        if (~lead != 0) {
            q -= unsigned(__builtin_clzll(~lead));
            break;
        }
        q -= 64;
    }
    if (i - q > 128) dense = true;  // long runs of lead bytes: every step is looked at from here
    return i - q;
}

// The -w test of a step's hits (word_step_passes), then the -e test (block_second_step) of those
// that pass it: returns the hits that pass both, and sets left to those left to the test of each
// hit (the -w test cannot tell them, or -e cannot).
std::uint64_t word_and_second_passes(const WordStepRule& words, SecondSteps& second, const Byte* block, std::size_t from,
                                     std::size_t i, std::uint64_t hits, StepChars chars, std::uint64_t& left) {
    using namespace word_step_detail;
    left = 0;
    const std::uint64_t word_passed = words.tests_start ? words.tests_end ? passes<true, true>(words, block, from, i, hits, chars, left)
                                                                          : passes<true, false>(words, block, from, i, hits, chars, left)
                                                        : passes<false, true>(words, block, from, i, hits, chars, left);
    if (word_passed == 0) return 0;
    std::uint64_t passed = 0;
    left |= block_second_step(second, block, i, word_passed, passed);
    return passed;
}

// The -w test of a step's hits as word_step_passes_avx2 makes it, the hits that pass returned
// whether or not they have another test to pass (-e, which the steps then make).
__attribute__((target("avx2"), always_inline)) inline std::uint64_t word_step_split_avx2(const WordStepRule& words, const Byte* block,
                                                                                  std::size_t from, std::size_t i,
                                                                                  std::uint64_t hits, StepChars chars,
                                                                                  std::uint64_t& left) {
    using namespace word_step_detail;
    left = 0;
    return words.tests_start ? words.tests_end ? passes_avx2<true, true>(words, block, from, i, hits, chars, left)
                                               : passes_avx2<true, false>(words, block, from, i, hits, chars, left)
                             : passes_avx2<false, true>(words, block, from, i, hits, chars, left);
}

// The count as it goes through the steps, kept in registers and handed to LineState at the end.
struct StepState {
    std::int64_t hits, line_hits;
    bool line_matched;
    std::size_t last_match, line_start;
};

// Stops the count at the start of the line the steps are in (it is to be read).
std::size_t stop_at_line(const StepState& c, LineState& st, bool& stopped) {
    st.hits = c.hits, st.line_hits = c.line_hits, st.line_start = c.line_start;
    stopped = true;
    return c.line_start;
}

// 64 positions a step: where the two anchors of the key stand (the rest of the key compared when
// the anchors are not all of it), where the line feeds are, and, in a step with a match, which
// positions begin at a character boundary; each line's part of a step is counted at once, and
// each line feed ends a line. A step with no match only ends lines. Under -i (Fold) each match is
// tested on its own (block_match_is_hit: the second bytes of its double-byte characters must
// match exactly). Returns where the steps stopped (the rest is left to the caller), or the start
// of a line that must be read (stopped is then set).
template <bool Fold>
__attribute__((target("avx2,popcnt"))) std::size_t count_steps_avx2(const RunSetup& run, const Byte* block, std::size_t from,
                                                                   std::size_t i, std::size_t to, LineState& st,
                                                                   bool& stopped, const HitTest* test) {
    const ByteSearch& s = run.keyword_matcher->raw_keyword;
    const std::size_t n = s.key.size();
    const Byte c1 = static_cast<Byte>(s.key[s.anchor1]), c2 = static_cast<Byte>(s.key[s.anchor2]);
    const auto other = [&](Byte c) { return char(c >= 'A' && c <= 'Z' ? c + 0x20 : c); };
    const __m256i k1 = _mm256_set1_epi8(char(c1)), k2 = _mm256_set1_epi8(char(c2));
    const __m256i k1_other = _mm256_set1_epi8(other(c1)), k2_other = _mm256_set1_epi8(other(c2));
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), ctrl_z = _mm256_set1_epi8(0x1A);
    const __m256i zero = _mm256_setzero_si256();
    const ChangeTables tables = change_tables();
    const bool anchors_are_key = n <= 2;  // the two anchors (one for a one-byte key) are the whole key
    std::uint64_t prev_lead = 0, prev_even = 0;  // no lead byte before i when the line starts there
    bool lead_known = i == st.line_start;  // prev_lead and prev_even tell of the bytes before step i
    bool dense = false;                    // every step is looked at in full
    StepState c{st.hits, st.line_hits, st.line_matched, st.last_match, st.line_start};
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    for (; i + 64 + n <= to; i += 64) {
        const __m256i a0 = load(i + s.anchor1), a1 = load(i + s.anchor1 + 32);
        const __m256i b0 = load(i + s.anchor2), b1 = load(i + s.anchor2 + 32);
        const __m256i t0 = load(i), t1 = load(i + 32);
        __m256i x0 = _mm256_cmpeq_epi8(a0, k1), x1 = _mm256_cmpeq_epi8(a1, k1);
        __m256i y0 = _mm256_cmpeq_epi8(b0, k2), y1 = _mm256_cmpeq_epi8(b1, k2);
        if constexpr (Fold) {
            x0 = _mm256_or_si256(x0, _mm256_cmpeq_epi8(a0, k1_other));
            x1 = _mm256_or_si256(x1, _mm256_cmpeq_epi8(a1, k1_other));
            y0 = _mm256_or_si256(y0, _mm256_cmpeq_epi8(b0, k2_other));
            y1 = _mm256_or_si256(y1, _mm256_cmpeq_epi8(b1, k2_other));
        }
        std::uint64_t found = bits64(_mm256_and_si256(x0, y0), _mm256_and_si256(x1, y1));
        std::uint64_t lfs = bits64(_mm256_cmpeq_epi8(t0, lf), _mm256_cmpeq_epi8(t1, lf)), changes = 0;
        // A NUL, a Ctrl-Z or a lone CR (a CR with no CR beside it and no line feed after it) changes
        // the text: its line is left to the reader, and the count stops there. The wide test
        // passes over CR LF; what it finds is tested exactly.
        const __m256i odd = _mm256_or_si256(may_change(tables, t0, load(i + 1)), may_change(tables, t1, load(i + 33)));
        if (!_mm256_testz_si256(odd, odd)) {
            const std::uint64_t crs = bits64(_mm256_cmpeq_epi8(t0, cr), _mm256_cmpeq_epi8(t1, cr));
            const std::uint64_t nul_z = bits64(_mm256_or_si256(_mm256_cmpeq_epi8(t0, zero), _mm256_cmpeq_epi8(t0, ctrl_z)),
                                               _mm256_or_si256(_mm256_cmpeq_epi8(t1, zero), _mm256_cmpeq_epi8(t1, ctrl_z)));
            const Byte next = block[i + 64];
            const std::uint64_t cr_before = (crs << 1) | std::uint64_t(i > from && block[i - 1] == '\r');
            const std::uint64_t after = ((crs | lfs) >> 1) | std::uint64_t(next == '\r' || next == '\n') << 63;
            changes = nul_z | (crs & ~cr_before & ~after);
        }
        // A step with nothing to count only ends lines (the first the one with the last match, when
        // it is still open); the run of lead bytes before the next step with a match is then found
        // by walking back over it.
        if (found == 0 && changes == 0 && !dense) {
            if (lfs != 0) {
                if (c.line_matched) {
                    const std::size_t end = i + unsigned(__builtin_ctzll(lfs));
                    if (end + 1 - c.line_start > std::size_t(chunk_limit)) {  // a long line
                        const std::int64_t excess = long_excess(run, block, c.line_start, end, c.last_match, test);
                        if (excess < 0) return stop_at_line(c, st, stopped);
                        c.hits -= excess;
                    }
                    c.line_matched = false;
                    c.line_hits = 0;
                }
                c.line_start = i + last_bit(lfs) + 1;
            }
            lead_known = false;
            continue;
        }
        bool irregular = false;
        if (changes != 0) {  // only what comes before it is counted here
            const std::uint64_t before = (std::uint64_t(1) << __builtin_ctzll(changes)) - 1;
            found &= before;
            lfs &= before;
            irregular = true;
        }
        if (!anchors_are_key)
            for (std::uint64_t m = found; m != 0; m &= m - 1)
                if (!key_at(s, block + i + unsigned(__builtin_ctzll(m)))) found &= ~(m & -m);
        // Character boundaries, for a step with a match (or every step, when dense): the run of
        // lead bytes that goes on from before the step, then the boundaries of the step.
        std::uint64_t step_hits = 0;
        StepChars chars;
        if (found != 0 || dense) {
            if (!lead_known) {
                const std::size_t run_before = i > c.line_start ? lead_run_before(block, c.line_start, i, dense) : 0;
                prev_lead = run_before > 0;
                prev_even = run_before % 2 == 0;
                lead_known = true;
            }
            chars.lead = lead_bytes(t0) | lead_bytes(t1) << 32;
            chars.starts = boundaries(chars.lead, prev_lead, prev_even);
            chars.feeds = lfs;
            step_hits = found & chars.starts;
        } else {
            lead_known = false;
        }
        if constexpr (Fold)
            for (std::uint64_t m = step_hits; m != 0; m &= m - 1) {
                const std::size_t p = i + unsigned(__builtin_ctzll(m));
                if (!block_match_is_hit(run, block, p, p)) step_hits &= ~(m & -m);  // its boundary is known
            }
        // The hits the step test decides at once, and those left to the test of each hit.
        std::uint64_t step_passed = 0, step_open = step_hits;
        if (test && step_hits != 0) {
            if (test->words && test->second && !test->words->decides_pass)
                step_passed = word_and_second_passes(*test->words, *test->second, block, from, i, step_hits, chars, step_open);
            else if (test->words)
                step_passed = word_step_passes(*test->words, block, from, i, step_hits, chars, step_open);
            else if (test->step)
                step_open = test->step(test->context, block, from, i, step_hits, step_passed);
        }
        const auto tested = [&](std::uint64_t part, std::size_t line_feed) __attribute__((target("popcnt"))) -> std::int64_t {
            const int open = tested_hits(*test, step_open & part, i, c.line_start, line_feed);
            return open < 0 ? -1 : open + __builtin_popcountll(step_passed & part);
        };
        // The part of each line in the step, line feed by line feed; once no match is left in the
        // step or the line, the lines that are left end with nothing to count.
        for (std::uint64_t l = lfs; l != 0; l &= l - 1) {
            if (!c.line_matched && found == 0) {
                c.line_start = i + last_bit(l) + 1;
                c.line_hits = 0;
                break;
            }
            const unsigned k = unsigned(__builtin_ctzll(l));
            const std::uint64_t before = (std::uint64_t(1) << k) - 1;
            const std::int64_t line_part = test ? tested(step_hits & before, i + k)
                                                : __builtin_popcountll(step_hits & before);
            if (line_part < 0) return stop_at_line(c, st, stopped);  // the line is to be read
            c.hits += line_part;
            c.line_hits += line_part;
            if (found & before) {
                c.line_matched = true;
                c.last_match = i + last_bit(found & before);
            }
            step_hits &= ~before;
            found &= ~before;
            if (c.line_matched && i + k + 1 - c.line_start > std::size_t(chunk_limit)) {  // a long line
                const std::int64_t excess = long_excess(run, block, c.line_start, i + k, c.last_match, test);
                if (excess < 0) return stop_at_line(c, st, stopped);
                c.hits -= excess;
            }
            c.line_start = i + k + 1;
            c.line_hits = 0;
            c.line_matched = false;
        }
        const std::int64_t rest = test ? tested(step_hits, 0) : __builtin_popcountll(step_hits);
        if (rest < 0) return stop_at_line(c, st, stopped);
        c.hits += rest;
        c.line_hits += rest;
        if (found != 0) {
            c.line_matched = true;
            c.last_match = i + last_bit(found);
        }
        if (irregular) break;
    }
    st.hits = c.hits, st.line_hits = c.line_hits, st.line_matched = c.line_matched, st.last_match = c.last_match;
    st.line_start = c.line_start;
    if (i + 64 + n <= to) {  // stopped at a byte that changes the text
        stopped = true;
        return c.line_start;
    }
    return i;
}

// How the dense -e steps ended: the plain steps go on from there (the masks ahead would lie past
// the block's bytes or the lines the tests may read), they end there (a step the count or the -e
// test of a whole step cannot take), or the count stops at the line's start.
enum class SecondStepsEnd { go_on, plain_end, stop_line };

// The dense -e steps' work for steps that are not plain text (the steps stay small where they
// are: these are not inlined). Whether the step of 64 at i holds a byte that changes the text as
// it is read (may_change).
__attribute__((target("avx2"), noinline)) bool step_may_change(const Byte* block, std::size_t i) {
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    const ChangeTables tables = change_tables();
    const __m256i odd = _mm256_or_si256(may_change(tables, load(i), load(i + 1)), may_change(tables, load(i + 32), load(i + 33)));
    return !_mm256_testz_si256(odd, odd);
}

// The character boundaries of the step of 64 at i (boundaries, from its lead bytes).
__attribute__((target("avx2"), noinline)) std::uint64_t step_boundaries(const Byte* block, std::size_t i, std::uint64_t& prev_lead,
                                                                        std::uint64_t& prev_even) {
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    return boundaries(lead_bytes(load(i)) | lead_bytes(load(i + 32)) << 32, prev_lead, prev_even);
}

// Of the hits at the end of a step (bit j of ending: the hit whose byte after the key is
// past[j]), the bits of those that fail on that byte, at the hit's place in the step (bit 64 -
// length + j); all bits set where one of those bytes is 80h or more (a character that the step's
// test cannot tell).
__attribute__((noinline)) std::uint64_t past_step_fails(const std::uint8_t* byte_says, const Byte* past, std::uint64_t ending,
                                                        unsigned length) {
    std::uint64_t fails = 0;
    for (std::uint64_t m = ending; m != 0; m &= m - 1) {
        const unsigned j = unsigned(__builtin_ctzll(m));
        if (past[j] >= 0x80) return ~std::uint64_t(0);
        fails |= std::uint64_t((byte_says[past[j]] & word_step_fails_after) != 0) << j;
    }
    return fails << (64 - length);
}

// word_step_passes_avx2, for a step of the dense -w steps that is not plain text (kept out of the
// steps, so that they stay small where they are).
__attribute__((target("avx2"), noinline)) std::uint64_t word_step_passes_apart(const WordStepRule& rule, const Byte* block,
                                                                            std::size_t from, std::size_t i,
                                                                            std::uint64_t hits, std::uint64_t starts,
                                                                            std::uint64_t lead, std::uint64_t feeds,
                                                                            std::uint64_t& left) {
    return word_step_passes_avx2(rule, block, from, i, hits, StepChars{starts, lead, feeds}, left);
}

// second_step_passes, for a step whose hits the masks do not decide at once.
__attribute__((target("avx2,bmi2,popcnt"), noinline)) std::uint64_t step_passes_apart(SecondSteps& second, const Byte* block,
                                                                                   std::size_t i, std::uint64_t hits,
                                                                                   std::uint64_t& passed) {
    return second_step_passes(second, block, i, hits, passed);
}

// Keyword 1's occurrences in the step of 64 at i (key_at at each position, 32 at a time on its
// first byte), for the steps second_plain_steps does not take.
__attribute__((target("avx2,popcnt"))) std::uint64_t step_matches(const ByteSearch& s, const Byte* block, std::size_t i) {
    const __m256i first = _mm256_set1_epi8(s.key[0]);
    std::uint64_t found = bits64(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i)), first),
                                 _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i + 32)), first));
    for (std::uint64_t q = found; q != 0; q &= q - 1)
        if (!key_at(s, block + i + unsigned(__builtin_ctzll(q)))) found &= ~(q & -q);
    return found;
}

// The steps of count_plain_steps_avx2 where matches are common and -e is decided from the masks
// of whole steps (SecondStepRule::words_decide): the masks of each step are made once, two steps
// ahead, and each stretch of plain text is counted by second_plain_steps (match/second_dense.h),
// 64 bytes a compare where the processor can (wide). A step it does not take is taken here with
// every test: the count's own tests of the step are taken from the masks (its line feeds, and,
// where no byte of the step is odd, that no byte changes the text and that every position is a
// character boundary, after a step that ends in no lead byte), and its hits are decided from the
// masks (second_words_passed) where its windows take plain text, else by second_step_passes.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) std::size_t count_second_dense_steps(
    const RunSetup& run, const Byte* block, std::size_t i, std::size_t to, std::size_t words_to, StepState& c,
    std::uint64_t& prev_lead, std::uint64_t& prev_even, SecondSteps& second, SecondStepsEnd& end) {
    const ByteSearch& s = run.keyword_matcher->raw_keyword;
    const std::size_t n = s.key.size();
    const SecondStepRule& rule = second.rule;
    end = SecondStepsEnd::go_on;
    if (i + 128 + 64 > words_to || i + 64 + n > to) return i;
    // The last step: i + 64 + n <= to and i + 128 + 64 <= words_to.
    const std::size_t last = std::min(to - 64 - n, words_to - 128 - 64);
    SecondDenseCount count{c.hits, c.line_hits, c.line_start, c.line_matched ? c.last_match + 1 : 0,
                           second_word(rule, block, i), second_word(rule, block, i + 64)};
    const auto leave = [&](SecondStepsEnd how) {
        const bool matched = count.match_end > count.line_start;
        c = {count.hits, count.line_hits, matched, matched ? count.match_end - 1 : c.last_match, count.line_start};
        end = how;
        return i;
    };
    for (;;) {
        if (prev_lead == 0) {  // (prev_even tells nothing then)
            i = second_plain_steps(s, rule, second.wide, block, i, last, count);
            prev_even = 0;
        }
        if (i > last) break;
        const SecondWord w0 = count.w0, w1 = count.w1, w2 = second_word(rule, block, i + 128);
        const std::uint64_t found = step_matches(s, block, i);
        if (w0.odd != 0 && step_may_change(block, i)) return leave(SecondStepsEnd::plain_end);  // the plain steps end there
        const std::uint64_t lfs = w0.feeds;
        // A step with no byte of 80h or more after one that ends in no lead byte has every
        // position at a character boundary.
        std::uint64_t step_hits = found;
        if (w0.odd != 0 || prev_lead != 0) step_hits &= step_boundaries(block, i, prev_lead, prev_even);
        else prev_even = 0;
        std::uint64_t open = 0;
        const std::uint64_t passed = second_words_passed(rule, w0, w1, w2, step_hits, open);
        if (open == 0) {
            step_hits = passed;
        } else {
            std::uint64_t apart = 0;
            if (step_passes_apart(second, block, i, step_hits, apart) != 0) return leave(SecondStepsEnd::plain_end);
            step_hits = apart;
        }
        // The line that ends at the first line feed may be long (with a match, it is read); those
        // after it are not.
        if (i + 64 - count.line_start > std::size_t(chunk_limit) && lfs != 0) {
            const unsigned first = unsigned(__builtin_ctzll(lfs));
            const std::uint64_t before_first = (std::uint64_t(1) << first) - 1;
            if (i + first + 1 - count.line_start > std::size_t(chunk_limit) &&
                (count.match_end > count.line_start || (found & before_first) != 0))
                return leave(SecondStepsEnd::stop_line);
        }
        take_step_lines(i, lfs, found, step_hits, count.hits, count.line_hits, count.line_start, count.match_end);
        count.w0 = w1, count.w1 = w2;
        i += 64;
    }
    return leave(SecondStepsEnd::go_on);
}

// The steps of count_steps_avx2 for a count with no test of each hit and no -i, while the text is
// plain (no byte that may change as it is read): each step's line feeds are taken at once, as
// only the line that ends at its first line feed can be longer than a chunk. Where matches are
// rare (Dense false) a step with none only ends lines, and the run of lead bytes before the next
// step with one is walked back over; where they are common, every step tells its character
// boundaries and takes its line feeds with no branch on the matches, as a branch taken at every
// other step costs more than the work it saves. Returns where the steps stopped, the rest being
// left to count_steps_avx2 (at the first step that may hold a byte that changes the text, at
// `stop` when Dense is false and matches turn out common, or at the end), or the start of a line
// that must be read (stopped is then set). sparse_steps: steps with no match, counted when Dense
// is false. words: the -w test of each step's hits (match/word_step.h; count_whole_lines started
// at from), or, with Second, second: the -e test of each step's hits (match/second_step.h), whose
// masks are made two steps ahead where matches are common; the steps stop before a step with a
// hit they leave to the test of each hit, and a line longer than a chunk with a match is read
// (but for words).
template <bool AnchorsAreKey, bool Dense, bool Second>
__attribute__((target("avx2,bmi2,popcnt"))) std::size_t count_plain_steps_avx2(const RunSetup& run, const Byte* block,
                                                                         std::size_t from, std::size_t i, std::size_t to,
                                                                         LineState& st, bool& stopped,
                                                                         std::size_t& sparse_steps, const WordStepRule* words,
                                                                         SecondSteps* second) {
    const ByteSearch& s = run.keyword_matcher->raw_keyword;
    const std::size_t n = s.key.size();
    const __m256i k1 = _mm256_set1_epi8(char(s.key[s.anchor1])), k2 = _mm256_set1_epi8(char(s.key[s.anchor2]));
    const __m256i lf = _mm256_set1_epi8('\n');
    const ChangeTables tables = change_tables();
    std::uint64_t prev_lead = 0, prev_even = 0;  // no lead byte before i when the line starts there
    bool lead_known = i == st.line_start, dense = Dense;
    StepState c{st.hits, st.line_hits, st.line_matched, st.last_match, st.line_start};
    if (!lead_known) {
        const std::size_t run_before = lead_run_before(block, c.line_start, i, dense);
        prev_lead = run_before > 0;
        prev_even = run_before % 2 == 0;
        lead_known = true;
    }
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    // With the -e test decided from whole steps where matches are common: the steps that make
    // the masks two steps ahead, while the masks of three steps lie before the end of the lines the
    // tests may read and their bytes in the block; these steps take what is left.
    if constexpr (Dense && Second) {
        if (second->rule.words_decide && !words) {
            const std::size_t after = std::max<std::size_t>(second->rule.k, 1);
            const std::size_t words_to = std::min(second->limit, second->end - std::min(second->end, after));
            SecondStepsEnd end = SecondStepsEnd::go_on;
            i = count_second_dense_steps(run, block, i, to, words_to, c, prev_lead, prev_even, *second, end);
            if (end == SecondStepsEnd::stop_line) return stop_at_line(c, st, stopped);
            if (end == SecondStepsEnd::plain_end) to = i;  // the plain steps end here: the loop below takes none
        }
    }
    for (; i + 64 + n <= to; i += 64) {
        if (!Dense && !c.line_matched && !dense) {
            // Steps with no pair of anchors and no byte that may change the text, outside a line
            // with a match, only move the line start on: passed over with one test a step.
            std::size_t j = i;
            for (; j + 64 + n <= to; j += 64) {
                const __m256i p0 = _mm256_and_si256(_mm256_cmpeq_epi8(load(j + s.anchor1), k1), _mm256_cmpeq_epi8(load(j + s.anchor2), k2));
                const __m256i p1 =
                    _mm256_and_si256(_mm256_cmpeq_epi8(load(j + s.anchor1 + 32), k1), _mm256_cmpeq_epi8(load(j + s.anchor2 + 32), k2));
                const __m256i q0 = may_change(tables, load(j), load(j + 1)), q1 = may_change(tables, load(j + 32), load(j + 33));
                const __m256i any = _mm256_or_si256(_mm256_or_si256(p0, p1), _mm256_or_si256(q0, q1));
                if (!_mm256_testz_si256(any, any)) break;
            }
            if (j != i) {
                sparse_steps += (j - i) / 64;
                if (const void* feed = memrchr(block + i, '\n', j - i))
                    c.line_start = std::size_t(static_cast<const Byte*>(feed) - block) + 1;
                lead_known = false;
                i = j;
                if (i + 64 + n > to) break;
            }
        }
        const __m256i t0 = load(i), t1 = load(i + 32);
        const __m256i odd = _mm256_or_si256(may_change(tables, t0, load(i + 1)), may_change(tables, t1, load(i + 33)));
        if (!_mm256_testz_si256(odd, odd)) break;
        const __m256i x0 = _mm256_cmpeq_epi8(load(i + s.anchor1), k1), x1 = _mm256_cmpeq_epi8(load(i + s.anchor1 + 32), k1);
        const __m256i y0 = _mm256_cmpeq_epi8(load(i + s.anchor2), k2), y1 = _mm256_cmpeq_epi8(load(i + s.anchor2 + 32), k2);
        std::uint64_t found = bits64(_mm256_and_si256(x0, y0), _mm256_and_si256(x1, y1));
        const std::uint64_t lfs = bits64(_mm256_cmpeq_epi8(t0, lf), _mm256_cmpeq_epi8(t1, lf));
        if (!AnchorsAreKey)
            for (std::uint64_t m = found; m != 0; m &= m - 1)
                if (!key_at(s, block + i + unsigned(__builtin_ctzll(m)))) found &= ~(m & -m);
        std::uint64_t step_hits = 0;
        if (Dense || found != 0 || dense) {
            if (!Dense && !lead_known) {
                const std::size_t run_before = i > c.line_start ? lead_run_before(block, c.line_start, i, dense) : 0;
                prev_lead = run_before > 0;
                prev_even = run_before % 2 == 0;
                lead_known = true;
            }
            StepChars chars;
            chars.lead = lead_bytes(t0) | lead_bytes(t1) << 32;
            chars.starts = boundaries(chars.lead, prev_lead, prev_even);
            chars.feeds = lfs;
            step_hits = found & chars.starts;
            // (Where matches are common, -w takes the dense steps of count_dense_steps_avx2.)
            if (words && step_hits != 0) {
                std::uint64_t left;
                step_hits = Second ? word_step_split_avx2(*words, block, from, i, step_hits, chars, left)
                                   : word_step_passes_avx2(*words, block, from, i, step_hits, chars, left);
                if (left != 0) break;
            }
            if constexpr (Second) {
                if (step_hits != 0) {
                    std::uint64_t passed = 0;
                    if (second_step_passes(*second, block, i, step_hits, passed) != 0) break;
                    step_hits = passed;
                }
            }
        } else {
            lead_known = false;
            ++sparse_steps;
            if (lfs == 0) continue;
        }
        // The line that ends at the first line feed may be long; those after it are not.
        if (i + 64 - c.line_start > std::size_t(chunk_limit) && lfs != 0) {
            const unsigned first = unsigned(__builtin_ctzll(lfs));
            const std::uint64_t before_first = (std::uint64_t(1) << first) - 1;
            if (i + first + 1 - c.line_start > std::size_t(chunk_limit) && (c.line_matched || (found & before_first) != 0)) {
                if (found & before_first) c.last_match = i + last_bit(found & before_first);
                const std::int64_t excess =
                    Second ? -1 : long_line_excess(run, block, c.line_start, i + first, c.last_match, words);
                if (excess < 0) return stop_at_line(c, st, stopped);
                c.hits -= excess;
            }
        }
        // The positions after the last line feed (all of them when there is none), the line that
        // goes on into the next step. Masks in place of branches: these bits change from step to
        // step, and a branch on them would be mispredicted.
        const std::uint64_t has_lf = -std::uint64_t(lfs != 0);
        const unsigned last = last_bit(lfs | 1);
        const std::uint64_t after_last = ~(((std::uint64_t(2) << last) - 1) & has_lf);
        const std::uint64_t tail = found & after_last;
        c.hits += __builtin_popcountll(step_hits);
        c.line_hits = (c.line_hits & std::int64_t(~has_lf)) + __builtin_popcountll(step_hits & after_last);
        c.line_matched = (c.line_matched & (lfs == 0)) | (tail != 0);
        c.last_match += (i + last_bit(tail | 1) - c.last_match) & -std::size_t(tail != 0);
        c.line_start += (i + last + 1 - c.line_start) & has_lf;
    }
    st.hits = c.hits, st.line_hits = c.line_hits, st.line_matched = c.line_matched, st.last_match = c.last_match;
    st.line_start = c.line_start;
    return i;
}


// The NUL and the Ctrl-Z among 32 bytes: a byte shuffle picks, by the low four bits of each byte,
// 00h or 1Ah (or a byte that never ends in those bits), and a byte is one of them when it equals
// its pick (a byte of 80h or more picks 0).
__attribute__((target("avx2"))) inline __m256i nul_or_ctrl_z_table() {
    alignas(32) std::uint8_t t[32];
    fill_pick_table(t, 0x00, 0x1A, 0x1A);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}


// The steps of a plain count (no test of each hit) where matches are common, as the Dense steps
// of count_plain_steps_avx2 count them, with fewer operations a step: the bytes that may
// change the text are told from the CR and line feed bits (a CR is kept when a line feed or a CR
// follows it), the character boundaries from the lead bytes by one addition (a position is a
// boundary when the run of lead bytes before it began at an offset of its own parity), a step
// with no byte of 80h or more and no run going on into it has all of them, and the state of the
// line is kept with no branch on the step's bits. KeyBytes: the length of a key of up to four
// bytes, compared whole at each position (a keyword as common as "the" has most of its anchor
// matches fail the compare of the bytes between them), 0 for a longer one, found by its anchors
// and then compared. With Words, the -w test alone (words, deciding; the count began at from):
// each step's hits are told by it, and the steps stop before a step with a hit it leaves to the
// test of each hit. A step of plain text (no byte of 80h or more in it or in the two bytes before
// it) is told from masks of the bytes of the rule's sets (match/word_step.h), any other step by
// word_step_passes_apart. Words == 2 is the common rule (WordStepRule::one_set, a key of up to
// four bytes): the masks go with the key's compare, 32 bytes a look-up, or 64 by a byte permute
// (Vbmi, in steps built for AVX-512VBMI: count_dense_steps_vbmi). Under -i (Fold, with no test)
// a letter anchor matches in either case, and where the key holds the second byte of a
// double-byte character, each hit is tested on its own (block_match_is_hit: those bytes must
// match exactly). Returns where the steps stopped (at the first step that may hold a byte that
// changes the text, or at the end), or the start of a line that must be read (stopped is then
// set).
template <int KeyBytes, int Words, bool Fold, bool Vbmi>
__attribute__((target("avx2,bmi2,popcnt"), always_inline)) inline std::size_t dense_steps(
    const RunSetup& run, const Byte* block, std::size_t from, std::size_t i, std::size_t to, LineState& st,
    bool& stopped, const WordStepRule* words) {
    static_assert(Words != 2 || KeyBytes != 0, "the common -w rule goes with the key's compare");
    constexpr std::uint64_t even = 0x5555555555555555u;
    const ByteSearch& s = run.keyword_matcher->raw_keyword;
    const std::size_t n = s.key.size();
    const Byte c1 = static_cast<Byte>(s.key[s.anchor1]), c2 = static_cast<Byte>(s.key[s.anchor2]);
    const auto other = [](Byte c) { return char(c >= 'A' && c <= 'Z' ? c + 0x20 : c); };
    const __m256i k1 = _mm256_set1_epi8(char(c1)), k2 = _mm256_set1_epi8(char(c2));
    const __m256i k1_other = _mm256_set1_epi8(other(c1)), k2_other = _mm256_set1_epi8(other(c2));
    const auto eq1 = [&](__m256i v) __attribute__((target("avx2"))) {
        return Fold ? _mm256_or_si256(_mm256_cmpeq_epi8(v, k1), _mm256_cmpeq_epi8(v, k1_other)) : _mm256_cmpeq_epi8(v, k1);
    };
    const auto eq2 = [&](__m256i v) __attribute__((target("avx2"))) {
        return Fold ? _mm256_or_si256(_mm256_cmpeq_epi8(v, k2), _mm256_cmpeq_epi8(v, k2_other)) : _mm256_cmpeq_epi8(v, k2);
    };
    struct KeyByte {
        __m256i same, other;
    };
    const auto key_byte = [&](std::size_t k) __attribute__((target("avx2"))) {
        const Byte c = k < n ? static_cast<Byte>(s.key[k]) : 0;
        return KeyByte{_mm256_set1_epi8(char(c)), _mm256_set1_epi8(other(c))};
    };
    const KeyByte key[4] = {key_byte(0), key_byte(1), key_byte(2), key_byte(3)};
    const auto eq_byte = [&](__m256i v, const KeyByte& k) __attribute__((target("avx2"))) {
        return Fold ? _mm256_or_si256(_mm256_cmpeq_epi8(v, k.same), _mm256_cmpeq_epi8(v, k.other)) : _mm256_cmpeq_epi8(v, k.same);
    };
    const bool exact_second_bytes = Fold && run.keyword_matcher->second_bytes.find('\1') != std::string::npos;
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    const __m256i nul_z = nul_or_ctrl_z_table(), high_bit = _mm256_set1_epi8(char(0x80));
    const LeadRanges ranges = lead_ranges();
    std::int64_t hits = st.hits, line_hits = st.line_hits;
    std::size_t line_start = st.line_start;
    std::size_t match_end = st.line_matched ? st.last_match + 1 : 0;  // after the last match; the line's when > line_start
    // The run of lead bytes that goes on into the step: whether there is one (prev_lead), and
    // whether it began at an even offset (even_carry; offsets have the same parity in every step).
    std::uint64_t prev_lead = 0, even_carry = 0;
    if (i != line_start) {
        bool dense = false;
        const std::size_t run_before = lead_run_before(block, line_start, i, dense);
        prev_lead = run_before > 0;
        even_carry = run_before > 0 && run_before % 2 == 0;
    }
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    WordStepRows rows;
    if constexpr (Words != 0) rows = word_step_rows(*words);
    // Whether the two bytes before the step are below 80h (and the -w test can tell the step's
    // hits from the masks of the sets).
    bool plain_before = Words && rows.usable && i >= from + 2 && (block[i - 1] | block[i - 2]) < 0x80;
    const bool tests_start = Words == 1 && words->tests_start, tests_end = Words == 1 && words->tests_end;
    const unsigned key_length = KeyBytes != 0 ? unsigned(KeyBytes) : unsigned(n);
    const std::uint8_t* byte_says = Words ? words->byte_says : nullptr;
    const bool high_after_passes = Words == 2 && words->high_after_passes;
    // The set's table, in a copy of the steps' own that no call can change (so that it stays in
    // registers).
    alignas(64) std::uint8_t set_bytes[Vbmi ? 128 : 1];
    if constexpr (Vbmi) std::memcpy(set_bytes, words->one_set_bytes, sizeof set_bytes);
    const std::size_t last_step = to >= 64 + n ? to - 64 - n : 0;
    for (; i <= last_step && to >= 64 + n; i += 64) {
        const __m256i t0 = load(i), t1 = load(i + 32);
        const std::uint64_t lfs = bits64(_mm256_cmpeq_epi8(t0, lf), _mm256_cmpeq_epi8(t1, lf));
        const std::uint64_t crs = bits64(_mm256_cmpeq_epi8(t0, cr), _mm256_cmpeq_epi8(t1, cr));
        const __m256i nz = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(nul_z, t0), t0),
                                           _mm256_cmpeq_epi8(_mm256_shuffle_epi8(nul_z, t1), t1));
        // A NUL, a Ctrl-Z or a CR with neither a line feed nor a CR after it changes the text:
        // the steps stop before it.
        const Byte next = block[i + 64];
        const std::uint64_t kept = ((crs | lfs) >> 1) | std::uint64_t(next == '\n' || next == '\r') << 63;
        if ((std::uint32_t(_mm256_movemask_epi8(nz)) | (crs & ~kept)) != 0) break;
        const bool high = !_mm256_testz_si256(_mm256_or_si256(t0, t1), high_bit);
        // Under -w, a step of plain text has every byte next to a hit as a character of its own.
        const bool plain = Words && !high && plain_before;
        plain_before = rows.usable && !high;
        std::uint64_t found, word_fails = 0;
        bool word_told = false;
        if constexpr (KeyBytes != 0) {
            // The key compared whole: each of its bytes at its offset, 32 positions at a time.
            __m256i m0 = eq_byte(t0, key[0]), m1 = eq_byte(t1, key[0]);
            for (int k = 1; k < KeyBytes; ++k) {
                m0 = _mm256_and_si256(m0, eq_byte(load(i + k), key[k]));
                m1 = _mm256_and_si256(m1, eq_byte(load(i + 32 + k), key[k]));
            }
            found = bits64(m0, m1);
            if constexpr (Words == 2) {
                // The -w test with the compare: the bytes before each position and after the key
                // there, looked up in the set 32 at a time. A hit at the step's end before a byte
                // of 80h or more (after the step) leaves the step to word_step_passes_apart.
                if (plain && Vbmi) {
                    // 64 at a time, by a byte permute.
                    const std::uint64_t high_after = high_bytes_avx512(block + i + KeyBytes);
                    word_fails = word_set_mask_vbmi(set_bytes, block + i - 1) |
                                 (word_set_mask_vbmi(set_bytes, block + i + KeyBytes) & ~high_after);
                    word_told = high_after_passes || (high_after & found) == 0;
                } else if (plain) {
                    const __m256i b0 = load(i - 1), b1 = load(i + 31), a0 = load(i + KeyBytes), a1 = load(i + KeyBytes + 32);
                    const __m256i w0 = _mm256_or_si256(word_set_bytes(rows.before, b0), word_set_bytes(rows.before, a0));
                    const __m256i w1 = _mm256_or_si256(word_set_bytes(rows.before, b1), word_set_bytes(rows.before, a1));
                    const __m256i zero = _mm256_setzero_si256();
                    word_fails = ~bits64(_mm256_cmpeq_epi8(w0, zero), _mm256_cmpeq_epi8(w1, zero));
                    word_told = high_after_passes ||
                                ((std::uint32_t(_mm256_movemask_epi8(a1)) >> (32 - KeyBytes)) & std::uint32_t(found >> (64 - KeyBytes))) == 0;
                }
            }
        } else {
            const __m256i x0 = eq1(load(i + s.anchor1)), x1 = eq1(load(i + s.anchor1 + 32));
            const __m256i y0 = eq2(load(i + s.anchor2)), y1 = eq2(load(i + s.anchor2 + 32));
            found = bits64(_mm256_and_si256(x0, y0), _mm256_and_si256(x1, y1));
            for (std::uint64_t m = found; m != 0; m &= m - 1)
                if (!key_at(s, block + i + unsigned(__builtin_ctzll(m)))) found &= ~(m & -m);
        }
        // The character boundaries: 1 added at the start of each run of lead bytes that begins at
        // an even offset clears that run, which tells the runs that begin at an even offset.
        std::uint64_t step_hits = found;
        StepChars chars{~std::uint64_t(0), 0, lfs};  // with no lead byte, every position begins a character
        if (high || prev_lead != 0) {
            const std::uint64_t lead = lead_bits(ranges, t0) | std::uint64_t(lead_bits(ranges, t1)) << 32;
            const std::uint64_t lead_before = (lead << 1) | prev_lead;
            const std::uint64_t starts = lead & ~lead_before;
            const std::uint64_t even_runs = lead & ~(lead + ((starts & even) | even_carry));
            const std::uint64_t even_before = (even_runs << 1) | even_carry;
            chars.starts = ~(lead_before & (even_before ^ even));
            chars.lead = lead;
            step_hits &= chars.starts;
            prev_lead = lead >> 63;
            even_carry = even_runs >> 63;
        }
        if (exact_second_bytes)
            for (std::uint64_t m = step_hits; m != 0; m &= m - 1) {
                const std::size_t p = i + unsigned(__builtin_ctzll(m));
                if (!block_match_is_hit(run, block, p, p)) step_hits &= ~(m & -m);  // its boundary is known
            }
        if constexpr (Words != 0) {
            // The -w test of the step's hits; a step with a hit it leaves is left to the steps
            // that test each hit (the state of the count is that of the step's start). Where the
            // key is compared whole, with no branch on the step's hits (a longer key's compares
            // have branched on them already).
            if (KeyBytes != 0 || step_hits != 0) {
                if constexpr (Words == 2) {
                    // A step the masks tell takes them at once; any other goes to the step test,
                    // out of line (most steps are plain text where the common rule holds).
                    if (plain && word_told) {
                        step_hits &= ~word_fails;
                    } else {
                        std::uint64_t left;
                        step_hits = word_step_passes_apart(*words, block, from, i, step_hits, chars.starts, chars.lead,
                                                           chars.feeds, left);
                        if (left != 0) break;
                    }
                } else {
                    // The hits that fail, or all bits where the step test is to tell the step (a
                    // step that is not plain text, and the rare step in which every position
                    // fails). A step of plain text is told from the step's own bytes: those of
                    // the sets looked up at once, shifted one on for the byte before each hit and
                    // back by the key's length for the byte after it. Those after the step, for
                    // the hits at its end, are looked up one by one (past_step_fails).
                    std::uint64_t fails = ~std::uint64_t(0);
                    if (plain) {
                        const std::uint64_t before = word_set_bits(rows.before, t0) | std::uint64_t(word_set_bits(rows.before, t1)) << 32;
                        fails = 0;
                        if (tests_start) fails = before << 1 | (byte_says[block[i - 1]] & word_step_fails_before);
                        if (tests_end) {
                            const std::uint64_t after =
                                rows.same ? before : word_set_bits(rows.after, t0) | std::uint64_t(word_set_bits(rows.after, t1)) << 32;
                            const std::uint64_t ending = step_hits >> (64 - key_length);
                            const std::uint64_t past = ending != 0 ? past_step_fails(byte_says, block + i + 64, ending, key_length) : 0;
                            fails = past == ~std::uint64_t(0) ? past : fails | after >> key_length | past;
                        }
                    }
                    if (fails != ~std::uint64_t(0)) {
                        step_hits &= ~fails;
                    } else {
                        // (In the steps: where lines join, as most steps there are not plain
                        // text, a call each step would cost more than the registers it frees.)
                        std::uint64_t left;
                        step_hits = word_step_passes_avx2(*words, block, from, i, step_hits, chars, left);
                        if (left != 0) break;
                    }
                }
            }
        }
        // The line that ends at the first line feed may be long; those after it are not.
        if (i + 64 - line_start > std::size_t(chunk_limit) && lfs != 0) {
            const unsigned first = unsigned(__builtin_ctzll(lfs));
            const std::uint64_t before_first = found & ((std::uint64_t(1) << first) - 1);
            if (i + first + 1 - line_start > std::size_t(chunk_limit) && (match_end > line_start || before_first != 0)) {
                if (before_first != 0) match_end = i + last_bit(before_first) + 1;
                const std::int64_t excess = long_line_excess(run, block, line_start, i + first, match_end - 1, words);
                if (excess < 0) {
                    st.hits = hits, st.line_hits = line_hits, st.line_start = line_start;
                    stopped = true;
                    return line_start;
                }
                hits -= excess;
            }
        }
        take_step_lines(i, lfs, found, step_hits, hits, line_hits, line_start, match_end);
    }
    st.hits = hits, st.line_hits = line_hits, st.line_start = line_start;
    st.line_matched = match_end > line_start;
    if (st.line_matched) st.last_match = match_end - 1;
    return i;
}

// The dense steps built for AVX2.
template <int KeyBytes, int Words, bool Fold>
__attribute__((target("avx2,bmi2,popcnt"), noinline)) std::size_t count_dense_steps_avx2(
    const RunSetup& run, const Byte* block, std::size_t from, std::size_t i, std::size_t to, LineState& st,
    bool& stopped, const WordStepRule* words) {
    return dense_steps<KeyBytes, Words, Fold, false>(run, block, from, i, to, st, stopped, words);
}

// The dense steps of the common -w rule where the processor has the 64-byte permute: the bytes
// next to the hits are looked up 64 at a time (word_set_mask_vbmi, taken in whole by flatten).
template <int KeyBytes>
__attribute__((target("avx2,bmi2,popcnt,avx512f,avx512bw,avx512vbmi"), flatten, noinline)) std::size_t
count_dense_steps_vbmi(const RunSetup& run, const Byte* block, std::size_t from, std::size_t i, std::size_t to,
                       LineState& st, bool& stopped, const WordStepRule* words) {
    return dense_steps<KeyBytes, 2, false, true>(run, block, from, i, to, st, stopped, words);
}

// count_dense_steps_avx2 for the run's key length.
template <int Words, bool Fold>
std::size_t count_dense_steps(const RunSetup& run, const Byte* block, std::size_t from, std::size_t i, std::size_t to,
                              LineState& st, bool& stopped, const WordStepRule* words) {
    const std::size_t n = run.keyword_matcher->raw_keyword.key.size();
    if constexpr (Words == 1) {
        if (words->one_set && n <= 4 && !Fold && run.block_search.wide_steps_allowed &&
            cpu_has<CpuFeature::avx512vbmi>()) {
            switch (n) {
            case 1: return count_dense_steps_vbmi<1>(run, block, from, i, to, st, stopped, words);
            case 2: return count_dense_steps_vbmi<2>(run, block, from, i, to, st, stopped, words);
            case 3: return count_dense_steps_vbmi<3>(run, block, from, i, to, st, stopped, words);
            default: return count_dense_steps_vbmi<4>(run, block, from, i, to, st, stopped, words);
            }
        }
        if (words->one_set && n <= 4) {  // the common rule, with no test of it at each step
            switch (n) {
            case 1: return count_dense_steps_avx2<1, 2, Fold>(run, block, from, i, to, st, stopped, words);
            case 2: return count_dense_steps_avx2<2, 2, Fold>(run, block, from, i, to, st, stopped, words);
            case 3: return count_dense_steps_avx2<3, 2, Fold>(run, block, from, i, to, st, stopped, words);
            default: return count_dense_steps_avx2<4, 2, Fold>(run, block, from, i, to, st, stopped, words);
            }
        }
    }
    switch (n) {
    case 1: return count_dense_steps_avx2<1, Words, Fold>(run, block, from, i, to, st, stopped, words);
    case 2: return count_dense_steps_avx2<2, Words, Fold>(run, block, from, i, to, st, stopped, words);
    case 3: return count_dense_steps_avx2<3, Words, Fold>(run, block, from, i, to, st, stopped, words);
    case 4: return count_dense_steps_avx2<4, Words, Fold>(run, block, from, i, to, st, stopped, words);
    default: return count_dense_steps_avx2<0, Words, Fold>(run, block, from, i, to, st, stopped, words);
    }
}

#endif

}  // namespace

bool count_whole_lines(const RunSetup& run, const Byte* block, std::size_t from, std::size_t to, LinesCounted& counted,
                       const HitTest* test) {
#if defined(__x86_64__)
    const ByteSearch& s = run.keyword_matcher->raw_keyword;
    if (!cpu_has_avx2() || s.key.empty()) return false;
    LineState st{from};
    bool stopped = false;
    std::size_t i = from;
    // The -w test alone, or the -e test whose steps decide plain text, can go with the plain steps.
    const WordStepRule* words = test && test->words && test->words->decides_pass ? test->words : nullptr;
    // -w with -e: the plain steps test each step's hits for -w, then those that pass it for -e.
    const WordStepRule* words_then_second = test && test->words && !test->words->decides_pass && test->second ? test->words : nullptr;
    const HitTest* plain_test = test && !words && (test->plain_steps || words_then_second) && test->second ? test : nullptr;
    bool dense = false;
    // The plain steps take BMI2 too (the -e masks' bit gathers are inline in them).
    if ((!test || words || plain_test) && !s.fold && cpu_has_bmi2()) {
        // A first stretch with the branches on the matches; where more than one step in eight
        // holds a match, the rest without them.
        constexpr std::size_t sample_steps = 32;
        std::size_t sparse = 0;
        const std::size_t sample_to = std::min(to, from + sample_steps * 64 + s.key.size());
        const bool two = s.key.size() <= 2;
        SecondSteps* second = plain_test ? plain_test->second : nullptr;
        const auto plain_steps = [&](std::size_t at, std::size_t end) {
            if (second) {
                if (dense)
                    return two ? count_plain_steps_avx2<true, true, true>(run, block, from, at, end, st, stopped, sparse, words_then_second, second)
                               : count_plain_steps_avx2<false, true, true>(run, block, from, at, end, st, stopped, sparse, words_then_second, second);
                return two ? count_plain_steps_avx2<true, false, true>(run, block, from, at, end, st, stopped, sparse, words_then_second, second)
                           : count_plain_steps_avx2<false, false, true>(run, block, from, at, end, st, stopped, sparse, words_then_second, second);
            }
            if (dense)
                return words ? count_dense_steps<1, false>(run, block, from, at, end, st, stopped, words)
                             : count_dense_steps<0, false>(run, block, from, at, end, st, stopped, nullptr);
            return two ? count_plain_steps_avx2<true, false, false>(run, block, from, at, end, st, stopped, sparse, words, nullptr)
                       : count_plain_steps_avx2<false, false, false>(run, block, from, at, end, st, stopped, sparse, words, nullptr);
        };
        if (!plain_test && !words) {
            i = plain_steps(i, sample_to);
            const std::size_t steps = (i - from) / 64;
            if (!stopped && steps == sample_steps) {
                dense = sparse < steps - steps / 8;
                i = plain_steps(i, to);
            }
        } else {
            // With a test, a step the plain steps stop at is taken by the steps that test each
            // hit, and the plain steps go on after it; the first stretch of them tells Dense.
            // Under -w the plain steps stop at each step with a hit next to a byte of 80h or more:
            // where they stop again soon after (double-byte text), the steps that test each hit
            // take twice as many steps each time, up to 1024, before the plain steps are tried again.
            const std::size_t n = s.key.size();
            std::size_t stretch = 1;
            bool sampled = false;
            const auto plain_from_i = [&] {
                i = plain_steps(i, sampled ? to : sample_to);
                if (!sampled && !stopped && i + 64 + n > sample_to) {
                    sampled = true;
                    const std::size_t steps = (i - from) / 64;
                    dense = sparse < steps - steps / 8;
                    i = plain_steps(i, to);
                }
            };
            plain_from_i();
            while (!stopped && i + 64 + n <= to) {
                i = count_steps_avx2<false>(run, block, from, i, std::min(to, i + stretch * 64 + n), st, stopped, test);
                if (stopped) break;
                const std::size_t at = i;
                plain_from_i();
                if (words) stretch = i - at >= 64 * 64 ? 1 : std::min<std::size_t>(stretch * 2, 1024);
            }
        }
    }
    if (!test && s.fold && cpu_has_bmi2()) {
        // Under -i, with no test of each hit: where the first 32 steps hold a hit in one step of
        // eight or more, the rest takes the dense steps.
        const std::size_t n = s.key.size(), sample_to = std::min(to, from + 32 * 64 + n);
        const std::int64_t hits_before = st.hits;
        i = count_steps_avx2<true>(run, block, from, i, sample_to, st, stopped, nullptr);
        if (!stopped && i + 64 + n > sample_to && st.hits - hits_before >= 4)
            i = count_dense_steps<0, true>(run, block, from, i, to, st, stopped, nullptr);
    }
    if (!stopped)
        i = s.fold ? count_steps_avx2<true>(run, block, from, i, to, st, stopped, test)
                   : count_steps_avx2<false>(run, block, from, i, to, st, stopped, test);
    if (!stopped) {
        // The last positions one at a time.
        for (; i < to; ++i) {
            if (irregular_at(block, from, i)) {
                stopped = true;
                i = st.line_start;
                break;
            }
            if (block[i] == '\n') {
                if (!end_line(run, block, i, st, test)) {
                    stopped = true;
                    i = st.line_start;
                    break;
                }
            } else if (i + s.key.size() <= to && key_at(s, block + i) && !take_match(run, block, i, st, test)) {
                stopped = true;
                i = st.line_start;
                break;
            }
        }
    }
    counted.hits = st.hits - (stopped ? st.line_hits : 0);
    counted.stop = stopped ? i : to;
    return true;
#else
    (void)run, (void)block, (void)from, (void)to, (void)counted, (void)test;
    return false;
#endif
}

}  // namespace zad
