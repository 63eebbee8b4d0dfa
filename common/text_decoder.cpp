#include "common/text_decoder.h"
#include "common/cpu.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/sjis.h"
#include "platform/encoding.h"

namespace zad {

namespace {

constexpr unsigned char bom[3] = {0xEF, 0xBB, 0xBF};

// The reads of a UTF-8 file go into raw at a page boundary, the bytes held back before it.
constexpr std::size_t raw_alignment = TextDecoder::raw_alignment;
constexpr std::size_t raw_room = input_block_room + raw_alignment;

void hold(TextDecoder& d, const unsigned char* p, std::size_t n) {
    std::memcpy(d.held.data(), p, n);
    d.held_size = int(n);
}

// The unconverted bytes raw[0, raw_end), from file offset `offset`, are the ones at hand.
void set_raw(TextDecoder& d, std::uint64_t offset) {
    d.unmet.raw = raw_text(d);
    d.unmet.raw_size = d.raw_end;
    d.unmet.raw_offset = offset;
}

// The file is UTF-8 from here on; bytes [from, to) of block, which begins at file offset
// block_offset, are its first unconverted bytes.
void become_utf8(TextDecoder& d, const unsigned char* block, std::uint64_t block_offset, const unsigned char* from,
                 const unsigned char* to) {
    d.encoding = FileEncoding::utf8;
    d.tables = &platform::cp932_tables();
    if (d.seed != nullptr) d.area = *d.seed;
    d.area.unmet = &d.unmet;
    d.first = d.keyword ? first_character_in_file(*d.tables, d.area, *d.keyword, d.folded) : std::string();
    d.utf8_keyword.clear();
    if (!d.first.empty() && !d.folded && d.seed && keyword_in_utf8(*d.tables, *d.seed, *d.keyword, d.utf8_keyword) &&
        d.count_in_bytes) {
        d.hold_raw = true;
        d.take_one_line = true;
        d.take_limit = utf8_count_take;
    }
    if (!d.raw) d.raw.reset(new (std::align_val_t(raw_alignment)) unsigned char[raw_room]);
    d.raw_front = 0;
    d.raw_pos = 0;
    d.raw_end = std::size_t(to - from);
    d.raw_reads += 1;
    std::memcpy(raw_text(d), from, d.raw_end);
    set_raw(d, block_offset + std::uint64_t(from - block));
    d.unmet.text_start = d.unmet.raw_offset;
}

// The line feeds in p[0, n): per byte lane a counter that each line feed takes down by one,
// summed before it can wrap.
std::size_t count_line_feeds_in(const unsigned char* p, std::size_t n) {
    std::size_t count = 0, i = 0;
#if defined(__x86_64__)
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        __m128i lanes = zero;
        for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += std::size_t(_mm_cvtsi128_si32(sums)) + std::size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

// Just after the k-th line feed at or after x in p[x, n); n when there are fewer.
std::size_t after_line_feeds(const unsigned char* p, std::size_t x, std::size_t n, int k) {
    for (int i = 0; i < k && x < n; ++i) {
        const void* lf = std::memchr(p + x, '\n', n - x);
        if (!lf) return n;
        x = std::size_t(static_cast<const unsigned char*>(lf) - p) + 1;
    }
    return x;
}

// Just after the k-th line feed before x, looking back no further than lo; lo when there are fewer.
std::size_t after_line_feeds_back(const unsigned char* p, std::size_t lo, std::size_t x, int k) {
    for (int i = 0; i < k; ++i) {
        const void* lf = x > lo ? memrchr(p + lo, '\n', x - lo) : nullptr;
        if (!lf) return lo;
        x = std::size_t(static_cast<const unsigned char*>(lf) - p);
    }
    return x + 1;
}

// The two offsets of a UTF-8 key whose bytes are looked for first: in Japanese text the lead
// bytes (E3h for every kana) are common and the continuation bytes spread over 64 values, so the
// last bytes of the first and the last character, or the two last bytes of a key of one
// character; the first and the last byte of any other key.
void pick_anchors(const std::string& key, std::size_t& a1, std::size_t& a2) {
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(key[i]) & 0xC0) == 0x80; };
    a1 = 0;
    a2 = key.size() - 1;
    std::size_t first_end = 0;
    while (first_end + 1 < key.size() && continuation(first_end + 1)) ++first_end;
    if (first_end == 0 || !continuation(a2)) return;
    if (first_end < a2 && a2 - first_end <= 64) a1 = first_end;
    else if (first_end == a2 && a2 >= 2) a1 = a2 - 1;
}

#if defined(__x86_64__)
// Where key stands in p[i, n), 32 places a step while they fit; n when not found before the
// steps end (then `i` tells where the rest begins).
__attribute__((target("avx2"))) std::size_t find_avx2(const std::string& key, std::size_t a1, std::size_t a2,
                                                      const unsigned char* p, std::size_t& i, std::size_t n) {
    const __m256i b1 = _mm256_set1_epi8(key[a1]), b2 = _mm256_set1_epi8(key[a2]);
    const std::size_t last = key.size() - 1;
    for (; i + last + 32 <= n; i += 32) {
        const __m256i x = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + a1)), b1);
        const __m256i y = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + a2)), b2);
        for (unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_and_si256(x, y))); mask != 0; mask &= mask - 1) {
            const std::size_t at = i + unsigned(__builtin_ctz(mask));
            if (std::memcmp(p + at, key.data(), key.size()) == 0) return at;
        }
    }
    return n;
}
#endif

