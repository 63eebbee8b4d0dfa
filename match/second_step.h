// The -e test of the hits of a step of 64 bytes of the read block, for a count in the block
// (match/block_count.cpp, HitTest::second): byte masks of the step and the two after it (where
// keyword 2's bytes begin, line feeds, CRs, blanks, bytes of 80h or more), kept from step to step,
// and the hits of a step decided from them at once where the text the windows take is plain.
// Inline, so that the count's own steps take it with no call: where matches are common they make
// the masks of each step once, two steps ahead (second_word), and decide from them
// (second_words_passed); what the masks do not decide at once is left to the test of each hit
// (match/block_second.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/simd_bits.h"
#include "match/dbcs.h"
#include "match/matcher.h"

namespace zad {

// What the step test needs of the run, worked out once (second_step_rule, match/block_second.h).
struct SecondStepRule {
    bool usable = false;  // the processor takes the steps (else every hit is left open)
    bool fold = false;    // keyword 2's letters match either case
    bool simple = false;  // no -a, no sentence mode: an occurrence found is keyword 2 found
    bool found_passes = false;  // the -e mode passes a hit when keyword 2 is found
    const Byte* key = nullptr;  // keyword 2, k bytes
    std::size_t k = 0;
    std::size_t shown = 0;  // the window's places from keyword 1 on
    std::size_t from = 0;   // where keyword 1's last byte is, after the hit
    std::ptrdiff_t width = 0, column = 0;  // the window's width, keyword 1's column in it
    Byte first = 0, first_other = 0, last = 0, last_other = 0;  // keyword 2's ends, and in the other case
    // Beyond any place a window shows: the last hit of a step, the places shown and five CRs
    // left out (reach, from the step's start); the steps are decided at once only when it is
    // within two words of masks. in_reach: the bits of the second word below it.
    std::size_t reach = 0;
    std::uint64_t in_reach = 0;
    bool words_decide = false;  // second_words_passed may be asked (simple, and reach <= 128)
    // The shifts that spread keyword 2's places over the shown - from places before them
    // (second_words_passed; 0: none), and where the first place of the second word is seen from.
    unsigned spread[6] = {};
    unsigned seen_from = 0;
    // Where shown - from is 8 to 64: the three shifts that follow three doublings (1, 2, 4) to
    // spread over as many places (second_packed_with_key<true>; the last ones may be 0).
    bool spread_after_8 = false;
    unsigned after_8[3] = {};
};

// The masks of one step of 64 as the count's own steps make them (second_word): where keyword
// 2's bytes begin, line feeds, CRs, and the bytes that make a window's text differ from the
// step's bytes with the CR of each CR LF left out (a byte of 80h or more, a CR with no line feed
// after it, a blank before a CR or a line feed, a NUL, a Ctrl-Z). Where odd is 0 no byte of the
// step changes as it is read, so the count's own test for such bytes is not needed there.
struct SecondWord {
    std::uint64_t keys = 0, feeds = 0, crs = 0, odd = 0;
};

// The masks of three steps of 64 from base on (bit k of word w: block offset base + 64 w + k).
struct SecondStepMasks {
    static constexpr std::size_t words = 3;
    std::size_t base = std::size_t(-1);  // none yet
    std::uint64_t keys[words];   // where keyword 2's bytes begin (a-z read as A-Z under fold)
    std::uint64_t feeds[words];  // line feeds
    std::uint64_t crs[words];    // CRs
    std::uint64_t high[words];   // bytes of 80h or more
    std::uint64_t blanks[words];
    std::uint64_t nul_z[words];  // NULs and Ctrl-Zs (reading changes the text there)
};

// The step test of a count: the rule, the masks, the end of the lines it may read (nothing at or
// after it is read; the tests find the bytes that reading changes before it themselves) and the
// end of the block's bytes.
struct SecondSteps {
    SecondStepRule rule;
    SecondStepMasks masks;
    std::size_t limit = 0, end = 0;
    bool wide = false;  // the count's dense steps take second_step_wide
};

// The hits of the step at i that the masks (set from i on) do not take at once, told hit by hit
// from them: sets passed to those that pass, returns those left to the test of each hit
// (match/block_second.cpp).
std::uint64_t second_hits_one_by_one(const SecondSteps& s, const Byte* block, std::size_t i, std::uint64_t hits,
                                     std::uint64_t& passed);

// The -e test of one hit from the masks of the steps from its own on (second_hits_one_by_one,
// second_words_one_by_one).
namespace second_view {

// Offsets below are counted from SecondStepMasks::base.
// 128 bits of masks, bit k for the byte k places after a hit.
using Bits128 = unsigned __int128;

// The bits of m from offset r (below 64) on.
inline Bits128 view(const std::uint64_t* m, unsigned r) {
    const Bits128 low = Bits128(m[1]) << 64 | m[0];
    return r == 0 ? low : low >> r | Bits128(m[2]) << (128 - r);
}

// The bits below n (n <= 128).
inline Bits128 below(std::size_t n) { return n >= 128 ? ~Bits128(0) : (Bits128(1) << n) - 1; }

// The lowest set bit of a nonzero v.
inline std::size_t lowest(Bits128 v) {
    const std::uint64_t low = std::uint64_t(v);
    return low != 0 ? unsigned(__builtin_ctzll(low)) : 64 + unsigned(__builtin_ctzll(std::uint64_t(v >> 64)));
}

// The masks of a hit at p, from p on, and how many bytes lie before the end of the lines it may read.
struct HitView {
    Bits128 keys, feeds, crs, high, nul_z;
    std::size_t room;
};

// The -e test of the hit at p from its masks, as second_found_in_lines makes it: 1 found, 0 not
// found, -1 not told by the masks (a line goes on beyond them or ends at or after the end of the
// lines it may read, a CR stands before a line's end, a NUL or a Ctrl-Z in a line it reads, or a
// byte of 80h or more before an occurrence).
inline int found_in_view(const SecondStepRule& t, const Byte* p, const HitView& v) {
    // The line's text begins at window index `index` and s bytes after the hit.
    std::ptrdiff_t index = t.column;
    std::size_t s = 0, from = t.from;
    for (int line = 0;; ++line) {
        const Bits128 ahead = v.feeds & ~below(s);
        if (ahead == 0) return -1;
        const std::size_t feed = lowest(ahead);
        if (feed > s && (v.crs & below(feed - 1) & ~below(s)) != 0) return -1;  // a CR that is not the line end's
        if ((v.nul_z & below(feed) & ~below(s)) != 0) return -1;
        const std::size_t before = std::min(feed, s + std::size_t(t.width - index));
        const Bits128 found = from < before ? v.keys & below(before) & ~below(from) : 0;
        if (found != 0) {
            const std::size_t end = lowest(found) + t.k;
            return t.simple && end <= 128 && (v.high & below(end) & ~below(s)) == 0 ? 1 : -1;
        }
        std::size_t end = feed;  // line_text_end: no CR but one before the line feed is left
        if (end > s && p[end - 1] == '\r') --end;
        while (end > s && p[end - 1] == ' ') --end;
        index += std::ptrdiff_t(end - s) + 1;
        if (line == 5 || index >= t.width) return 0;  // no more lines, or none that begins before the width
        s = from = feed + 1;
        if (s >= v.room) return -1;
    }
}

}  // namespace second_view

// The hits of a step (w0) told hit by hit from the masks of the step and the two after it (bit
// k of w2: block offset i + 128 + k), where no byte of the three is odd and keyword 2 is found
// as it is (SecondStepRule::simple): the step second_words_passed leaves open when more line
// ends lie in reach than a window takes. Sets passed to those that pass; returns those the masks
// cannot tell (a line that goes on past them). The lines may be read to i + 192.
std::uint64_t second_words_one_by_one(const SecondStepRule& r, const Byte* block, std::size_t i, const SecondWord& w0,
                                      const SecondWord& w1, const SecondWord& w2, std::uint64_t hits,
                                      std::uint64_t& passed);

// Keyword 1 as the count's dense -e steps find it (second_step_narrow, second_step_wide): its
// bytes, and the two it is looked for by (the rest then compared).
struct StepKey {
    const Byte* key = nullptr;
    std::size_t n = 0, anchor1 = 0, anchor2 = 0;
};

// Whether the processor takes second_step_wide (AVX-512BW and BMI2).
bool second_step_wide_possible();

#if defined(__x86_64__)
namespace second_step_detail {

constexpr std::size_t span = SecondStepMasks::words * 64;

// Whether the k bytes of key stand at p, each byte of p read with a-z as A-Z under fold.
inline bool same_key(const Byte* p, const Byte* key, std::size_t k, bool fold) {
    for (std::size_t j = 0; j < k; ++j)
        if (fold ? fold_byte(p[j]) != fold_byte(key[j]) : p[j] != key[j]) return false;
    return true;
}

// The masks of word w for the 64 bytes at block offset x; x + 64 + k - 1 bytes must be in the block.
__attribute__((target("avx2,bmi2,popcnt"))) inline void fill_word(const SecondStepRule& r, const Byte* block, std::size_t x,
                                                                  SecondStepMasks& m, std::size_t w) {
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    const auto either = [&](__m256i t, Byte a, Byte b) __attribute__((target("avx2"))) {
        return _mm256_or_si256(_mm256_cmpeq_epi8(t, _mm256_set1_epi8(char(a))), _mm256_cmpeq_epi8(t, _mm256_set1_epi8(char(b))));
    };
    const auto same = [&](__m256i t, Byte a) __attribute__((target("avx2"))) {
        return _mm256_cmpeq_epi8(t, _mm256_set1_epi8(char(a)));
    };
    const __m256i t0 = load(x), t1 = load(x + 32);
    std::uint64_t keys;
    if (r.fold) {
        keys = bits64(either(t0, r.first, r.first_other), either(t1, r.first, r.first_other));
        if (r.k > 1) {
            const __m256i e0 = load(x + r.k - 1), e1 = load(x + r.k + 31);
            keys &= bits64(either(e0, r.last, r.last_other), either(e1, r.last, r.last_other));
        }
    } else if (r.k > 1) {
        const __m256i e0 = load(x + r.k - 1), e1 = load(x + r.k + 31);
        keys = bits64(_mm256_and_si256(same(t0, r.first), same(e0, r.last)), _mm256_and_si256(same(t1, r.first), same(e1, r.last)));
    } else {
        keys = bits64(same(t0, r.first), same(t1, r.first));
    }
    if (r.k > 2)
        for (std::uint64_t q = keys; q != 0; q &= q - 1)
            if (!same_key(block + x + unsigned(__builtin_ctzll(q)), r.key, r.k, r.fold)) keys &= ~(q & -q);
    m.keys[w] = keys;
    m.feeds[w] = bits64(same(t0, '\n'), same(t1, '\n'));
    m.crs[w] = bits64(same(t0, '\r'), same(t1, '\r'));
    m.high[w] = bits64(t0, t1);
    m.blanks[w] = bits64(same(t0, ' '), same(t1, ' '));
    m.nul_z[w] = bits64(_mm256_or_si256(same(t0, 0), same(t0, 0x1A)), _mm256_or_si256(same(t1, 0), same(t1, 0x1A)));
}

// Makes the masks cover the steps from i on, keeping those of steps already looked at. False when
// the block ends too soon for them.
__attribute__((target("avx2,bmi2,popcnt"))) inline bool masks_from(const SecondSteps& s, SecondStepMasks& m, const Byte* block,
                                                                   std::size_t i) {
    if (i + span + s.rule.k - 1 > s.end) return false;
    std::size_t kept = 0;
    if (m.base == std::size_t(-1)) {
        // nothing kept
    } else if (m.base + 64 == i) {  // the next step: the usual case
        kept = 2;
        for (std::size_t w = 0; w < 2; ++w) {
            m.keys[w] = m.keys[w + 1], m.feeds[w] = m.feeds[w + 1];
            m.crs[w] = m.crs[w + 1], m.high[w] = m.high[w + 1], m.blanks[w] = m.blanks[w + 1], m.nul_z[w] = m.nul_z[w + 1];
        }
    } else if (m.base + 128 == i) {
        kept = 1;
        m.keys[0] = m.keys[2], m.feeds[0] = m.feeds[2], m.crs[0] = m.crs[2], m.high[0] = m.high[2], m.blanks[0] = m.blanks[2];
        m.nul_z[0] = m.nul_z[2];
    } else if (m.base == i) {
        kept = 3;
    }
    m.base = i;
    for (std::size_t w = kept; w < SecondStepMasks::words; ++w) fill_word(s.rule, block, i + 64 * w, m, w);
    return true;
}

using Bits128 = unsigned __int128;

// The low 64 bits of the bits of x set at one of the n places before them (bit c: a bit of x
// in [c, c + n)), 2 <= n <= 64, for x = high << 64 | low: the places of the low word by doubling,
// and from the high word its first bit t, which bits c from 65 + t - n on see.
inline std::uint64_t spread_down(std::uint64_t low, std::uint64_t high, std::size_t n) {
    std::uint64_t x = low;
    std::size_t covered = 2;
    x |= x >> 1;
    if (n >= 4) x |= x >> 2, covered = 4;
    if (n >= 8) x |= x >> 4, covered = 8;
    if (n >= 16) x |= x >> 8, covered = 16;
    if (n >= 32) x |= x >> 16, covered = 32;
    if (n >= 64) x |= x >> 32, covered = 64;
    if (covered < n) x |= x >> (n - covered);
    const std::size_t seen_from = (high != 0 ? unsigned(__builtin_ctzll(high)) : 64) + 65 - n;
    return seen_from < 64 ? x | ~std::uint64_t(0) << seen_from : x;
}

// The -e test of all the hits of a step at once, where the text the windows take is plain in a
// way that makes each window's right side its bytes with the CR of each CR LF left out: no byte
// of 80h or more, no CR but one before a line feed, no blank before a line end, no NUL or Ctrl-Z
// in the masks, at most five line ends, and the line the widest window reaches ends within the
// masks. Then keyword 2
// occurs in a hit's window where its bytes begin one of the places after keyword 1's last byte
// that the window shows, counted with those CRs dropped. False when the step is not such.
__attribute__((target("avx2,bmi2,popcnt"))) inline bool in_plain_text(const SecondStepRule& r, const SecondStepMasks& m,
                                                                      std::size_t limit, std::uint64_t hits,
                                                                      std::uint64_t& found) {
    const std::size_t shown = r.shown;
    // Beyond any place a window shows: the last hit, the places shown and five CRs left out.
    const std::size_t reach = 64 + shown + 5;
    if (reach > 128 || m.base + span > limit) return false;
    const std::uint64_t in_reach = ~std::uint64_t(0) >> (128 - reach);  // of word 1
    const std::uint64_t f0 = m.feeds[0], f1 = m.feeds[1] & in_reach, c0 = m.crs[0], c1 = m.crs[1] & in_reach;
    // Where a blank before them would be dropped: trailing blanks that begin in reach may end at
    // the line end after it, which the masks hold (else the step is not decided here).
    const std::uint64_t ends0 = f0 | c0, ends1 = m.feeds[1] | m.crs[1], ends2 = m.feeds[2] | m.crs[2];
    const std::uint64_t odd = (m.high[0] | (m.high[1] & in_reach)) |             // 80h or more
                              (c0 & ~(f0 >> 1 | f1 << 63)) | (c1 & ~(f1 >> 1)) | // a CR on its own
                              (m.blanks[0] & (ends0 >> 1 | ends1 << 63)) | (m.blanks[1] & (ends1 >> 1 | ends2 << 63)) |
                              (m.blanks[2] & ends2 >> 1) | m.nul_z[0] | m.nul_z[1] | m.nul_z[2];
    if (odd != 0 || __builtin_popcountll(f0) + __builtin_popcountll(f1) > 5) return false;
    if ((m.feeds[1] >> (reach - 1 - 64) | m.feeds[2]) == 0) return false;  // the last line goes on
    Bits128 keys = Bits128(m.keys[1]) << 64 | m.keys[0];
    std::uint64_t at_hits = hits;
    const bool crs = (c0 | c1) != 0;
    if (crs) {  // the CRs left out, and the hits and keys counted without them
        keys = Bits128(_pext_u64(m.keys[0], ~c0)) | Bits128(_pext_u64(m.keys[1], ~c1)) << (64 - __builtin_popcountll(c0));
        at_hits = _pext_u64(hits, ~c0);
    }
    keys >>= r.from;
    const std::uint64_t with_key = at_hits & spread_down(std::uint64_t(keys), std::uint64_t(keys >> 64), shown - r.from);
    found = crs ? _pdep_u64(with_key, ~c0) : with_key;
    return true;
}

}  // namespace second_step_detail

// The masks of the step of 64 at block offset x; x + 64 + max(k, 1) bytes must be in the block.
// SecondBytes: keyword 2's length when it is compared whole, each byte at its offset (1 to 4,
// with no -i), else 0 (its first and last bytes, then the rest compared).
template <int SecondBytes = 0>
__attribute__((target("avx2,bmi2,popcnt"))) inline SecondWord second_word(const SecondStepRule& r, const Byte* block,
                                                                          std::size_t x) {
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    const auto same = [&](__m256i t, Byte a) __attribute__((target("avx2"))) {
        return _mm256_cmpeq_epi8(t, _mm256_set1_epi8(char(a)));
    };
    const auto either = [&](__m256i t, Byte a, Byte b) __attribute__((target("avx2"))) {
        return _mm256_or_si256(same(t, a), same(t, b));
    };
    // The bytes that make the text differ (their top bit set), of 32 bytes t with the 32 after
    // them u.
    const auto odd = [&](__m256i t, __m256i u) __attribute__((target("avx2"))) {
        const __m256i next_feed = same(u, '\n'), next_end = _mm256_or_si256(next_feed, same(u, '\r'));
        const __m256i lone_cr = _mm256_andnot_si256(next_feed, same(t, '\r'));
        const __m256i nul_z = _mm256_or_si256(same(t, 0), same(t, 0x1A));
        return _mm256_or_si256(_mm256_or_si256(t, _mm256_or_si256(lone_cr, nul_z)), _mm256_and_si256(same(t, ' '), next_end));
    };
    const __m256i t0 = load(x), t1 = load(x + 32), u0 = load(x + 1), u1 = load(x + 33);
    SecondWord w;
    if constexpr (SecondBytes != 0) {
        __m256i m0 = same(t0, r.key[0]), m1 = same(t1, r.key[0]);
        for (int j = 1; j < SecondBytes; ++j) {
            m0 = _mm256_and_si256(m0, same(load(x + j), r.key[j]));
            m1 = _mm256_and_si256(m1, same(load(x + 32 + j), r.key[j]));
        }
        w.keys = bits64(m0, m1);
    } else if (r.fold) {
        w.keys = bits64(either(t0, r.first, r.first_other), either(t1, r.first, r.first_other));
        if (r.k > 1) {
            const __m256i e0 = load(x + r.k - 1), e1 = load(x + r.k + 31);
            w.keys &= bits64(either(e0, r.last, r.last_other), either(e1, r.last, r.last_other));
        }
    } else if (r.k > 1) {
        const __m256i e0 = load(x + r.k - 1), e1 = load(x + r.k + 31);
        w.keys = bits64(_mm256_and_si256(same(t0, r.first), same(e0, r.last)), _mm256_and_si256(same(t1, r.first), same(e1, r.last)));
    } else {
        w.keys = bits64(same(t0, r.first), same(t1, r.first));
    }
    if (SecondBytes == 0 && r.k > 2)
        for (std::uint64_t q = w.keys; q != 0; q &= q - 1)
            if (!second_step_detail::same_key(block + x + unsigned(__builtin_ctzll(q)), r.key, r.k, r.fold)) w.keys &= ~(q & -q);
    w.feeds = bits64(same(t0, '\n'), same(t1, '\n'));
    w.crs = bits64(same(t0, '\r'), same(t1, '\r'));
    w.odd = bits64(odd(t0, u0), odd(t1, u1));
    return w;
}

// One step of the count's dense -e steps, 32 bytes a compare: keyword 1's occurrences in the step
// of 64 at i (bit p: its bytes stand at i + p; one or two bytes are the anchors, more are
// compared after them; KeyBytes 3: its three bytes compared whole), and the masks of the step of
// 64 at i + 128 (second_word<SecondBytes>). Bytes up to i + 64 + key.n and up to
// i + 128 + 64 + max(r.k, 1) are read.
template <int KeyBytes, int SecondBytes = 0>
__attribute__((target("avx2,bmi2,popcnt"))) inline void second_step_narrow(const SecondStepRule& r, const StepKey& key,
                                                                          const Byte* block, std::size_t i,
                                                                          SecondWord& ahead, std::uint64_t& found) {
    const auto load = [&](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    const __m256i k1 = _mm256_set1_epi8(char(key.key[key.anchor1])), k2 = _mm256_set1_epi8(char(key.key[key.anchor2]));
    const __m256i x0 = _mm256_cmpeq_epi8(load(i + key.anchor1), k1), x1 = _mm256_cmpeq_epi8(load(i + key.anchor1 + 32), k1);
    const __m256i y0 = _mm256_cmpeq_epi8(load(i + key.anchor2), k2), y1 = _mm256_cmpeq_epi8(load(i + key.anchor2 + 32), k2);
    std::uint64_t f;
    if constexpr (KeyBytes == 3) {  // the anchors are two of the three bytes: the third is compared too
        const std::size_t third = 3 - key.anchor1 - key.anchor2;
        const __m256i k3 = _mm256_set1_epi8(char(key.key[third]));
        const __m256i z0 = _mm256_cmpeq_epi8(load(i + third), k3), z1 = _mm256_cmpeq_epi8(load(i + third + 32), k3);
        f = bits64(_mm256_and_si256(_mm256_and_si256(x0, y0), z0), _mm256_and_si256(_mm256_and_si256(x1, y1), z1));
    } else {
        f = bits64(_mm256_and_si256(x0, y0), _mm256_and_si256(x1, y1));
        if (key.n > 2)
            for (std::uint64_t q = f; q != 0; q &= q - 1)
                if (!second_step_detail::same_key(block + i + unsigned(__builtin_ctzll(q)), key.key, key.n, false)) f &= ~(q & -q);
    }
    found = f;
    ahead = second_word<SecondBytes>(r, block, i + 128);
}

// Keyword 1's and keyword 2's bytes for the steps 64 bytes a compare (AVX-512BW), each in every
// byte of a register, set once for the steps: KeyBytes and SecondBytes are their lengths when
// they are compared whole, each byte at its offset (keyword 1 of up to four bytes; keyword 2 of
// up to four, with no -i), else 0 (keyword 1 found by its anchors, keyword 2 by its first and
// last bytes, either case under -i, the rest compared after them).
struct WideKeys {
    __m512i one[4], two[4], two_other[2];
};

template <int KeyBytes, int SecondBytes>
__attribute__((target("avx512f,avx512bw"))) inline WideKeys wide_keys(const SecondStepRule& r, const StepKey& key) {
    WideKeys w;
    const std::size_t n = KeyBytes != 0 ? std::size_t(KeyBytes) : key.n;
    for (std::size_t j = 0; j < 4; ++j) {
        const Byte one = n <= 4 ? (j < n ? key.key[j] : 0) : j == 0 ? key.key[key.anchor1] : key.key[key.anchor2];
        const Byte two = SecondBytes != 0 ? (j < std::size_t(SecondBytes) ? r.key[j] : 0) : j == 0 ? r.first : r.last;
        w.one[j] = _mm512_set1_epi8(char(one));
        w.two[j] = _mm512_set1_epi8(char(two));
    }
    w.two_other[0] = _mm512_set1_epi8(char(r.first_other));
    w.two_other[1] = _mm512_set1_epi8(char(r.last_other));
    return w;
}

// Keyword 1's occurrences in the step of 64 at p (bit k: its bytes stand at p + k); p + 64 +
// key.n bytes are read.
template <int KeyBytes>
__attribute__((target("avx512f,avx512bw,popcnt"))) inline std::uint64_t wide_found(const WideKeys& w,
                                                                                                 const StepKey& key,
                                                                                                 const Byte* p) {
    const std::size_t n = KeyBytes != 0 ? std::size_t(KeyBytes) : key.n;
    if (n <= 4) {
        __mmask64 f = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), w.one[0]);
        if (n > 1) f = _mm512_mask_cmpeq_epi8_mask(f, _mm512_loadu_si512(p + 1), w.one[1]);
        if (n > 2) f = _mm512_mask_cmpeq_epi8_mask(f, _mm512_loadu_si512(p + 2), w.one[2]);
        if (n > 3) f = _mm512_mask_cmpeq_epi8_mask(f, _mm512_loadu_si512(p + 3), w.one[3]);
        return _cvtmask64_u64(f);
    }
    std::uint64_t f = _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + key.anchor1), w.one[0]),
                                                                 _mm512_loadu_si512(p + key.anchor2), w.one[1]));
    for (std::uint64_t q = f; q != 0; q &= q - 1)
        if (!second_step_detail::same_key(p + unsigned(__builtin_ctzll(q)), key.key, key.n, false)) f &= ~(q & -q);
    return f;
}

