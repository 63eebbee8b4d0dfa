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

// One step of the steps below for one width and the keywords' lengths (KeyBytes: as
// second_step_wide and second_step_narrow take it; SecondBytes: as second_word takes it):
// keyword 1's matches in the step at `at`, and the masks of the step at + 128.
template <bool Wide, int KeyBytes, int SecondBytes>
struct DenseStep {
    const SecondStepRule& r;
    const StepKey key;
    const Byte* block;
    std::conditional_t<Wide, WideKeys, char> wide{};

    __attribute__((always_inline)) DenseStep(const ByteSearch& s, const SecondStepRule& rule, const Byte* b)
        : r(rule), key{reinterpret_cast<const Byte*>(s.key.data()), s.key.size(), s.anchor1, s.anchor2}, block(b) {
        if constexpr (Wide) wide = wide_keys<KeyBytes, SecondBytes>(r, key);
    }
    __attribute__((always_inline)) void operator()(std::size_t at, SecondWord& ahead, std::uint64_t& found) const {
        if constexpr (Wide) {
            found = wide_found<KeyBytes>(wide, key, block + at);
            ahead = wide_word<SecondBytes>(wide, r, block + at + 128);
        } else {
            second_step_narrow<KeyBytes, SecondBytes>(r, key, block, at, ahead, found);
        }
    }
};

// What the steps keep from one stretch of them to the next: the hits, the steps with no line
// feed since the last one, and the masks of the next step (w0) and the one after it (w1).
struct DenseRun {
    std::int64_t hits = 0;
    std::size_t no_feed = 0;
    SecondWord w0, w1;
};

// The hits of the step at `at` that pass (v0 its masks, v1 and v2 those of the two after it,
// found keyword 1's matches in it), from the masks of whole steps, or, where more line ends lie
// in reach than a window takes, hit by hit from them. False when the masks do not tell them.
__attribute__((always_inline)) inline bool dense_passed(const SecondStepRule& r, const Byte* block, std::size_t at, const SecondWord& v0,
                         const SecondWord& v1, const SecondWord& v2, std::uint64_t found, std::uint64_t& passed) {
    passed = second_words_with_key(r, v0, v1, found) ^ (r.found_passes ? 0 : found);
    if (second_words_lines_plain(r, v0, v1, v2, found) || found == 0) return true;
    return second_words_one_by_one(r, block, at, v0, v1, v2, found, passed) == 0;
}

// The steps from i on, up to last, while the masks decide them whole: they count the hits alone
// (the line the last of them ends in, its hits and its last match are worked out once at the
// end, by dense_line_end) and make no call, so that the keywords' bytes and the rule stay in
// registers (where a call could be made, the compiler kept vector registers in memory at each
// step). Returns the step they stop at (or past last).
template <bool Wide, int KeyBytes, int SecondBytes, bool After8, int Shown>
__attribute__((always_inline)) inline std::size_t dense_loop(const ByteSearch& s, const SecondStepRule& rule, const Byte* block, std::size_t i,
                              std::size_t last, DenseRun& run) {
    const SecondStepRule r = rule;
    const DenseStep<Wide, KeyBytes, SecondBytes> step(s, r, block);
    constexpr int From = KeyBytes != 0 ? KeyBytes - 1 : -1;  // keyword 1's last byte (r.from), where its length is known
    // The places keyword 2 may begin at from keyword 1's last byte on, where both are known.
    constexpr int Places = Shown != 0 && From >= 0 ? Shown - From : 0;
    const std::uint64_t invert = r.found_passes ? 0 : ~std::uint64_t(0);  // the hits with keyword 2 fail
    std::int64_t hits = run.hits;
    std::size_t no_feed = run.no_feed;
    // The loop carries three masks a step: keyword 2's places with the step's CRs left out
    // (second_packed_with_key), the line feeds and the CRs (the odd bytes are none).
    const auto pack = [](const SecondWord& w) __attribute__((target("bmi2"))) {
        return SecondWord{_pext_u64(w.keys, ~w.crs), w.feeds, w.crs, 0};
    };
    SecondWord w0 = pack(run.w0), w1 = pack(run.w1);
    for (; i <= last; i += 64) {
        std::uint64_t found;
        SecondWord w2;
        step(i, w2, found);
        // (second_words_passed, with the odd bytes of w0 and w1 known to be none.) Each way to
        // stop is a branch of its own, all foreseen as not taken (a mask made of them cost a
        // dozen operations a step); their parts are taken together with no branch (whether a
        // step has a line feed or a match goes either way at random).
        if (__builtin_expect(w2.odd != 0, 0)) break;
        const bool feed = w0.feeds != 0;
        // (w0's line feeds where no_feed >= 14, as a mask: written as a test of both, it was
        // made a branch on each.)
        if (__builtin_expect((w0.feeds & -((std::size_t(13) - no_feed) >> 63)) != 0, 0)) break;
        if (__builtin_expect(!second_words_lines_plain<Shown>(r, w0, w1, w2, found) & (found != 0), 0) &&
            !second_words_lines_plain_to_last_hit<Shown>(r, w0, w1, w2, found))
            break;
        no_feed = feed ? 0 : no_feed + 1;
        hits += __builtin_popcountll(second_packed_with_key<After8, From, Places>(r, w0.keys, w0.crs, w1.keys, found) ^
                                     (found & invert));
        w0 = w1, w1 = pack(w2);
    }
    run.hits = hits, run.no_feed = no_feed;
    const auto unpack = [](const SecondWord& w) __attribute__((target("bmi2"))) {
        return SecondWord{_pdep_u64(w.keys, ~w.crs), w.feeds, w.crs, 0};
    };
    run.w0 = unpack(w0), run.w1 = unpack(w1);
    return i;
}

