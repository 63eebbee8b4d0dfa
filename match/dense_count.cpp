// The dense steps of a count in the block, for where keyword 1 is common: the steps of a plain
// count (also under -i) and of a count with the -w test alone, with no branch on a step's bits,
// built for AVX2 and, for the common -w rule, for AVX-512VBMI; and the choice among them for the
// run's key length and processor (count_dense_steps, match/dense_count.h).
#include "match/dense_count.h"
#include "common/cpu.h"
#include "common/simd_bits.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "match/block_count_steps.h"
#include "match/line_input.h"
#include "match/matcher.h"
#include "match/word_step.h"

namespace zad {

#if defined(__x86_64__)

namespace {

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

}  // namespace

// count_dense_steps_avx2 for the run's key length.
template <int Words, bool Fold>
std::size_t count_dense_steps(const RunSetup& run, const Byte* block, std::size_t from, std::size_t i, std::size_t to,
                              LineState& st, bool& stopped, const WordStepRule* words) {
    // With no test (Words 0) words is null: said here, as the callers are in another file, so
    // that the steps are built knowing it (as when they were built beside their callers).
    if constexpr (Words == 0) words = nullptr;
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

// The steps count_whole_lines takes (match/block_count.cpp): a plain count, -w alone, -i.
template std::size_t count_dense_steps<0, false>(const RunSetup&, const Byte*, std::size_t, std::size_t, std::size_t,
                                                 LineState&, bool&, const WordStepRule*);
template std::size_t count_dense_steps<1, false>(const RunSetup&, const Byte*, std::size_t, std::size_t, std::size_t,
                                                 LineState&, bool&, const WordStepRule*);
template std::size_t count_dense_steps<0, true>(const RunSetup&, const Byte*, std::size_t, std::size_t, std::size_t,
                                                LineState&, bool&, const WordStepRule*);

#endif

}  // namespace zad