// The masks of the step of 64 at p (second_word, 64 bytes a compare); p + 64 + max(k, 1) bytes
// are read. The odd bytes are kept in mask registers to the end.
template <int SecondBytes>
__attribute__((target("avx512f,avx512bw,popcnt"))) inline SecondWord wide_word(const WideKeys& w,
                                                                                             const SecondStepRule& r,
                                                                                             const Byte* p) {
    const auto load = [p](std::size_t at) __attribute__((target("avx512f"))) { return _mm512_loadu_si512(p + at); };
    const auto is = [](__m512i v, char b) __attribute__((target("avx512f,avx512bw"))) {
        return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(b));
    };
    const __m512i t = load(0), u = load(1);
    __mmask64 keys;
    if constexpr (SecondBytes != 0) {
        keys = _mm512_cmpeq_epi8_mask(t, w.two[0]);
        if constexpr (SecondBytes > 1) keys = _mm512_mask_cmpeq_epi8_mask(keys, u, w.two[1]);
        if constexpr (SecondBytes > 2) keys = _mm512_mask_cmpeq_epi8_mask(keys, load(2), w.two[2]);
        if constexpr (SecondBytes > 3) keys = _mm512_mask_cmpeq_epi8_mask(keys, load(3), w.two[3]);
    } else {
        keys = _mm512_cmpeq_epi8_mask(t, w.two[0]);
        if (r.fold) keys = _kor_mask64(keys, _mm512_cmpeq_epi8_mask(t, w.two_other[0]));
        if (r.k > 1) {
            const __m512i e = load(r.k - 1);
            __mmask64 last = _mm512_cmpeq_epi8_mask(e, w.two[1]);
            if (r.fold) last = _kor_mask64(last, _mm512_cmpeq_epi8_mask(e, w.two_other[1]));
            keys = _kand_mask64(keys, last);
        }
    }
    SecondWord out;
    out.keys = _cvtmask64_u64(keys);
    if (SecondBytes == 0 && r.k > 2)
        for (std::uint64_t q = out.keys; q != 0; q &= q - 1)
            if (!second_step_detail::same_key(p + unsigned(__builtin_ctzll(q)), r.key, r.k, r.fold)) out.keys &= ~(q & -q);
    const __mmask64 crs = is(t, '\r'), next_feed = is(u, '\n'), next_end = _kor_mask64(next_feed, is(u, '\r'));
    const __mmask64 high_nul = _kor_mask64(_mm512_movepi8_mask(t), _mm512_testn_epi8_mask(t, t));
    const __mmask64 lone_cr_z = _kor_mask64(_kandn_mask64(next_feed, crs), is(t, 0x1A));
    const __mmask64 blank_end = _mm512_mask_cmpeq_epi8_mask(next_end, t, _mm512_set1_epi8(' '));
    out.feeds = _cvtmask64_u64(is(t, '\n'));
    out.crs = _cvtmask64_u64(crs);
    out.odd = _cvtmask64_u64(_kor_mask64(_kor_mask64(high_nul, lone_cr_z), blank_end));
    return out;
}

