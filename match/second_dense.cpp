#include "match/second_dense.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <type_traits>

#include "state/file_scan.h"

namespace zad {

#if defined(__x86_64__)
namespace {

inline unsigned last_bit(std::uint64_t m) { return 63 - unsigned(__builtin_clzll(m)); }

// The steps for one width and one length of keyword 1 (KeyBytes: as second_step_wide and
// second_step_narrow take it). They count the hits alone: the line the last of them ends in, its
// hits and its last match are worked out once at the end, back from there (take_step_lines in
// match/block_count.cpp gives the same step by step, but a step's line feeds and matches would
// be kept with a branch on whether it has any, which goes either way at random). They make no
// call, so that the keywords' bytes and the rule stay in registers.
template <bool Wide, int KeyBytes, int SecondBytes>
inline std::size_t plain_steps(const ByteSearch& s, const SecondStepRule& rule, const Byte* block, std::size_t i,
                               std::size_t last, SecondDenseCount& count) {
    const SecondStepRule r = rule;
    const StepKey key{reinterpret_cast<const Byte*>(s.key.data()), s.key.size(), s.anchor1, s.anchor2};
    std::conditional_t<Wide, WideKeys, char> wide{};
    if constexpr (Wide) wide = wide_keys<KeyBytes, SecondBytes>(r, key);
    const auto step = [&](std::size_t at, SecondWord& ahead, std::uint64_t& found) {
        if constexpr (Wide) {
            found = wide_found<KeyBytes>(wide, key, block + at);
            ahead = wide_word<SecondBytes>(wide, r, block + at + 128);
        } else {
            second_step_narrow<KeyBytes, SecondBytes>(r, key, block, at, ahead, found);
        }
    };
    const std::size_t start = i;
    const std::uint64_t invert = r.found_passes ? 0 : ~std::uint64_t(0);  // the hits with keyword 2 fail
    std::int64_t hits = count.hits;
    // Steps with no line feed since the last one (those before start counted whole from the
    // line's start): a line that ends in a step after 14 of them or more may be longer than a
    // chunk (when it began 935 bytes or more before the step, its start lies before the 14).
    std::size_t no_feed = (start - count.line_start) / 64;
    SecondWord w0 = count.w0, w1 = count.w1;
    // The odd bytes of a step and the next are looked at by the step before them (but for the
    // first step).
    if ((w0.odd | w1.odd) != 0) return i;
    for (; i <= last; i += 64) {
        std::uint64_t found;
        SecondWord w2;
        step(i, w2, found);
        // (second_words_passed, with the odd bytes of w0 and w1 known to be none.)
        const std::uint64_t has_feed = -std::uint64_t(w0.feeds != 0);
        const std::uint64_t open = found & (std::uint64_t(second_words_lines_plain(r, w0, w1, w2, found)) - 1);
        if (__builtin_expect((w2.odd | open) != 0 || (has_feed & (no_feed >= 14)), 0)) break;
        no_feed = (no_feed + 1) & ~has_feed;
        hits += __builtin_popcountll(second_words_with_key(r, w0, w1, found) ^ (found & invert));
        w0 = w1, w1 = w2;
    }
    // The last line feed before i (none: the line goes on from its start), and the hits after it:
    // those of the steps from its step on, told again.
    std::int64_t line_hits = count.line_hits + (hits - count.hits);
    for (std::size_t at = i; at > start;) {
        at -= 64;
        const SecondWord v = second_word(r, block, at);
        if (v.feeds == 0) continue;
        const unsigned last_feed = last_bit(v.feeds);
        count.line_start = at + last_feed + 1;
        line_hits = 0;
        for (std::size_t q = at; q < i; q += 64) {
            std::uint64_t found, open;
            SecondWord v2;
            step(q, v2, found);
            const std::uint64_t passed =
                second_words_passed(r, second_word(r, block, q), second_word(r, block, q + 64), v2, found, open);
            line_hits += __builtin_popcountll(q == at ? passed & ~((std::uint64_t(2) << last_feed) - 1) : passed);
        }
        break;
    }
    // The last match before i.
    for (std::size_t at = i; at > start;) {
        at -= 64;
        std::uint64_t found;
        SecondWord ahead;
        step(at, ahead, found);
        if (found != 0) {
            count.match_end = at + last_bit(found) + 1;
            break;
        }
    }
    count.hits = hits;
    count.line_hits = line_hits;
    count.w0 = w0, count.w1 = w1;
    return i;
}

// Each width's steps, one function for each length of the keywords, take plain_steps whole
// (flatten), so that the width's helpers are inlined too.
template <int KeyBytes, int SecondBytes>
__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten, noinline)) std::size_t narrow_steps(
    const ByteSearch& s, const SecondStepRule& rule, const Byte* block, std::size_t i, std::size_t last,
    SecondDenseCount& count) {
    return plain_steps<false, KeyBytes, SecondBytes>(s, rule, block, i, last, count);
}

template <int KeyBytes, int SecondBytes>
__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw"), flatten, noinline)) std::size_t wide_steps(
    const ByteSearch& s, const SecondStepRule& rule, const Byte* block, std::size_t i, std::size_t last,
    SecondDenseCount& count) {
    return plain_steps<true, KeyBytes, SecondBytes>(s, rule, block, i, last, count);
}

using Steps = std::size_t (*)(const ByteSearch&, const SecondStepRule&, const Byte*, std::size_t, std::size_t,
                              SecondDenseCount&);

// The steps for keyword 2's length (SecondBytes: as second_word takes it).
template <bool Wide, int KeyBytes>
Steps steps_for(const SecondStepRule& rule) {
    switch (rule.fold ? 0 : rule.k) {
    case 1: return Wide ? wide_steps<KeyBytes, 1> : narrow_steps<KeyBytes, 1>;
    case 2: return Wide ? wide_steps<KeyBytes, 2> : narrow_steps<KeyBytes, 2>;
    case 3: return Wide ? wide_steps<KeyBytes, 3> : narrow_steps<KeyBytes, 3>;
    case 4: return Wide ? wide_steps<KeyBytes, 4> : narrow_steps<KeyBytes, 4>;
    default: return Wide ? wide_steps<KeyBytes, 0> : narrow_steps<KeyBytes, 0>;
    }
}

// The steps for keyword 1's length: 64 bytes a compare up to three bytes compared whole with no
// test of the length at each step; 32 bytes a compare, three bytes (not anchors alone) whole.
Steps steps_for(const ByteSearch& s, const SecondStepRule& rule, bool wide) {
    if (!wide) {
        if (s.key.size() == 3 && s.anchor1 != s.anchor2 && s.anchor1 < 3 && s.anchor2 < 3) return steps_for<false, 3>(rule);
        return steps_for<false, 0>(rule);
    }
    switch (s.key.size()) {
    case 1: return steps_for<true, 1>(rule);
    case 2: return steps_for<true, 2>(rule);
    case 3: return steps_for<true, 3>(rule);
    default: return steps_for<true, 0>(rule);
    }
}

}  // namespace
#endif

std::size_t second_plain_steps(const ByteSearch& key, const SecondStepRule& rule, bool wide, const Byte* block, std::size_t i,
                               std::size_t last, SecondDenseCount& count) {
#if defined(__x86_64__)
    return steps_for(key, rule, wide)(key, rule, block, i, last, count);
#else
    (void)key, (void)rule, (void)wide, (void)block, (void)last, (void)count;
    return i;
#endif
}

}  // namespace zad
