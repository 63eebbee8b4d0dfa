#include "match/block_second.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cpu.h"
#include "match/block_words.h"
#include "match/dbcs.h"
#include "match/line_input.h"
#include "match/matcher.h"
#include "match/second_keyword.h"

namespace zad {

namespace {

constexpr std::size_t unknown = std::size_t(-1);

Byte marker_of(const RunSetup& run) { return static_cast<Byte>(run.settings.line_end_marker[0]); }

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

// Whether the bytes of a line from `from` on, to its line feed at feed, are what reading gives:
// no NUL, Ctrl-Z or lone CR among them (the -e tests read lines after the hit's as far as their
// window goes, and find such bytes themselves).
bool plain_to_feed(const Byte* block, std::size_t from, std::size_t feed) {
    return find_irregular_byte(block + from, feed + 1 - from) == feed + 1 - from;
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
        if (crs < end || !plain_to_feed(block, start, feed)) return -1;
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
        end = line_text_end(block, start, feed);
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
    const auto add_line = [&](std::size_t from, std::size_t to, std::size_t feed) {
        if (!plain_to_feed(block, from, feed)) return false;
        const std::ptrdiff_t n = std::ptrdiff_t(to - from);
        const std::ptrdiff_t take = std::min(n, room - written);
        if (take > 0 && !copy_line_text(out + written, block + from, std::size_t(take))) return false;
        written += std::max<std::ptrdiff_t>(take, 0);
        if (written < room) out[written++] = marker;
        size += n + 1;
        return true;
    };
    if (!add_line(hit.at, end, hit.line_feed)) return -1;
    std::size_t feed = hit.line_feed;
    for (int line = 0; line < 5 && size < fill_to && written < room; ++line) {
        const std::size_t start = feed + 1;
        if (start >= hit.limit) return -1;
        const void* lf = std::memchr(block + start, '\n', hit.limit - start);
        if (!lf) return -1;
        feed = std::size_t(static_cast<const Byte*>(lf) - block);
        if (feed + 1 - start > std::size_t(chunk_limit)) return -1;  // read in pieces
        if (!add_line(start, line_text_end(block, start, feed), feed)) return -1;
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


}  // namespace

std::uint64_t second_hits_one_by_one(const SecondSteps& s, const Byte* block, std::size_t i, std::uint64_t hits,
                                     std::uint64_t& passed) {
    using namespace second_view;
    const SecondStepMasks& m = s.masks;
    const bool any_cr = (m.crs[0] | m.crs[1] | m.crs[2]) != 0, any_nul_z = (m.nul_z[0] | m.nul_z[1] | m.nul_z[2]) != 0;
    std::uint64_t undecided = 0;
    for (std::uint64_t h = hits; h != 0; h &= h - 1) {
        const unsigned r = unsigned(__builtin_ctzll(h));
        const std::size_t p = i + r;
        const HitView v{view(m.keys, r), view(m.feeds, r), any_cr ? view(m.crs, r) : 0, view(m.high, r),
                        any_nul_z ? view(m.nul_z, r) : 0, s.limit - p};
        const int found = found_in_view(s.rule, block + p, v);
        if (found < 0) undecided |= h & -h;
        else if (found == 1 ? s.rule.found_passes : !s.rule.found_passes) passed |= h & -h;
    }
    return undecided;
}

std::uint64_t second_words_one_by_one(const SecondStepRule& r, const Byte* block, std::size_t i, const SecondWord& w0,
                                      const SecondWord& w1, const SecondWord& w2, std::uint64_t hits,
                                      std::uint64_t& passed) {
    using namespace second_view;
    const std::uint64_t keys[3] = {w0.keys, w1.keys, w2.keys}, feeds[3] = {w0.feeds, w1.feeds, w2.feeds};
    const std::uint64_t crs[3] = {w0.crs, w1.crs, w2.crs};
    std::uint64_t undecided = 0;
    passed = 0;
    for (std::uint64_t h = hits; h != 0; h &= h - 1) {
        const unsigned at = unsigned(__builtin_ctzll(h));
        // No byte is odd: none of 80h or more, no NUL or Ctrl-Z.
        const HitView v{view(keys, at), view(feeds, at), view(crs, at), 0, 0, 192 - std::size_t(at)};
        const int found = found_in_view(r, block + i + at, v);
        if (found < 0) undecided |= h & -h;
        else if (found == 1 ? r.found_passes : !r.found_passes) passed |= h & -h;
    }
    return undecided;
}

bool block_second_possible(const RunSetup& run) {
    const Settings& s = run.settings;
    const int mode = s.second_keyword_mode;
    if (is_leftward_mode(mode)) return false;
    // These read the byte before keyword 1's last byte, which is before the hit when keyword 1
    // is one byte long.
    return !((is_within_sentence_mode(mode) || s.second_word_mode != 0) && run.keyword_length < 2);
}

bool block_second_in_raw_bytes(const RunSetup& run) { return !run.keyword2.empty() && second_in_raw_bytes(run); }

int block_second_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit) {
    return second_passes(run, scan, hit, line_text_end(scan.input.block.data(), hit.line_start, hit.line_feed));
}

bool block_second_steps_possible() {
#if defined(__x86_64__)
    return cpu_has_avx2() && cpu_has_bmi2();
#else
    return false;
#endif
}

SecondStepRule second_step_rule(const RunSetup& run) {
    SecondStepRule r;
    r.usable = block_second_steps_possible() && run.block_search.second_in_raw_bytes;
    if (run.keyword2.empty()) return r;
    const Settings& s = run.settings;
    r.key = reinterpret_cast<const Byte*>(run.keyword2.data());
    r.k = run.keyword2.size();
    r.fold = run.block_search.folded;
    r.simple = s.second_word_mode == 0 && !is_within_sentence_mode(s.second_keyword_mode);
    r.found_passes = second_keyword_passes(s.second_keyword_mode, true);
    r.width = run.context_width;
    r.column = run.keyword_column;
    r.shown = std::size_t(run.context_width - run.keyword_column);
    r.from = std::size_t(run.keyword_length) - 1;
    const auto one = [&](Byte b) { return r.fold ? fold_byte(b) : b; };
    const auto other = [&](Byte b) { return Byte(r.fold && b >= 'A' && b <= 'Z' ? b + 0x20 : b); };
    r.first = one(r.key[0]), r.first_other = other(r.first);
    r.last = one(r.key[r.k - 1]), r.last_other = other(r.last);
    r.reach = 64 + r.shown + 5;
    r.in_reach = r.reach <= 128 ? ~std::uint64_t(0) >> (128 - r.reach) : 0;
    r.words_decide = r.simple && r.reach <= 128;
    // Doubling the places each bit covers, then the rest: n places (n >= 2; at most 64 when the
    // words decide). A bit of the second word at t is seen from 64 + t - (n - 1).
    const std::size_t n = r.shown - r.from;
    std::size_t covered = 1, j = 0;
    for (; covered * 2 <= n && j < 6; covered *= 2) r.spread[j++] = unsigned(covered);
    if (covered < n && j < 6) r.spread[j++] = unsigned(n - covered);
    r.seen_from = unsigned(65 - std::min<std::size_t>(n, 65));
    // Three doublings cover 8 places; then at most 8, 16 and 32 more.
    r.spread_after_8 = n >= 8 && n <= 64;
    if (r.spread_after_8) {
        r.after_8[0] = unsigned(std::min<std::size_t>(8, n - 8));
        r.after_8[1] = unsigned(n >= 16 ? std::min<std::size_t>(16, n - 16) : 0);
        r.after_8[2] = unsigned(n >= 32 ? n - 32 : 0);
    }
    return r;
}

bool second_step_wide_possible() { return cpu_has<CpuFeature::avx512bw>() && cpu_has_bmi2(); }

std::uint64_t block_second_step(SecondSteps& steps, const Byte* block, std::size_t i, std::uint64_t hits,
                                std::uint64_t& passed) {
    passed = 0;
#if defined(__x86_64__)
    if (!steps.rule.usable) return hits;
    return second_step_passes(steps, block, i, hits, passed);
#else
    (void)steps, (void)block, (void)i;
    return hits;
#endif
}

}  // namespace zad