// second_step_narrow, 64 bytes a compare (AVX-512BW): keyword 1 of up to four bytes is compared
// whole (wide_found and wide_word, with the keywords' bytes set at each call: steps that take
// many set them once with wide_keys). KeyBytes: keyword 1's length when it is 1, 2 or 3 (else 0,
// told from key.n); SecondBytes: as wide_keys takes it.
template <int KeyBytes, int SecondBytes = 0>
__attribute__((target("avx512f,avx512bw,bmi2,popcnt"))) inline void second_step_wide(const SecondStepRule& r,
                                                                                    const StepKey& key,
                                                                                    const Byte* block, std::size_t i,
                                                                                    SecondWord& ahead,
                                                                                    std::uint64_t& found) {
    const WideKeys w = wide_keys<KeyBytes, SecondBytes>(r, key);
    found = wide_found<KeyBytes>(w, key, block + i);
    ahead = wide_word<SecondBytes>(w, r, block + i + 128);
}

// Whether the line ends of a step (w0) and the two after it leave the text its windows take plain
// (second_words_passed; the odd bytes aside): at most five line ends from the step's first hit on
// within reach, and the line the widest window reaches ending within the masks.
// Shown: r.shown where it is known where the steps are made (else 0).
template <int Shown = 0>
__attribute__((target("bmi,popcnt"))) inline bool second_words_lines_plain(const SecondStepRule& r, const SecondWord& w0,
                                                                         const SecondWord& w1, const SecondWord& w2,
                                                                         std::uint64_t hits) {
    static_assert(Shown <= 59, "reach within two words");
    const std::size_t reach = Shown != 0 ? 64 + std::size_t(Shown) + 5 : r.reach;
    const std::uint64_t in_reach = Shown != 0 ? ~std::uint64_t(0) >> (128 - reach) : r.in_reach;
    const std::uint64_t feeds_after = w0.feeds & -_blsi_u64(hits);  // the line ends from the first hit on
    return (__builtin_popcountll(feeds_after) + __builtin_popcountll(w1.feeds & in_reach) <= 5) &
           ((w1.feeds >> (reach - 1 - 64) | w2.feeds) != 0);
}

