#include "match/block_count.h"
#include "common/cpu.h"
#include "common/simd_bits.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "match/block_bytes.h"
#include "match/block_count_steps.h"
#include "match/block_second.h"
#include "match/dense_count.h"
#include "match/line_input.h"
#include "match/matcher.h"
#include "match/second_dense.h"
#include "match/second_step.h"
#include "match/word_step.h"

namespace zad {

namespace {

#if defined(__x86_64__)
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

// The bytes of 32 (t, and u the 32 bytes one further on) that may change the text as it is read:
// a NUL, a Ctrl-Z, or a CR with neither a line feed nor a CR after it. A byte shuffle picks, by
// the low four bits of each byte, the one byte of 00h, 1Ah and 0Dh (or 0Ah and 0Dh after a CR)
// with those bits, and a byte is one of them when it equals its pick (a byte of 80h or more picks
// 0). Whether a CR has a CR before it is left to the exact test.
struct ChangeTables {
    __m256i changing, after_cr;
};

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
            // (Where matches are common, -w takes the dense steps of count_dense_steps_avx2,
            // match/dense_count.cpp.)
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