// Where key (UTF-8, not empty) stands in p[from, n), or n: two of its bytes looked for many places
// at a time, the rest compared where both match.
std::size_t find_first_character(const std::string& key, const unsigned char* p, std::size_t from, std::size_t n) {
    const std::size_t last = key.size() - 1;
    if (n < from || n - from < key.size()) return n;
    std::size_t a1, a2;
    pick_anchors(key, a1, a2);
    std::size_t i = from;
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        const std::size_t found = find_avx2(key, a1, a2, p, i, n);
        if (found < n) return found;
    }
    const __m128i b1 = _mm_set1_epi8(key[a1]), b2 = _mm_set1_epi8(key[a2]);
    for (; i + last + 16 <= n; i += 16) {
        const __m128i x = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + a1)), b1);
        const __m128i y = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + a2)), b2);
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(x, y))); mask != 0; mask &= mask - 1) {
            const std::size_t at = i + unsigned(__builtin_ctz(mask));
            if (std::memcmp(p + at, key.data(), key.size()) == 0) return at;
        }
    }
#endif
    for (; i + last < n; ++i)
        if (p[i + a2] == static_cast<unsigned char>(key[a2]) && std::memcmp(p + i, key.data(), key.size()) == 0) return i;
    return n;
}

// Whether a byte below 20h stands in p[0, n).
bool has_control_byte(const unsigned char* p, std::size_t n) {
    unsigned found = 0;
    for (std::size_t i = 0; i < n; ++i) found |= p[i] < 0x20;
    return found != 0;
}

#if defined(__x86_64__)
// 32 bytes a step while 33 are there: the first CR that no line feed follows or Ctrl-Z from i on,
// or where the steps ended.
__attribute__((target("avx2"))) std::size_t lone_cr_or_end_avx2(const unsigned char* p, std::size_t i, std::size_t n) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), z = _mm256_set1_epi8(0x1A);
    for (; i + 33 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        const __m256i lone = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(a, cr));
        if (const unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_or_si256(lone, _mm256_cmpeq_epi8(a, z)))))
            return i + unsigned(__builtin_ctz(mask));
    }
    return i;
}
#endif

