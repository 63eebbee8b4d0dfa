// What the count's steps in the block share (match/block_count.cpp, and the dense steps in
// match/dense_count.cpp): the state of the count at a line, the compare of keyword 1, the count of
// a line longer than a chunk, the lead bytes and the run of them before a step, and the end of a
// step's lines. Private to those two files: the functions are each file's own (internal, as when
// the two were one file), so that each file's steps are built with them as before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "match/block_bytes.h"
#include "match/dbcs.h"
#include "match/line_input.h"
#include "match/matcher.h"
#include "match/word_step.h"
#include "state/run_setup.h"

namespace zad {

#if defined(__x86_64__)
// The state of the count as it goes through the block: the line it is in and its hits so far.
struct LineState {
    std::size_t line_start;
    std::int64_t hits = 0, line_hits = 0;
    bool line_matched = false;  // keyword 1's bytes stand in the line
    std::size_t last_match = 0;  // the last of them, when line_matched
};

namespace {

// Whether keyword 1 (as searched in the block: folded under -i) stands at text.
bool key_at(const ByteSearch& s, const Byte* text) {
    for (std::size_t k = 0; k < s.key.size(); ++k)
        if ((s.fold ? fold_byte(text[k]) : text[k]) != static_cast<Byte>(s.key[k])) return false;
    return true;
}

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

}  // namespace

#endif

}  // namespace zad
