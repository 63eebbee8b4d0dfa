// The -w word test of the hits of a step of 64 bytes of the read block, inside the count in the
// block (match/block_count.cpp, HitTest::words): each hit looked at through a table of what each
// byte value tells next to it, with no call and no branch on the bytes, and the results kept as
// masks of the step. It decides what the test of each hit in the block decides
// (match/block_words.cpp) where a byte tells it: before the hit, a byte below 40h, or below 80h
// after a byte below 80h, is a character of its own (the line feed before a line stands for the
// marker); after it, a byte below 80h is (the keyword ends at a character boundary). It leaves to
// the test of each hit a hit at a line's start with no line feed before it in the block, a hit
// next to bytes that may be halves of a character, and, where the marker is of the class of the
// keyword's end, a hit before a CR or a blank (the text of the line may end there, and the marker
// stand after it). With AVX2 (word_step_passes_avx2), a step whose hits have only bytes below 80h
// next to them is told for all its hits at once: the bytes before the hits and those after them,
// 32 at a time, looked up in the table's sets by a byte shuffle.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/simd_bits.h"
#include "match/dbcs.h"
#include "state/run_setup.h"

namespace zad {

// What the step test needs of the run, worked out once (word_step_rule).
struct WordStepRule {
    bool usable = false;       // false: every hit is left to the test of each hit
    bool tests_start = false;  // a boundary is asked for at the hit's start
    bool tests_end = false;    // and at its end
    bool decides_pass = true;  // false: a hit that passes has another test (-e) to pass
    unsigned length = 0;       // keyword 1's bytes
    // Whether the marker is of the word class of keyword 1's first, and its last character.
    bool marker_as_first = false, marker_as_last = false;
    // What each byte value tells next to a hit (the word_step_* bits below).
    std::uint8_t byte_says[256] = {};
    // The bytes below 80h that fail a hit before it and after it, as rows of a byte shuffle
    // (word_step_passes_avx2): bit h of row l tells of byte h * 16 + l; the 16 rows twice, for
    // both halves of the shuffle.
    std::uint8_t fails_before_rows[32] = {}, fails_after_rows[32] = {};
};

// The bits of WordStepRule::byte_says: before a hit, the byte fails it (its class is that of
// keyword 1's first character, or it is a line feed and the marker is); after it, the same with
// its last character; the byte is 80h or more, or 40h or more (then it may be the second half of
// a character); after a hit, it is a CR or a blank, which may end the line's text.
inline constexpr std::uint8_t word_step_fails_before = 1, word_step_fails_after = 2, word_step_high = 4,
                              word_step_may_be_second = 8, word_step_may_end = 16;

// The rule of a run whose -w test is decided in the block (BlockSearch::tests_in_block).
WordStepRule word_step_rule(const RunSetup& run);

namespace word_step_detail {

// word_step_passes for a rule that tests the start (and the end) of each hit or not.
template <bool tests_start, bool tests_end>
inline std::uint64_t passes(const WordStepRule& rule, const Byte* block, std::size_t from, std::size_t i,
                            std::uint64_t hits, std::uint64_t& left) {
    const std::size_t n = rule.length;
    const Byte* says = rule.byte_says;
    // A hit at from, where the count began, has the marker of the line before it when a line feed
    // stands before it in the block; otherwise it is left.
    const std::size_t unknown_start = from > 0 && block[from - 1] == '\n' ? std::size_t(-1) : from;
    std::uint64_t fails = 0, unsure = 0;
    for (std::uint64_t m = hits; m != 0; m &= m - 1) {
        const std::uint64_t bit = m & (0 - m);
        const std::size_t p = i + unsigned(__builtin_ctzll(m));
        unsigned fail = 0, not_told = 0;
        if (tests_start) {
            // The byte before the hit in its line, a character of its own when it is below 40h, or
            // below 80h after a byte below 80h (or first in its line); or the line feed before the
            // line.
            const std::size_t at_c = p > 0 ? p - 1 : p, at_before_c = p > from + 1 ? p - 2 : at_c;
            const unsigned c = says[block[at_c]], before_c = says[block[at_before_c]];
            fail |= c;
            not_told |= unsigned(p == unknown_start) | (c & word_step_high) |
                        (unsigned((c & word_step_may_be_second) != 0) & unsigned((before_c & word_step_high) != 0));
        }
        if (tests_end) {
            // The byte after the keyword: a character of its own when it is below 80h (the keyword
            // ends at a character boundary), or a CR or a blank that may end the line's text.
            const unsigned b = says[block[p + n]];
            fail |= b >> 1;
            not_told |= b & (word_step_high | word_step_may_end);
        }
        fails |= (fail & word_step_fails_before) != 0 ? bit : 0;
        unsure |= not_told != 0 ? bit : 0;
    }
    left = unsure;
    return hits & ~unsure & ~fails;
}

#if defined(__x86_64__)
// Bit k: whether byte k of v, a byte below 80h, is in the set given by rows (WordStepRule);
// column holds 1 << h for each byte h * 16 + l below 80h, 0 for the others.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t in_set(__m256i rows, __m256i v, __m256i column) {
    const __m256i in = _mm256_and_si256(_mm256_shuffle_epi8(rows, v), column);
    return ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, _mm256_setzero_si256())));
}

__attribute__((target("avx2"), always_inline)) inline __m256i column_of(__m256i v) {
    const __m256i bit_of_high_nibble = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                                                        4, 8, 16, 32, 64, char(128), 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_shuffle_epi8(bit_of_high_nibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F)));
}