// The next CR that no line feed follows (reading may drop it and join the bytes around it) or
// Ctrl-Z (which ends the file, and so must be read) in p[from, n); n when none.
std::size_t next_lone_cr_or_end(const unsigned char* p, std::size_t from, std::size_t n) {
    std::size_t i = from;
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        i = lone_cr_or_end_avx2(p, i, n);
        if (i + 33 <= n) return i;
    }
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), z = _mm_set1_epi8(0x1A);
    for (; i + 17 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i lone = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(a, cr));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(lone, _mm_cmpeq_epi8(a, z)))))
            return i + unsigned(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == 0x1A || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n'))) return i;
    return n;
}

// The places of a piece of UTF-8 text where a line may hold a hit, asked for in increasing
// order: keyword 1's first character and Ctrl-Z; or, where every code of keyword 1 stands for
// one character in the file (utf8_keyword), keyword 1 whole, a head of it whose line may run on
// into the next, a CR that reading may drop, and Ctrl-Z. Each kind is looked for again only once
// the last one found lies behind.
struct HotPlaces {
    const TextDecoder& d;
    const unsigned char* p;
    std::size_t n;
    bool whole, joins;
    bool known = false;
    std::size_t asked = 0, key = 0, cr = 0, join = 0;

    HotPlaces(const TextDecoder& decoder, const unsigned char* text, std::size_t size, bool by_keyword)
        : d(decoder), p(text), n(size), whole(by_keyword),
          joins(whole && is_lead_byte(static_cast<unsigned char>((*decoder.keyword)[0]))) {}

    // Whether the place next gave last is an occurrence of what is looked for (not a CR, a
    // Ctrl-Z or a head whose line may run on).
    bool at_key(std::size_t at) const { return at == key && at != cr && at != join && at < n && p[at] != 0x1A; }

    std::size_t find_key(std::size_t from) const { return find_first_character(whole ? d.utf8_keyword : d.first, p, from, n); }
    std::size_t find_cr(std::size_t from) const {
        if (whole) return next_lone_cr_or_end(p, from, n);
        const void* z = std::memchr(p + from, 0x1A, n - from);
        return z ? std::size_t(static_cast<const unsigned char*>(z) - p) : n;
    }
    std::size_t find_join(std::size_t from) const {
        return joins ? next_utf8_join_head(*d.tables, d.first, d.keyword->size(), p, from, n) : n;
    }
    std::size_t next(std::size_t from) {
        if (from >= n) return n;
        const bool again = !known || from < asked;
        known = true;
        asked = from;
        if (again || key < from) key = find_key(from);
        if (again || cr < from) cr = find_cr(from);
        if (again || join < from) join = find_join(from);
        return std::min({key, cr, join});
    }
};

#if defined(__x86_64__)
// The bytes of 16 that surely give a CP932 byte of the line's text each (the first byte of a
// character other than a blank or a control: ASCII above 20h and lead bytes C0h-FFh), and the
// control bytes but tabs (a NUL ends a line's text, a CR may be dropped).
inline void text_masks(const unsigned char* p, unsigned& counted, unsigned& control) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i positive = _mm_cmpgt_epi8(a, _mm_set1_epi8(-1));  // below 80h
    const __m128i low = _mm_and_si128(positive, _mm_cmplt_epi8(a, _mm_set1_epi8(0x21)));
    const __m128i cont = _mm_cmplt_epi8(a, _mm_set1_epi8(-64));  // 80h-BFh
    counted = ~unsigned(_mm_movemask_epi8(_mm_or_si128(low, cont))) & 0xFFFFu;
    const __m128i ctl = _mm_andnot_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('\t')),
                                         _mm_and_si128(positive, _mm_cmplt_epi8(a, _mm_set1_epi8(0x20))));
    control = unsigned(_mm_movemask_epi8(ctl));
}
#endif

inline bool counts_in_text(unsigned char b) { return (b > 0x20 && b < 0x80) || b >= 0xC0; }
inline bool is_control_but_tab(unsigned char b) { return b < 0x20 && b != '\t'; }

bool has_control_but_tab(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (is_control_but_tab(p[i])) return true;
    return false;
}