// Keyword 1's matches in the step at `at`, and the masks of the step at + 128 (second_step_narrow
// for any length of the keywords), for the steps the loops do not take.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline void any_step(const ByteSearch& s, const SecondStepRule& r,
                                                                   const Byte* block, std::size_t at,
                                                                   SecondWord& ahead, std::uint64_t& found) {
    const StepKey key{reinterpret_cast<const Byte*>(s.key.data()), s.key.size(), s.anchor1, s.anchor2};
    second_step_narrow<0, 0>(r, key, block, at, ahead, found);
}

// The step at i that a loop stopped at, taken when only its lines stopped it (more line ends in
// reach than a window takes, in runs of short or empty lines): its hits told one by one.
__attribute__((target("avx2,bmi,bmi2,popcnt"), noinline)) bool dense_open_step(const ByteSearch& s, const SecondStepRule& r,
                                                                            const Byte* block, std::size_t i, DenseRun& run) {
    std::uint64_t found, passed;
    SecondWord w2;
    any_step(s, r, block, i, w2, found);
    const bool feed = run.w0.feeds != 0;
    if (w2.odd != 0 || (feed && run.no_feed >= 14) || !dense_passed(r, block, i, run.w0, run.w1, w2, found, passed))
        return false;
    run.no_feed = feed ? 0 : run.no_feed + 1;
    run.hits += __builtin_popcountll(passed);
    run.w0 = run.w1, run.w1 = w2;
    return true;
}

// The line the steps from start to i end in, its hits and its last match, back from i: the last
// line feed before i (none: the line goes on from count.line_start), the hits after it (those of
// the steps from its step on, told again) and the last match before i.
__attribute__((target("avx2,bmi,bmi2,popcnt"), noinline)) void dense_line_end(const ByteSearch& s, const SecondStepRule& r,
                                                                           const Byte* block, std::size_t start,
                                                                           std::size_t i, std::int64_t hits,
                                                                           SecondDenseCount& count) {
    std::int64_t line_hits = count.line_hits + (hits - count.hits);
    for (std::size_t at = i; at > start;) {
        at -= 64;
        const SecondWord v = second_word(r, block, at);
        if (v.feeds == 0) continue;
        const unsigned last_feed = last_bit(v.feeds);
        count.line_start = at + last_feed + 1;
        line_hits = 0;
        for (std::size_t q = at; q < i; q += 64) {
            std::uint64_t found, passed;
            SecondWord v2;
            any_step(s, r, block, q, v2, found);
            dense_passed(r, block, q, second_word(r, block, q), second_word(r, block, q + 64), v2, found, passed);  // (true)
            line_hits += __builtin_popcountll(q == at ? passed & ~((std::uint64_t(2) << last_feed) - 1) : passed);
        }
        break;
    }
    for (std::size_t at = i; at > start;) {
        at -= 64;
        std::uint64_t found;
        SecondWord ahead;
        any_step(s, r, block, at, ahead, found);
        if (found != 0) {
            count.match_end = at + last_bit(found) + 1;
            break;
        }
    }
    count.hits = hits;
    count.line_hits = line_hits;
}

// Each width's loop, one function for each length of the keywords and each way to spread
// (flatten: the width's helpers inlined too, and no call). Shown: the window's places from
// keyword 1 on (r.shown) where the loop is made for one (the default window: every shift and
// reach a constant, which leaves registers free for the rest), else 0.
template <int KeyBytes, int SecondBytes, bool After8 = true, int Shown = 0>
__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten, noinline)) std::size_t narrow_loop(
    const ByteSearch& s, const SecondStepRule& rule, const Byte* block, std::size_t i, std::size_t last, DenseRun& run) {
    return dense_loop<false, KeyBytes, SecondBytes, After8, Shown>(s, rule, block, i, last, run);
}

