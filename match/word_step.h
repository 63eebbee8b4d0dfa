// The -w word test of the hits of a step of 64 bytes of the read block, inside the count in the
// block (match/block_count.cpp and its dense steps, match/dense_count.cpp; HitTest::words): each
// hit looked at through a table of what each byte value tells next to it, with no call and no
// branch on the bytes, and the results kept as masks of the step. It decides what the test of
// each hit in the block decides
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
#include <cstring>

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
    // Both ends are tested, against one set of bytes below 80h (keyword 1 begins and ends with
    // characters of one class), and lines do not join, nor is the marker of that class: the
    // dense count's steps tell the hits of plain text from that set alone.
    bool one_set = false;
    // No character that begins with a byte of 80h or more (a double-byte one, or such a byte of
    // its own) fails a hit after it: a hit before one passes whatever it is.
    bool high_after_passes = false;
    bool tests_start = false;  // a boundary is asked for at the hit's start
    bool tests_end = false;    // and at its end
    bool decides_pass = true;  // false: a hit that passes has another test (-e) to pass
    unsigned length = 0;       // keyword 1's bytes
    // Whether the marker is of the word class of keyword 1's first, and its last character.
    bool marker_as_first = false, marker_as_last = false;
    // Lines join with no marker (a keyword with a double-byte head, or -d1): the character walk of
    // a window goes on from the line before into the line, and the text of the line after follows
    // the text of the line at once.
    bool joined = false;
    const std::uint8_t* pair_classes = nullptr;  // the class of each double-byte code (double_byte_classes)
    // What each byte value tells the test of each hit (the hit_* bits below).
    std::uint8_t hit_says[256] = {};
    // Bit x: whether the character x fails a hit before it (fails_before_codes) and after it
    // (fails_after_codes); x is a double-byte code, or 65536 + a byte that is a character of its own.
    std::uint64_t fails_before_codes[(65536 + 256) / 64] = {}, fails_after_codes[(65536 + 256) / 64] = {};
    // The word classes of keyword 1's first and last characters, and of the marker.
    int first_class = -1, last_class = -1, marker_class = 9;
    // What each byte value tells next to a hit (the word_step_* bits below).
    std::uint8_t byte_says[256] = {};
    // The word class of each byte value as a character of its own (char_class_at).
    std::uint8_t single_class[256] = {};
    // The bytes below 80h that fail a hit before it and after it, as rows of a byte shuffle
    // (word_step_passes_avx2): bit h of row l tells of byte h * 16 + l; the 16 rows twice, for
    // both halves of the shuffle.
    std::uint8_t fails_before_rows[32] = {}, fails_after_rows[32] = {};
    // Under one_set, the set as a table of 128 bytes for a byte permute (word_set_mask_vbmi):
    // FFh for a byte below 80h that fails a hit next to it, 0 for the others.
    alignas(64) std::uint8_t one_set_bytes[128] = {};
};

// The bits of WordStepRule::byte_says: before a hit, the byte fails it (its class is that of
// keyword 1's first character, or it is a line feed and the marker is); after it, the same with
// its last character; the byte is 80h or more, or 40h or more (then it may be the second half of
// a character); after a hit, it is a CR or a blank, which may end the line's text (or, where lines
// join, the line feed); before a hit, it is the line feed and lines join.
inline constexpr std::uint8_t word_step_fails_before = 1, word_step_fails_after = 2, word_step_high = 4,
                              word_step_may_be_second = 8, word_step_may_end = 16, word_step_line_before = 32;

// The bits of WordStepRule::hit_says: the byte is a line feed; after a hit, it may end the line's
// text where that tells (a line feed, and a CR or a blank when the marker is of the class of
// keyword 1's end or lines join); a lead byte; a byte that may be the second byte of a character
// (40h-7Eh, 80h-FCh); 40h or more; a blank, a CR or a line feed (a lead byte before it may pair
// with the marker or the next line's text).
inline constexpr std::uint8_t hit_line_feed = 1, hit_may_end = 2, hit_lead = 4, hit_trail = 8, hit_at_40 = 16,
                              hit_ends_text = 32;

// The rule of a run whose -w test is decided in the block (BlockSearch::tests_in_block).
WordStepRule word_step_rule(const RunSetup& run);