// Whether the UTF-8 text p[0, n) of one line (no line feed in it) surely gives at least need
// CP932 bytes of the line's text, counted from its start: each character but a blank or a
// control gives one at least (an invalid piece the geta mark), and no control byte but a tab
// stands before the need is met.
bool gives_at_least_forward(const unsigned char* p, std::size_t n, std::size_t need) {
    std::size_t count = 0, i = 0;
#if defined(__x86_64__)
    for (; i + 16 <= n; i += 16) {
        unsigned counted, control;
        text_masks(p + i, counted, control);
        if (control != 0) {
            const unsigned before = (1u << unsigned(__builtin_ctz(control))) - 1;
            return count + std::size_t(__builtin_popcount(counted & before)) >= need;
        }
        count += std::size_t(__builtin_popcount(counted));
        if (count >= need) return true;
    }
#endif
    for (; i < n && count < need; ++i) {
        if (is_control_but_tab(p[i])) return false;
        count += counts_in_text(p[i]);
    }
    return count >= need;
}

// The same counted back from the end of p[0, n).
bool gives_at_least_backward(const unsigned char* p, std::size_t n, std::size_t need) {
    std::size_t count = 0, i = n;
#if defined(__x86_64__)
    for (; i >= 16; i -= 16) {
        unsigned counted, control;
        text_masks(p + i - 16, counted, control);
        if (control != 0) {
            const unsigned after = ~((2u << (31 - unsigned(__builtin_clz(control)))) - 1) & 0xFFFFu;
            return count + std::size_t(__builtin_popcount(counted & after)) >= need;
        }
        count += std::size_t(__builtin_popcount(counted));
        if (count >= need) return true;
    }
#endif
    for (; i > 0 && count < need; --i) {
        if (is_control_but_tab(p[i - 1])) return false;
        count += counts_in_text(p[i - 1]);
    }
    return count >= need;
}