// second_words_with_key from keys packed where the step's masks are made: each step's keys with
// every CR of the step left out (packed: _pext_u64(keys, ~crs)). That leaves out the CRs of
// the next step past reach as well, which moves only keys past reach, and those lie past every
// place shown either way: the places from a hit to a key past reach are at least the shown + 5
// places to reach less the CRs before it, of which there are at most six in plain text (five
// line ends, and a CR at the end of reach). After8: the spread takes three doublings by
// constant shifts and r.after_8 (needs r.spread_after_8), in place of the six shifts of
// r.spread (a loop over them kept six more values in registers or memory). From: keyword 1's
// last byte, when it is known where the steps are made (else -1, r.from); Places: how many
// places the spread covers (r.shown - r.from), when it is known (else 0), all shifts constant.
template <bool After8, int From, int Places = 0>
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline std::uint64_t second_packed_with_key(const SecondStepRule& r,
                                                                                         std::uint64_t packed0,
                                                                                         std::uint64_t crs0,
                                                                                         std::uint64_t packed1,
                                                                                         std::uint64_t hits) {
    const unsigned from = From >= 0 ? unsigned(From) : unsigned(r.from);
    const unsigned crs = unsigned(__builtin_popcountll(crs0));  // the second word's places begin at 64 - crs
    const std::uint64_t low = packed0 >> from | (packed1 << 1) << ((63 - crs - from) & 63);
    const std::uint64_t high = packed1 >> ((crs + from) & 63);
    std::uint64_t x = low;
    if constexpr (Places != 0) {
        // Doublings while they cover no more than the places, then the rest, all by constant shifts.
        static_assert(Places >= 2 && Places <= 64, "places of a word");
        constexpr unsigned covered = Places >= 64 ? 64 : Places >= 32 ? 32 : Places >= 16 ? 16 : Places >= 8 ? 8 : Places >= 4 ? 4 : 2;
        x |= x >> 1;
        if constexpr (covered >= 4) x |= x >> 2;
        if constexpr (covered >= 8) x |= x >> 4;
        if constexpr (covered >= 16) x |= x >> 8;
        if constexpr (covered >= 32) x |= x >> 16;
        if constexpr (covered >= 64) x |= x >> 32;
        if constexpr (covered < Places) x |= x >> (Places - covered);
    } else if constexpr (After8) {
        x |= x >> 1, x |= x >> 2, x |= x >> 4;
        x |= x >> r.after_8[0], x |= x >> r.after_8[1], x |= x >> r.after_8[2];
    } else {
        for (const unsigned shift : r.spread) x |= x >> shift;
    }
    const unsigned seen_from = Places != 0 ? unsigned(65 - Places) : r.seen_from;
    x |= ~_bzhi_u64(~std::uint64_t(0), unsigned(_tzcnt_u64(high)) + seen_from);  // 64 when high is 0
    return hits & _pdep_u64(x, ~crs0);
}