template <int KeyBytes, int SecondBytes, bool After8 = true, int Shown = 0>
__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw"), flatten, noinline)) std::size_t wide_loop(
    const ByteSearch& s, const SecondStepRule& rule, const Byte* block, std::size_t i, std::size_t last, DenseRun& run) {
    return dense_loop<true, KeyBytes, SecondBytes, After8, Shown>(s, rule, block, i, last, run);
}

using Loop = std::size_t (*)(const ByteSearch&, const SecondStepRule&, const Byte*, std::size_t, std::size_t, DenseRun&);

// The steps from i on: the loop, the steps it stops at that only their lines stopped, and the
// line state at the end.
std::size_t dense_steps(Loop loop, const ByteSearch& s, const SecondStepRule& r, const Byte* block, std::size_t i,
                        std::size_t last, SecondDenseCount& count) {
    const std::size_t start = i;
    // The odd bytes of a step and the next are looked at by the step before them (but for the
    // first step).
    if ((count.w0.odd | count.w1.odd) != 0) return i;
    // Steps with no line feed since the last one (those before start counted whole from the
    // line's start): a line that ends in a step after 14 of them or more may be longer than a
    // chunk (when it began 935 bytes or more before the step, its start lies before the 14).
    DenseRun run{count.hits, (start - count.line_start) / 64, count.w0, count.w1};
    for (;;) {
        i = loop(s, r, block, i, last, run);
        if (i > last || !dense_open_step(s, r, block, i, run)) break;
        i += 64;
    }
    dense_line_end(s, r, block, start, i, run.hits, count);
    count.w0 = run.w0, count.w1 = run.w1;
    return i;
}

// The loop for keyword 2's length (SecondBytes: as second_word takes it).
template <bool Wide, int KeyBytes, int Shown>
Loop loop_for(const SecondStepRule& rule) {
    switch (rule.fold ? 0 : rule.k) {
    case 1: return Wide ? wide_loop<KeyBytes, 1, true, Shown> : narrow_loop<KeyBytes, 1, true, Shown>;
    case 2: return Wide ? wide_loop<KeyBytes, 2, true, Shown> : narrow_loop<KeyBytes, 2, true, Shown>;
    case 3: return Wide ? wide_loop<KeyBytes, 3, true, Shown> : narrow_loop<KeyBytes, 3, true, Shown>;
    case 4: return Wide ? wide_loop<KeyBytes, 4, true, Shown> : narrow_loop<KeyBytes, 4, true, Shown>;
    default: return Wide ? wide_loop<KeyBytes, 0, true, Shown> : narrow_loop<KeyBytes, 0, true, Shown>;
    }
}

// The window a count has with no option that moves or widens it: 36 places from keyword 1 on.
constexpr std::size_t default_shown = 36;

// loop_for for the length of keyword 1 (KeyBytes), with the loops made for the default window
// where the window is that one and keyword 1's length is known.
template <bool Wide, int KeyBytes>
Loop loop_for_window(const SecondStepRule& rule) {
    if (KeyBytes != 0 && rule.shown == default_shown) return loop_for<Wide, KeyBytes, int(default_shown)>(rule);
    return loop_for<Wide, KeyBytes, 0>(rule);
}

// The loop for keyword 1's length: 64 bytes a compare up to three bytes compared whole with no
// test of the length at each step; 32 bytes a compare, three bytes (not anchors alone) whole.
// Where keyword 2 may begin at fewer than 8 places of a window from keyword 1's last byte on (a
// narrow window and a long keyword 1), the loop for any length, with the shifts of r.spread.
Loop loop_for(const ByteSearch& s, const SecondStepRule& rule, bool wide) {
    if (!rule.spread_after_8 || rule.from + 1 != s.key.size()) return wide ? wide_loop<0, 0, false> : narrow_loop<0, 0, false>;
    if (!wide) {
        if (s.key.size() == 3 && s.anchor1 != s.anchor2 && s.anchor1 < 3 && s.anchor2 < 3) return loop_for_window<false, 3>(rule);
        return loop_for_window<false, 0>(rule);
    }
    switch (s.key.size()) {
    case 1: return loop_for_window<true, 1>(rule);
    case 2: return loop_for_window<true, 2>(rule);
    case 3: return loop_for_window<true, 3>(rule);
    default: return loop_for_window<true, 0>(rule);
    }
}

}  // namespace
#endif

std::size_t second_plain_steps(const ByteSearch& key, const SecondStepRule& rule, bool wide, const Byte* block, std::size_t i,
                               std::size_t last, SecondDenseCount& count) {
#if defined(__x86_64__)
    return dense_steps(loop_for(key, rule, wide), key, rule, block, i, last, count);
#else
    (void)key, (void)rule, (void)wide, (void)block, (void)last, (void)count;
    return i;
#endif
}

}  // namespace zad