// The test of the hit at block offset p (at a character boundary of its line, in the whole lines
// counted from `from` on, before the line feed that ends it) told from the characters next to it
// in its line, double-byte ones too: 1 passes, 0 fails, -1 when the line cannot tell (the
// character next to it is in the line before or after it, or the line's text may end after it, or
// where lines join, the walk to it begins at the line's start).
// Where lines join, whether the character walk of a hit's window is at a character boundary where
// the line that starts at block offset line (after from) begins: the window holds the lines
// before it with nothing between them, so the last byte of the nearest one with text (looked for
// among the five a window takes) must be no lead byte. Their text is as the ring holds it: a CR
// right before the line feed is dropped, and then the blanks before it, but after a run of CRs
// (match/block_words.h, line_text_end). False when the lines before from would be needed.
inline bool walk_starts_line(const Byte* block, std::size_t from, std::size_t line) {
    for (int lines = 0; lines < 5; ++lines) {
        if (line <= from) return false;
        const std::size_t feed = line - 1;
        const void* before = feed > from ? memrchr(block + from, '\n', feed - from) : nullptr;
        const std::size_t start = before ? std::size_t(static_cast<const Byte*>(before) - block) + 1 : from;
        std::size_t end = feed;
        const bool cr_run = end > start + 1 && block[end - 1] == '\r' && block[end - 2] == '\r';
        if (!cr_run) {
            if (end > start && block[end - 1] == '\r') --end;
            while (end > start && block[end - 1] == ' ') --end;
        }
        if (end > start) return !is_lead_byte(block[end - 1]);
        line = start;
    }
    return true;  // the window begins with blanks, or after the lines it takes
}

inline int word_step_hit(const WordStepRule& rule, const Byte* block, std::size_t from, std::size_t p) {
    const auto begins_line = [block, from](std::size_t q) { return q == from || block[q - 1] == '\n'; };
    // Where lines join, a walk that begins at the start of the hit's line is the line's own when
    // the window's walk is at a boundary there.
    const auto walk_unknown = [&](std::size_t q) {
        return rule.joined && begins_line(q) && (q == p || !walk_starts_line(block, from, q));
    };
    const auto pair_class = [&rule](Byte first, Byte second) { return int(rule.pair_classes[first << 8 | second]); };
    // Where lines join, the window's walk is the line's own only after a byte of the line that is
    // no lead byte: the lead bytes right before the hit must begin after one.
    std::size_t s = p;
    while (s > from && is_lead_byte(block[s - 1])) --s;
    if ((p - s) % 2 != 0 || walk_unknown(s)) return -1;
    int passes = 1;
    if (rule.tests_start) {
        int before;
        if (p - s >= 2) {
            before = pair_class(block[p - 2], block[p - 1]);  // a lead byte ends the character before
        } else if (begins_line(p)) {
            if (p == 0 || block[p - 1] != '\n') return -1;  // the line before is not in the block
            before = rule.marker_class;
        } else {
            // A byte that may be a second byte is one when the run of lead bytes before it is odd.
            const Byte c = block[p - 1];
            before = rule.single_class[c];
            if (is_trail_byte(c)) {
                std::size_t q = p - 1;
                while (q > from && is_lead_byte(block[q - 1])) --q;
                if (walk_unknown(q)) return -1;
                if ((p - 1 - q) % 2 != 0) before = pair_class(block[p - 2], c);
            }
        }
        passes &= int(before != rule.first_class);
    }
    if (rule.tests_end) {
        const std::size_t at = p + rule.length;
        const Byte a = block[at];
        int after;
        if (a == ' ' || a == '\r') {
            // The line's text ends here when the blanks end at the line feed, or at a CR and then
            // the line feed (a run of CRs stays in the text): the marker then stands after the
            // keyword, or, where lines join, the next line's text.
            std::size_t stop = at;
            while (block[stop] == ' ') ++stop;
            const bool text_ends = block[stop] == '\n' || (block[stop] == '\r' && block[stop + 1] == '\n');
            if (text_ends && rule.joined) return -1;
            after = text_ends ? rule.marker_class : rule.single_class[a];
        } else if (a < 0x80) {
            if (a == '\n' && rule.joined) return -1;
            after = a == '\n' ? rule.marker_class : rule.single_class[a];
        } else if (!is_lead_byte(a)) {
            after = rule.single_class[a];
        } else {
            // A lead byte before the text's end may pair with the marker or the next line.
            const Byte second = block[at + 1];
            if (second == ' ' || second == '\r' || second == '\n') return -1;
            after = pair_class(a, second);
        }
        passes &= int(after != rule.last_class);
    }
    return passes;
}

// What the count knows of the 64 positions of a step from i: bit k of starts tells whether
// position i + k begins a character of its line, bit k of lead whether byte i + k is a lead byte.
struct StepChars {
    std::uint64_t starts = 0, lead = 0;
    std::uint64_t feeds = 0;  // bit k: byte i + k is a line feed
};