// second_words_lines_plain with the line ends counted only as far as the windows of the step's
// hits reach (from its first hit to its last hit's reach, in place of the last place of the
// step's), for a step that second_words_lines_plain leaves open (the masks are exact where no
// window holds more than five line ends). Needs hits.
template <int Shown = 0>
__attribute__((target("bmi,bmi2,popcnt"))) inline bool second_words_lines_plain_to_last_hit(
    const SecondStepRule& r, const SecondWord& w0, const SecondWord& w1, const SecondWord& w2, std::uint64_t hits) {
    const std::size_t shown = Shown != 0 ? std::size_t(Shown) : r.shown;
    const std::size_t reach = 64 + shown + 5;
    // Beyond any place the last hit's window shows: the hit, the places shown and five CRs left out.
    const unsigned last_reach = unsigned(64 - __builtin_clzll(hits) + shown + 5);
    const std::uint64_t feeds_after = _bzhi_u64(w0.feeds & -_blsi_u64(hits), last_reach);
    const std::uint64_t feeds_next = last_reach > 64 ? _bzhi_u64(w1.feeds, last_reach - 64) : 0;
    return (__builtin_popcountll(feeds_after) + __builtin_popcountll(feeds_next) <= 5) &
           ((w1.feeds >> (reach - 1 - 64) | w2.feeds) != 0);
}