// Converts q[0, n), the lines far from every hot place made line feeds alone. The first line
// (which may go on from the piece before) and the last (which may go on into the next), and
// lines_kept_around_hits lines after and before them, are always converted, since the places
// that matter for them may lie in the pieces before and after.
std::size_t convert_passing_over(TextDecoder& d, const unsigned char* q, std::size_t n, bool at_end, unsigned char* out,
                                 std::size_t& consumed) {
    constexpr int k = lines_kept_around_hits;
    constexpr std::size_t probe = 32768;
    unsigned char* o = out;
    std::size_t done = 0;  // q[0, done) is given
    // Every part but the last ends with a line feed, so no sequence is cut there.
    const auto convert = [&](std::size_t to, bool last) {
        std::size_t used = 0;
        o += utf8_to_cp932(*d.tables, d.area, q + done, to - done, last && at_end, o, used);
        done += used;
    };
    // A place met often (eight times in the first 32 KiB) leaves little to pass over: the places
    // of keyword 1's first character, which are the cheapest to find, then those of keyword 1
    // whole (where they can be), else the piece is converted whole, which costs less than
    // looking for them.
    // The probes look at the first 32 KiB alone (their own places, so that no search runs on
    // past it).
    const std::size_t probed = std::min(n, probe);
    const auto often = [&](bool whole) {
        HotPlaces places(d, q, probed, whole);
        int seen = 0;
        for (std::size_t hot = places.next(0); hot < probed && seen < 8; hot = places.next(hot + 1)) ++seen;
        return seen >= 8;
    };
    // Where the window's reach is known, a hot line keeps only the neighbours its window needs,
    // which leaves much to pass over while hot places are common but stand in fewer than half
    // the lines (the loop gives up where it still passes over little).
    const bool reach = d.reach_left >= 0 && d.reach_right >= 0;
    const auto dense = [&](bool whole) {
        HotPlaces places(d, q, probed, whole);
        const std::size_t lines = count_line_feeds_in(q, probed);
        std::size_t seen = 0;
        for (std::size_t hot = places.next(0); hot < probed && 2 * seen <= lines; hot = places.next(hot + 1)) ++seen;
        return 2 * seen > lines;
    };
    const bool first_often = often(false);
    if (first_often && (d.utf8_keyword.empty() ? !reach || dense(false) : reach ? dense(true) : often(true)))
        return utf8_to_cp932(*d.tables, d.area, q, n, at_end, out, consumed);
    HotPlaces by_first(d, q, n, false), by_keyword(d, q, n, true);
    HotPlaces& places = first_often && !d.utf8_keyword.empty() ? by_keyword : by_first;
    const std::size_t tail = after_line_feeds_back(q, 0, n, k + 1);
    // [done, keep_to) is to be converted: at first the line that goes on from the piece before
    // and k lines after it.
    std::size_t keep_to = after_line_feeds(q, 0, n, k + 1);
    std::size_t passed_over = 0;
    std::size_t next = 0;  // where the next hot place is looked for
    for (std::size_t hot; (hot = places.next(next)) < n;) {
        int before = k, after = k;  // the lines kept before the first hot place and after the last
        std::size_t last = hot;
        const auto* lf = static_cast<const unsigned char*>(reach ? std::memchr(q + hot, '\n', n - hot) : nullptr);
        if (lf) {
            // The hot places of this line: its window needs the lines before it only when the
            // first place's line does not give the window's left part, and the lines after it
            // only when the last place's line does not give the right part.
            const std::size_t end = std::size_t(lf - q);
            bool keys = places.at_key(hot);
            for (std::size_t h; (h = places.next(last + 1)) < end;) {
                keys = keys && places.at_key(h);
                last = h;
            }
            if (keys) {
                const std::size_t start = after_line_feeds_back(q, 0, hot, 1);
                const std::size_t text_end = end > last && q[end - 1] == '\r' ? end - 1 : end;
                // Before the first place, a control byte keeps the lines before: after a NUL the
                // text is dropped as far as the next piece of a long line, where a hit may stand.
                if (!has_control_but_tab(q + start, hot - start) &&
                    gives_at_least_backward(q + start, hot - start, std::size_t(d.reach_left)))
                    before = 0;
                // A control byte between the places (a NUL ends the line's text there) cuts the
                // right part of the places before it: those keep the lines after.
                if (gives_at_least_forward(q + last, text_end - last, std::size_t(d.reach_right)) &&
                    !has_control_but_tab(q + hot, last - hot))
                    after = 0;
            }
        }
        const std::size_t from = after_line_feeds_back(q, 0, hot, before + 1);
        if (from > keep_to) {
            convert(keep_to, false);
            pass_over_raw(d, std::size_t(q - raw_text(d)) + keep_to, std::size_t(q - raw_text(d)) + from);
            const std::size_t lines = count_line_feeds_in(q + keep_to, from - keep_to);
            std::memset(o, '\n', lines);
            o += lines;
            passed_over += from - keep_to;
            done = from;
        }
        keep_to = std::max(keep_to, after_line_feeds(q, last, n, after + 1));
        if (hot >= probe && passed_over * (reach ? 8 : 4) < hot) {  // little passed over so far: convert the rest
            keep_to = n;
            break;
        }
        if (lf) {
            next = std::size_t(lf - q) + 1;
            continue;
        }
        // Only a place in the last lines before keep_to can take it further.
        next = std::max(hot + 1, after_line_feeds_back(q, hot, keep_to, k + 2));
    }
    if (tail > keep_to) {
        convert(keep_to, false);
        pass_over_raw(d, std::size_t(q - raw_text(d)) + keep_to, std::size_t(q - raw_text(d)) + tail);
        const std::size_t lines = count_line_feeds_in(q + keep_to, tail - keep_to);
        std::memset(o, '\n', lines);
        o += lines;
        done = tail;
    }
    convert(n, true);
    consumed = done;
    return std::size_t(o - out);
}