namespace word_step_detail {

// Of the hits (bit k: at block offset i + k), those that fail, and (in `unsure`) those left to
// word_step_hit, each told from the characters next to it in its line: the character before a
// hit is double-byte where the position before it begins none and its byte may be a second byte,
// the character after it where a lead byte begins it. Left to word_step_hit: a hit at the step's
// first position or near from, after a line feed, before a line feed or a byte that may end the
// text, before a lead byte that may pair with the marker or the next line; where lines join, one
// whose walk does not begin after a byte of the step in its line that is no lead byte (the nearest
// such byte before the character before it is a line feed, or there is none).
template <bool tests_start, bool tests_end>
__attribute__((always_inline)) inline std::uint64_t failing_hits(const WordStepRule& rule, const Byte* block, std::size_t from, std::size_t i, std::uint64_t hits,
                           StepChars chars, std::uint64_t& unsure) {
    const std::uint8_t* says = rule.hit_says;
    const std::uint64_t *fails_before = rule.fails_before_codes, *fails_after = rule.fails_after_codes;
    const unsigned n = rule.length;
    const bool joined = rule.joined;
    // Where lines join: the positions whose nearest byte at or before them that is no lead byte
    // is a line feed (each run of lead bytes after one), or lies before the step (the run at bit 0).
    std::uint64_t walk_unknown = 0;
    if (joined) {
        const std::uint64_t lead = chars.lead, feeds = chars.feeds;
        walk_unknown = feeds | (lead & ~(lead + (lead & feeds << 1))) | (lead & ~(lead + 1));
        walk_unknown = walk_unknown << 2 | 3;  // of the position two before a hit
    }
    // The first position, and those near from, are left (their bytes before may not be the line's).
    std::uint64_t slow = 1 | (i < from + 2 ? 2 : 0);
    const std::uint64_t not_start_before = ~(chars.starts << 1);
    std::uint64_t fails = 0;
    for (std::uint64_t m = hits & ~slow; m != 0; m &= m - 1) {
        const unsigned k = unsigned(__builtin_ctzll(m));
        const Byte* p = block + i + k;
        // With no branch on the bytes: whether a character is double-byte is as hard to foresee
        // as the bytes are. A code is taken by a mask: the single byte's, or the pair's.
        unsigned fail = 0, leave = 0;
        if (tests_start || joined) {
            const unsigned c = p[-1], said = says[c];
            leave |= said & hit_line_feed;
            if (joined) leave |= (said >> 4) & unsigned(walk_unknown >> k) & 1;  // hit_at_40
            if (tests_start) {
                const unsigned pair = 0u - (unsigned(not_start_before >> k) & (said >> 3) & 1);  // hit_trail
                const unsigned single = 0x10000 | c, code = single ^ ((single ^ (unsigned(p[-2]) << 8 | c)) & pair);
                fail |= unsigned(fails_before[code >> 6] >> (code & 63));
            }
        }
        if (tests_end) {
            const unsigned a = p[n], a2 = p[n + 1], said = says[a];
            const unsigned lead = (said >> 2) & 1;  // hit_lead
            leave |= (said & hit_may_end) | (lead & (says[a2] >> 5));  // hit_ends_text
            const unsigned single = 0x10000 | a, code = single ^ ((single ^ (a << 8 | a2)) & (0u - lead));
            fail |= unsigned(fails_after[code >> 6] >> (code & 63));
        }
        const std::uint64_t bit = m & (0 - m);
        slow |= bit & (0 - std::uint64_t(leave != 0));
        fails |= bit & (0 - std::uint64_t(fail & 1));
    }
    unsure = hits & slow;
    return fails & ~slow;
}

// Of the hits (bit k: at i + k), those that word_step_hit fails, added to fails; those it leaves
// are returned.
__attribute__((noinline)) inline std::uint64_t slow_hits(const WordStepRule& rule, const Byte* block, std::size_t from,
                                                         std::size_t i, std::uint64_t hits, std::uint64_t& fails) {
    std::uint64_t unsure = 0;
    for (std::uint64_t m = hits; m != 0; m &= m - 1) {
        const int passes = word_step_hit(rule, block, from, i + unsigned(__builtin_ctzll(m)));
        unsure |= passes < 0 ? m & (0 - m) : 0;
        fails |= passes == 0 ? m & (0 - m) : 0;
    }
    return unsure;
}

// The hits of a step told one by one (failing_hits, then word_step_hit for those it leaves).
template <bool tests_start, bool tests_end>
__attribute__((always_inline)) inline std::uint64_t passes(const WordStepRule& rule, const Byte* block, std::size_t from,
                                                           std::size_t i, std::uint64_t hits, StepChars chars,
                                                           std::uint64_t& left) {
    std::uint64_t slow = 0;
    std::uint64_t fails = failing_hits<tests_start, tests_end>(rule, block, from, i, hits, chars, slow);
    left = slow != 0 ? slow_hits(rule, block, from, i, slow, fails) : 0;
    return hits & ~left & ~fails;
}

#if defined(__x86_64__)
// Of each byte of v below 80h, 1 << h for its high four bits h (0 for the others): its column in
// the rows of a set (WordStepRule).
__attribute__((target("avx2"), always_inline)) inline __m256i column_of(__m256i v) {
    const __m256i bit_of_high_nibble = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                                                        4, 8, 16, 32, 64, char(128), 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_shuffle_epi8(bit_of_high_nibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F)));
}