// Bit k: whether byte k of v0, then of v1, is in the set given by rows.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t in_set64(const std::uint8_t* rows, __m256i v0, __m256i v1) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows));
    return in_set(r, v0, column_of(v0)) | std::uint64_t(in_set(r, v1, column_of(v1))) << 32;
}

// Where the marker is of the class of keyword 1's end: of the hits before a blank or a CR (bit k:
// the byte after the keyword at hit k, block[at + k], in the 64 bytes a0, a1 from at), those
// whose line's text ends there, the marker standing after them, fail; the others pass (a blank or
// a CR is no character of the keyword's class). The text ends there when the blanks after the
// hit end at its line feed, or at a CR and then the line feed (a run of CRs stays in the text).
// The blanks are looked at past the 64 bytes where they go on: the hit's line ends in a line feed
// that the count has in the block.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t marker_after(const Byte* block, std::size_t at,
                                                                               __m256i a0, __m256i a1, std::uint64_t hits) {
    const auto bits = [a0, a1](char c) __attribute__((target("avx2"))) {
        const __m256i v = _mm256_set1_epi8(c);
        return bits64(_mm256_cmpeq_epi8(a0, v), _mm256_cmpeq_epi8(a1, v));
    };
    const std::uint64_t blanks = bits(' ');
    std::uint64_t fails = 0;
    for (std::uint64_t m = hits & (blanks | bits('\r')); m != 0; m &= m - 1) {
        const unsigned k = unsigned(__builtin_ctzll(m));
        const std::uint64_t rest = ~blanks >> k;  // bit 0: the byte after the keyword
        std::size_t stop = at + (rest != 0 ? k + unsigned(__builtin_ctzll(rest)) : 64);  // the first byte no blank
        while (block[stop] == ' ') ++stop;
        const bool text_ends = block[stop] == '\n' || (block[stop] == '\r' && block[stop + 1] == '\n');
        fails |= text_ends ? m & (0 - m) : 0;
    }
    return fails;
}

// passes, with the bytes next to the hits of the step looked at 32 at a time, as masks of the
// step, where they are all below 80h and the step begins two bytes or more after from: each
// byte is then a character of its own, which the table's sets tell of, and every hit is told.
// Elsewhere the table tells each hit. The hits' lines end in line feeds before the count's end.
template <bool tests_start, bool tests_end>
__attribute__((target("avx2"), always_inline)) inline std::uint64_t passes_avx2(const WordStepRule& rule, const Byte* block,
                                                                             std::size_t from, std::size_t i,
                                                                             std::uint64_t hits, std::uint64_t& left) {
    const auto load = [block](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    if (i < from + 2) return passes<tests_start, tests_end>(rule, block, from, i, hits, left);
    // Bit k: the byte before position i + k (b), and the byte after the keyword there (a).
    __m256i b0 = _mm256_setzero_si256(), b1 = b0, a0 = b0, a1 = b0;
    if (tests_start) b0 = load(i - 1), b1 = load(i + 31);
    if (tests_end) a0 = load(i + rule.length), a1 = load(i + rule.length + 32);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(b0, b1), _mm256_or_si256(a0, a1));
    if (_mm256_movemask_epi8(any) != 0 || (tests_start && block[i - 2] >= 0x80))
        return passes<tests_start, tests_end>(rule, block, from, i, hits, left);
    std::uint64_t fails = 0;
    if (tests_start) fails |= in_set64(rule.fails_before_rows, b0, b1);
    if (tests_end) {
        fails |= in_set64(rule.fails_after_rows, a0, a1);
        if (rule.marker_as_last) fails |= marker_after(block, i + rule.length, a0, a1, hits);
    }
    left = 0;
    return hits & ~fails;
}
#endif

}  // namespace word_step_detail

// The hits of block[i, i + 64) (bit k: offset i + k, each at a character boundary of its line,
// in the whole lines counted from `from` on, before the line feed that ends it) that pass the
// rule's test; `left` gets those it leaves to the test of each hit, and the others fail.
inline std::uint64_t word_step_passes(const WordStepRule& rule, const Byte* block, std::size_t from, std::size_t i,
                                      std::uint64_t hits, std::uint64_t& left) {
    using namespace word_step_detail;
    const std::uint64_t passed = rule.tests_start ? rule.tests_end ? passes<true, true>(rule, block, from, i, hits, left)
                                                                   : passes<true, false>(rule, block, from, i, hits, left)
                                                  : passes<false, true>(rule, block, from, i, hits, left);
    if (!rule.decides_pass) {  // the hits that pass are tested on
        left |= passed;
        return 0;
    }
    return passed;
}

#if defined(__x86_64__)
// word_step_passes for a processor with AVX2 (the caller asks), the bytes next to the hits looked
// at for the whole step at once. The step's bytes and the 64 after it are in the block.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t word_step_passes_avx2(const WordStepRule& rule, const Byte* block,
                                                                         std::size_t from, std::size_t i,
                                                                         std::uint64_t hits, std::uint64_t& left) {
    using namespace word_step_detail;
    const std::uint64_t passed = rule.tests_start ? rule.tests_end ? passes_avx2<true, true>(rule, block, from, i, hits, left)
                                                                   : passes_avx2<true, false>(rule, block, from, i, hits, left)
                                                  : passes_avx2<false, true>(rule, block, from, i, hits, left);
    if (!rule.decides_pass) {
        left |= passed;
        return 0;
    }
    return passed;
}
#endif

}  // namespace zad