// Converts unconverted bytes into block from offset at, as many as surely fit (each byte gives at
// most two: an invalid one becomes the geta mark). A cut sequence at the end is held back.
std::size_t convert_raw(TextDecoder& d, unsigned char* block, std::size_t at, std::size_t room, bool at_end) {
    const std::size_t left = d.raw_end - d.raw_pos;
    std::size_t take = std::min(left, (room - at) / 2);
    if (d.take_limit != 0) take = std::min(take, d.take_limit);
    const unsigned char* q = raw_text(d) + d.raw_pos;
    const bool one_line = d.take_one_line;
    d.take_one_line = false;
    if (take < left) {  // the piece ends with a whole line, where one ends in it
        const void* lf = one_line ? std::memchr(q, '\n', take) : memrchr(q, '\n', take);
        if (lf) take = std::size_t(static_cast<const unsigned char*>(lf) - q) + 1;
    }
    std::size_t consumed = 0;
    const bool last = at_end && take == left;
    // While hits are counted in the bytes, the pieces converted are the few lines the reader
    // needs: nothing to pass over.
    const std::size_t size = d.first.empty() || d.hold_raw ? utf8_to_cp932(*d.tables, d.area, q, take, last, block + at, consumed)
                                             : convert_passing_over(d, q, take, last, block + at, consumed);
    d.raw_pos += consumed;
    if (take == left && consumed < take) {  // only a cut sequence is left: it waits for the next read
        hold(d, raw_text(d) + d.raw_pos, left - consumed);
        d.raw_pos = d.raw_end;
    }
    return at + size;
}

}  // namespace

bool utf8_line_may_join(const Cp932Tables& tables, const std::string& head, std::size_t keyword_size,
                        const unsigned char* start, const unsigned char* lf) {
    // A NUL ends the text of its piece of the line: a head before it may end that text, however
    // far from the line feed it stands (blanks before the NUL are trailing blanks then).
    if (std::memchr(start, 0, std::size_t(lf - start))) return true;
    const unsigned char* end = lf;
    if (end > start && end[-1] == '\r') --end;
    while (end > start && end[-1] == ' ') --end;
    // The last keyword_size CP932 bytes come from at most three times as many UTF-8 bytes.
    const std::size_t window = std::min(std::size_t(end - start), 3 * keyword_size);
    if (has_control_byte(end - window, window)) return true;
    const std::size_t size = std::size_t(end - start);
    for (std::size_t at = size - window; (at = find_first_character(head, start, at, size)) < size; ++at)
        if (cp932_size_of_utf8(tables, start + at, size - at) <= keyword_size) return true;
    return false;
}

std::size_t next_utf8_join_head(const Cp932Tables& tables, const std::string& head, std::size_t keyword_size,
                                const unsigned char* p, std::size_t from, std::size_t to) {
    for (std::size_t at = from; (at = find_first_character(head, p, at, to)) < to;) {
        const auto* lf = static_cast<const unsigned char*>(std::memchr(p + at, '\n', to - at));
        if (!lf || utf8_line_may_join(tables, head, keyword_size, p + at, lf)) return at;  // a line cut off counts
        at = std::size_t(lf - p) + 1;
    }
    return to;
}