// The hits of a step (w0) with keyword 2 in their windows, from the keys and CRs of the step and
// the next, where the text the windows take is plain (second_words_passed).
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline std::uint64_t second_words_with_key(const SecondStepRule& r,
                                                                                        const SecondWord& w0,
                                                                                        const SecondWord& w1,
                                                                                        std::uint64_t hits) {
    // The CRs left out (each before a line feed: a CR at the end of reach, its line feed just
    // past it, is left out like the others, as the keys after it lie past every place shown
    // either way), and the hits and keys counted without them; the second word's places begin
    // at second_at.
    const std::uint64_t c0 = w0.crs, c1 = w1.crs & r.in_reach;
    const std::uint64_t k0 = _pext_u64(w0.keys, ~c0), k1 = _pext_u64(w1.keys, ~c1);
    const unsigned second_at = 64 - unsigned(__builtin_popcountll(c0));
    // The keys from keyword 1's last byte on: 128 bits, of which the low 64 (second_at - from is
    // 1 or more in plain text: at most five CRs, from below the places shown) and the high ones.
    const std::uint64_t low = k0 >> r.from | (k1 << 1) << ((second_at - r.from - 1) & 63);
    const std::uint64_t high = k1 >> ((64 - second_at + r.from) & 63);
    // Spread over the places (spread_down with the shifts worked out once, no branch), the
    // places counted without the CRs put back in place, and the hits before them taken.
    std::uint64_t x = low;
    for (const unsigned shift : r.spread) x |= x >> shift;
    x |= ~_bzhi_u64(~std::uint64_t(0), unsigned(_tzcnt_u64(high)) + r.seen_from);  // 64 when high is 0
    return hits & _pdep_u64(x, ~c0);
}