// Of the bytes of v below 80h, those in the set whose rows of a byte shuffle are at rows (the
// row of the low nibble holds a bit for each high nibble): nonzero where they are.
__attribute__((target("avx2"), always_inline)) inline __m256i in_rows(const std::uint8_t* rows, __m256i v) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows));
    return _mm256_and_si256(_mm256_shuffle_epi8(r, v), column_of(v));
}

// Of the hits before a blank or a CR (bit k: the byte after the keyword at hit k, block[at + k],
// in the 64 bytes a0, a1 from at), those whose line's text ends there: where the marker is of the
// class of keyword 1's end, the marker stands after them and they fail, and where lines join the
// next line's text does; the others pass (a blank or a CR is no character of the keyword's
// class). The text ends there when the blanks after the hit end at its line feed, or at a CR and
// then the line feed (a run of CRs stays in the text). The blanks are looked at past the 64 bytes
// where they go on: the hit's line ends in a line feed that the count has in the block.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t text_ends_after(const Byte* block, std::size_t at,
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
// Elsewhere each hit is told on its own. The hits' lines end in line feeds before the count's end.
template <bool tests_start, bool tests_end>
__attribute__((target("avx2"), always_inline)) inline std::uint64_t passes_avx2(const WordStepRule& rule, const Byte* block,
                                                                             std::size_t from, std::size_t i,
                                                                             std::uint64_t hits, StepChars chars,
                                                                             std::uint64_t& left) {
    const auto load = [block](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    };
    if (i < from + 2) return passes<tests_start, tests_end>(rule, block, from, i, hits, chars, left);
    // Bit k: the byte before position i + k (b), and the byte after the keyword there (a).
    __m256i b0 = _mm256_setzero_si256(), b1 = b0, a0 = b0, a1 = b0;
    const bool joined = rule.joined;
    if (tests_start || joined) b0 = load(i - 1), b1 = load(i + 31);
    if (tests_end) a0 = load(i + rule.length), a1 = load(i + rule.length + 32);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(b0, b1), _mm256_or_si256(a0, a1));
    if (_mm256_movemask_epi8(any) != 0 || (tests_start && block[i - 2] >= 0x80))
        return passes<tests_start, tests_end>(rule, block, from, i, hits, chars, left);
    std::uint64_t open = 0;
    const __m256i lf = _mm256_set1_epi8('\n');
    // A hit fails where the byte before it is in the set before or the byte after the keyword in
    // the set after: both looked up, then told apart from zero at once.
    const __m256i zero = _mm256_setzero_si256();
    __m256i in0 = zero, in1 = zero;
    if (tests_start) in0 = in_rows(rule.fails_before_rows, b0), in1 = in_rows(rule.fails_before_rows, b1);
    if (tests_end) {
        in0 = _mm256_or_si256(in0, in_rows(rule.fails_after_rows, a0));
        in1 = _mm256_or_si256(in1, in_rows(rule.fails_after_rows, a1));
    }
    std::uint64_t fails = ~bits64(_mm256_cmpeq_epi8(in0, zero), _mm256_cmpeq_epi8(in1, zero));
    // Where lines join, a hit that begins its line, or whose line's text ends after it, is left,
    // and one after the first byte of its line (which may be the second byte of a character that
    // the line before begins).
    if (joined) {
        const std::uint64_t feeds_before = bits64(_mm256_cmpeq_epi8(b0, lf), _mm256_cmpeq_epi8(b1, lf));
        open |= feeds_before | feeds_before << 1 | std::uint64_t(block[i - 2] == '\n');
    }
    if (tests_end) {
        if (rule.marker_as_last) fails |= text_ends_after(block, i + rule.length, a0, a1, hits);
        if (joined)
            open |= text_ends_after(block, i + rule.length, a0, a1, hits) |
                    bits64(_mm256_cmpeq_epi8(a0, lf), _mm256_cmpeq_epi8(a1, lf));
    }
    left = hits & open;
    return hits & ~fails & ~open;
}