std::string first_character_in_file(const Cp932Tables& tables, const UserArea& area, const std::string& keyword,
                                    bool folded) {
    if (keyword.empty()) return {};
    const auto b = static_cast<unsigned char>(keyword[0]);
    const bool pair = is_lead_byte(b) && keyword.size() > 1;
    const std::uint16_t code = pair ? std::uint16_t(b << 8 | static_cast<unsigned char>(keyword[1])) : b;
    if (code == geta_code || (folded && ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')))) return {};
    // The character a code stands for in every such file (a code two characters share whose
    // owner the keywords did not fix stands for the one the file holds first).
    std::string first;
    const std::string_view character(keyword.data(), pair ? 2 : 1);
    if (!keyword_in_utf8(tables, area, character, first)) return {};
    return first;
}

void start_decoding(TextDecoder& decoder, const UserArea* seed, const std::string* keyword, bool folded,
                    bool count_in_bytes, WindowReach reach, int fd) {
    decoder.read_total = 0;
    start_unmet_text(decoder.unmet, fd);
    decoder.keyword = keyword;
    // A hot place's own line must also hold keyword 1 whole on its right (else the keyword may run
    // on into the next line); two bytes more on each side for safety.
    const bool known = keyword != nullptr && reach.left >= 0 && reach.right >= 0;
    decoder.reach_left = known ? reach.left + 2 : -1;
    decoder.reach_right = known ? std::max(reach.right, int(keyword->size())) + 2 : -1;
    decoder.count_in_bytes = count_in_bytes;
    decoder.utf8_keyword.clear();
    decoder.folded = folded;
    decoder.first.clear();
    decoder.encoding = FileEncoding::undecided;
    decoder.at_file_start = true;
    decoder.held_size = 0;
    decoder.raw_pos = decoder.raw_end = 0;
    decoder.seed = seed;
    decoder.hold_raw = false;
    decoder.take_one_line = false;
    decoder.take_limit = 0;
    if (!decoder.area.chars.empty() || !decoder.area.owners.empty()) decoder.area = UserArea{};
}

std::size_t decode_pending(TextDecoder& decoder, unsigned char* block, std::size_t room) {
    if (decoder.raw_pos == decoder.raw_end) return 0;
    return convert_raw(decoder, block, 0, room, false);
}

unsigned char* read_target(TextDecoder& decoder, unsigned char* block) {
    unsigned char* buffer = block;
    if (decoder.encoding == FileEncoding::utf8) {
        // The read lands on a page boundary (the kernel copies into it faster), the bytes held
        // back just before it.
        decoder.raw_front = raw_alignment - std::size_t(decoder.held_size);
        buffer = raw_text(decoder);
    }
    std::memcpy(buffer, decoder.held.data(), std::size_t(decoder.held_size));
    return buffer + decoder.held_size;
}

std::size_t decode_read(TextDecoder& d, unsigned char* block, std::size_t room, std::size_t n) {
    const std::size_t total = std::size_t(d.held_size) + n;
    const std::uint64_t offset = d.read_total - std::uint64_t(d.held_size);  // of the read's first byte held or read
    d.read_total += n;
    d.held_size = 0;
    if (d.encoding == FileEncoding::shift_jis) return total;
    if (d.encoding == FileEncoding::utf8) {
        d.raw_pos = 0;
        d.raw_end = total;
        d.raw_reads += 1;
        set_raw(d, offset);
        return d.hold_raw ? 0 : convert_raw(d, block, 0, room, false);
    }
    if (d.at_file_start) {
        if (total < 3 && std::memcmp(block, bom, total) == 0) {
            hold(d, block, total);  // too short to tell yet
            return 0;
        }
        d.at_file_start = false;
        if (std::memcmp(block, bom, 3) == 0) {
            become_utf8(d, block, offset, block + 3, block + total);
            return convert_raw(d, block, 0, room, false);
        }
    }
    const std::size_t high = first_high_byte(block, total);
    if (high == total) return total;
    std::size_t cut = 0;
    switch (classify_block(block + high, total - high, cut)) {
    case BlockVerdict::not_utf8:
        d.encoding = FileEncoding::shift_jis;
        return total;
    case BlockVerdict::undecided:
        hold(d, block + total - cut, cut);
        return total - cut;
    case BlockVerdict::utf8:
        break;
    }
    // The ASCII bytes before the first high byte stay where they are.
    become_utf8(d, block, offset, block + high, block + total);
    return convert_raw(d, block, high, room, false);
}

std::size_t decode_end(TextDecoder& d, unsigned char* block, std::size_t room) {
    const std::size_t n = std::size_t(d.held_size);
    d.held_size = 0;
    if (n == 0) return 0;
    if (d.encoding != FileEncoding::utf8) {
        std::memcpy(block, d.held.data(), n);
        return n;
    }
    d.raw_front = 0;
    std::memcpy(raw_text(d), d.held.data(), n);
    d.raw_pos = 0;
    d.raw_end = n;
    d.raw_reads += 1;
    set_raw(d, d.read_total - n);
    return convert_raw(d, block, 0, room, true);
}

}  // namespace zad