// The -e test of the hits of a step (w0) at once from the masks of the step and the two after
// it, as second_step_passes makes it where the text the windows take is plain (in_plain_text):
// returns the hits that pass. open is set to the hits where the text is not plain (the step is
// then left to second_step_passes; what is returned does not count), else to 0. Every CR of the
// words has a line feed after it where no byte is odd; trailing blanks that begin in reach may
// end at the line end after it, so the odd bytes of the words after the first are all taken.
// Worked out with no branch on the bytes (which way such tests go is hard to foresee). Needs
// r.words_decide.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline std::uint64_t second_words_passed(const SecondStepRule& r,
                                                                                      const SecondWord& w0,
                                                                                      const SecondWord& w1,
                                                                                      const SecondWord& w2,
                                                                                      std::uint64_t hits,
                                                                                      std::uint64_t& open) {
    const bool plain = ((w0.odd | w1.odd | w2.odd) == 0) & second_words_lines_plain(r, w0, w1, w2, hits);
    open = hits & (std::uint64_t(plain) - 1);
    const std::uint64_t with_key = second_words_with_key(r, w0, w1, hits);
    return r.found_passes ? with_key : hits ^ with_key;
}

// The -e test of the hits of the step of 64 at block offset i (bit k: a hit at i + k; none is at a
// place that is not a hit): sets passed to the hits that pass and returns those left to the test
// of each hit. Needs keyword 2 to hold no byte that reading changes or makes
// (BlockSearch::second_in_raw_bytes) and s.rule.usable.
__attribute__((target("avx2,bmi2,popcnt"))) inline std::uint64_t second_step_passes(SecondSteps& s, const Byte* block,
                                                                                   std::size_t i, std::uint64_t hits,
                                                                                   std::uint64_t& passed) {
    using namespace second_step_detail;
    passed = 0;
    if (!masks_from(s, s.masks, block, i)) return hits;
    std::uint64_t found = 0;
    if (!in_plain_text(s.rule, s.masks, s.limit, hits, found)) return second_hits_one_by_one(s, block, i, hits, passed);
    passed = s.rule.found_passes ? found : hits & ~found;
    if (s.rule.simple) return 0;
    passed &= ~found;  // an occurrence that counts is looked for one hit at a time
    return found;
}
#endif

}  // namespace zad