#endif

}  // namespace word_step_detail

// The hits of block[i, i + 64) (bit k: offset i + k, each at a character boundary of its line,
// in the whole lines counted from `from` on, before the line feed that ends it) that pass the
// rule's test; `left` gets those it leaves to the test of each hit, and the others fail. chars:
// the step's character starts and lead bytes, as the count found them.
inline std::uint64_t word_step_passes(const WordStepRule& rule, const Byte* block, std::size_t from, std::size_t i,
                                      std::uint64_t hits, StepChars chars, std::uint64_t& left) {
    using namespace word_step_detail;
    const std::uint64_t passed = rule.tests_start ? rule.tests_end ? passes<true, true>(rule, block, from, i, hits, chars, left)
                                                                   : passes<true, false>(rule, block, from, i, hits, chars, left)
                                                  : passes<false, true>(rule, block, from, i, hits, chars, left);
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
                                                                         std::uint64_t hits, StepChars chars,
                                                                         std::uint64_t& left) {
    using namespace word_step_detail;
    const std::uint64_t passed = rule.tests_start ? rule.tests_end ? passes_avx2<true, true>(rule, block, from, i, hits, chars, left)
                                                                   : passes_avx2<true, false>(rule, block, from, i, hits, chars, left)
                                                  : passes_avx2<false, true>(rule, block, from, i, hits, chars, left);
    if (!rule.decides_pass) {
        left |= passed;
        return 0;
    }
    return passed;
}
// The sets of WordStepRule as byte shuffles, loaded once for the dense steps of a count
// (match/dense_count.cpp). same: the two sets are one (keyword 1 begins and ends with characters
// of one class), looked up once.
struct WordStepRows {
    __m256i before, after;
    bool same = false;
    bool usable = false;  // the masks of the sets can tell the hits of a step of plain text
};

__attribute__((target("avx2"))) inline WordStepRows word_step_rows(const WordStepRule& rule) {
    WordStepRows rows;
    rows.before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rule.fails_before_rows));
    rows.after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rule.fails_after_rows));
    rows.same = rule.tests_start && rule.tests_end &&
                std::memcmp(rule.fails_before_rows, rule.fails_after_rows, sizeof rule.fails_before_rows) == 0;
    // Where lines join, or the marker is of the class of the keyword's end, a hit next to a line
    // end needs more than the byte next to it.
    rows.usable = !rule.joined && !rule.marker_as_last && rule.length >= 1 && rule.length < 64;
    return rows;
}

// Of the 32 bytes v, those below 80h in the set of rows (a WordStepRows set): nonzero where they are.
__attribute__((target("avx2"), always_inline)) inline __m256i word_set_bytes(__m256i rows, __m256i v) {
    return _mm256_and_si256(_mm256_shuffle_epi8(rows, v), word_step_detail::column_of(v));
}

// Of the 32 bytes v, those below 80h in the set of rows (a WordStepRows set): bit k for byte k.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t word_set_bits(__m256i rows, __m256i v) {
    return ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(word_set_bytes(rows, v), _mm256_setzero_si256())));
}

// Of the 64 bytes from b, those in the set of the table (WordStepRule::one_set_bytes): bit k for
// byte k. A byte of 80h or more looks up the entry of its low seven bits; the caller masks those
// out. Not inlined on its own into steps built for AVX2 alone: the steps built for AVX-512VBMI
// take it whole (flatten).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline std::uint64_t word_set_mask_vbmi(const std::uint8_t* table,
                                                                                          const Byte* b) {
    const __m512i low = _mm512_load_si512(table), high = _mm512_load_si512(table + 64);
    const __m512i v = _mm512_loadu_si512(b);
    const __m512i in = _mm512_permutex2var_epi8(low, v, high);
    return _mm512_test_epi8_mask(in, in);
}

// Of the 64 bytes from b, those of 80h or more: bit k for byte k.
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t high_bytes_avx512(const Byte* b) {
    return _mm512_movepi8_mask(_mm512_loadu_si512(b));
}

#endif

}  // namespace zad
