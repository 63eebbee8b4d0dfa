#include "match/utf8_block.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cp932_unicode.h"
#include "common/cpu.h"
#include "common/simd_bits.h"
#include "common/text_decoder.h"
#include "match/dbcs.h"
#include "match/line_input.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

namespace {

// In a UTF-8 keyword the lead bytes (E3h for every kana) are common and the continuation bytes
// spread over 64 values: the search looks at the last bytes of the first and the last
// character, or at the two continuation bytes of a keyword of one character.
void pick_utf8_anchors(ByteSearch& s) {
    const std::string& k = s.key;
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(k[i]) & 0xC0) == 0x80; };
    std::size_t first_end = 0, last_end = 0;
    int ends = 0;
    for (std::size_t i = 1; i < k.size(); ++i) {
        if (!continuation(i) || (i + 1 < k.size() && continuation(i + 1))) continue;
        if (ends == 0) first_end = i;
        else if (i <= first_end + 16) last_end = i;
        ends += 1;
    }
    if (ends >= 2) {
        s.anchor1 = first_end;
        s.anchor2 = last_end;
    } else if (ends == 1 && first_end == k.size() - 1 && k.size() >= 3 && !continuation(0) &&
               static_cast<unsigned char>(k[0]) >= 0xC0) {
        s.anchor1 = k.size() - 2;  // one character of three or four bytes
        s.anchor2 = k.size() - 1;
    }
}

std::size_t line_start_before(const unsigned char* p, std::size_t from, std::size_t x) {
    const void* lf = x > from ? memrchr(p + from, '\n', x - from) : nullptr;
    return lf ? std::size_t(static_cast<const unsigned char*>(lf) - p) + 1 : from;
}

// How the piece of a long line that begins at UTF-8 offset start (a character boundary, before
// te, where the line's text ends) ends as the line reader cuts it: CP932 bytes [start, start +
// chunk_limit) with the trailing run of blanks and lead-range bytes put back for the next piece.
enum class PieceEnd { cut, last, unknown };
PieceEnd utf8_piece_end(const Cp932Tables& tables, const unsigned char* p, std::size_t start, std::size_t te,
                        std::size_t& end) {
    std::size_t size = 0;
    std::size_t e = start + utf8_prefix_within(tables, p + start, te - start, std::size_t(chunk_limit), size);
    // The rest and its line feed fit in one piece: the line's last.
    if (e == te && size < std::size_t(chunk_limit)) {
        end = te;
        return PieceEnd::last;
    }
    // [start, e) gives chunk_limit bytes, or one less when the next character (of two bytes) gives
    // the piece its lead byte, which is put back with the run. The run, character by character
    // from the end: each of its bytes a blank or in the lead range.
    while (e > start) {
        std::size_t b = e - 1;
        while (b > start && (p[b] & 0xC0) == 0x80) --b;
        std::uint16_t code = p[b];
        if (code >= 0x80) {
            const Utf8Step step = utf8_step(p + b, e - b);
            // A character with no fixed code takes what the file's area gives it.
            if (step.status != Utf8Step::ok || step.c >= 0x10000 || tables.kind[step.c] != MapKind::exact)
                return PieceEnd::unknown;
            code = tables.from_unicode[step.c];
        }
        const auto last_byte = static_cast<unsigned char>(code);
        if (!(code >= 0x100 ? is_lead_byte(last_byte) : is_lead_byte(last_byte) || is_blank(last_byte))) break;
        e = b;
    }
    if (e == start) return PieceEnd::unknown;  // the reader takes the whole run: a piece may begin inside a character
    end = e;
    return PieceEnd::cut;
}

// The hits the pieces of the long line [line_start, lf) (lf: its line feed) hold, when its bytes
// hold `hits` occurrences of keyword 1, the last at last_match: an occurrence that runs on from a
// piece into the next is found only when keyword 1 begins with a double-byte character and it
// ends in the next piece. -1 when that cannot be told here (a CR in the line, a piece end that
// depends on codes the file's area gives, a piece of blanks and lead bytes alone): the line is to
// be read.
std::int64_t long_line_hits(const Utf8BlockCount& c, const Cp932Tables& tables, const unsigned char* p,
                            std::size_t line_start, std::size_t lf, std::size_t last_match, std::int64_t hits) {
    const std::size_t te = lf > line_start && p[lf - 1] == '\r' ? lf - 1 : lf;
    std::size_t start = line_start, end = 0;
    PieceEnd kind = utf8_piece_end(tables, p, start, te, end);
    if (kind == PieceEnd::last) return hits;  // one piece after all
    if (std::memchr(p + line_start, '\r', te - line_start)) return -1;
    const std::string& key = c.keyword.key;
    const std::size_t k = key.size();
    while (kind == PieceEnd::cut && start <= last_match) {
        std::size_t next_end = te;
        const PieceEnd next = utf8_piece_end(tables, p, end, te, next_end);
        if (next == PieceEnd::unknown) return -1;
        for (std::size_t q = std::max(start, end + 1 - std::min(end + 1, k)); q < end; ++q)
            if (q + k <= te && std::memcmp(p + q, key.data(), k) == 0 && !(c.head_set && q + k <= next_end)) hits -= 1;
        start = end;
        end = next_end;
        kind = next;
    }
    return kind == PieceEnd::unknown ? -1 : hits;
}

// The hits of the line [line_start, lf) (lf: its line feed) that holds `hits` occurrences of
// keyword 1, the last at last, as the line reader and the search find them; -1 when the line is
// to be read.
std::int64_t hits_of_line_found(const Utf8BlockCount& c, const Cp932Tables& tables, const unsigned char* p,
                                std::size_t line_start, std::size_t lf, std::size_t last, std::int64_t hits) {
    const std::size_t size = lf + 1 - line_start;
    // Ill-formed UTF-8 (after the deciding block): each ill-formed piece gives the geta mark.
    if (first_invalid_utf8(p + line_start, size) < size)
        return cp932_size_of_utf8(tables, p + line_start, size) > std::size_t(chunk_limit) ? -1 : hits;
    if (size <= std::size_t(chunk_limit)) return hits;  // no character gives more bytes than it has
    return long_line_hits(c, tables, p, line_start, lf, last, hits);
}

// The same where the occurrences are to be found, the first at match.
std::int64_t hits_of_line(const Utf8BlockCount& c, const Cp932Tables& tables, const unsigned char* p,
                          std::size_t line_start, std::size_t lf, std::size_t match) {
    std::int64_t hits = 0;
    std::size_t last = match;
    for (std::size_t from = match; from < lf;) {
        const std::ptrdiff_t next = find_prepared(c.keyword, p + from, lf - from);
        if (next < 0) break;
        last = from + std::size_t(next);
        hits += 1;
        from = last + 1;
    }
    return hits_of_line_found(c, tables, p, line_start, lf, last, hits);
}

#if defined(__x86_64__)
// Whether keyword 1 may run on from the line whose first head of keyword 1 is at start into the
// next: the line's text (a CR and trailing blanks left out) ends in a head of keyword 1 and what
// follows it, at most the first bytes of keyword 1 but not all (lf: its line feed), or holds a
// byte below 20h (which reading may change) in its last 3 * keyword_length bytes. The search
// finds a keyword across a line end only so; where the end is a head and other text (as in
// "し］" for した) the line is counted. A narrower test than utf8_line_may_join's (a head in the
// text's last keyword_length CP932 bytes), which serves passing lines over. (head: keyword 1's
// first character.)
bool tail_may_join(const Utf8BlockCount& c, const std::string& head, const unsigned char* start, const unsigned char* lf) {
    const unsigned char* end = lf;
    if (end > start && end[-1] == '\r') --end;
    while (end > start && end[-1] == ' ') --end;
    const std::size_t window = std::min(std::size_t(end - start), 3 * c.keyword_length);
    for (const unsigned char* b = end - window; b < end; ++b)
        if (*b < 0x20) return true;
    const std::string& key = c.keyword.key;
    for (const unsigned char* h = end - window; h + head.size() <= end; ++h)
        if (std::size_t(end - h) < key.size() && std::memcmp(h, key.data(), std::size_t(end - h)) == 0) return true;
    return false;
}

// Counting in one pass over the unconverted bytes: each step of 64 bytes is loaded once for
// the three things the count must stop at or count (keyword 1's anchors, the bytes that change
// the text as read, the heads of keyword 1 whose line may run on), and a step holding none of
// them is passed over with one test. What the steps find is taken in the order of the bytes.
// Whether the n bytes at p are those of key (n = key.size()): two overlapping words for a key of
// 4 to 16 bytes.
inline bool same_bytes(const unsigned char* p, const std::string& key) {
    const std::size_t n = key.size();
    const auto words_equal = [&](auto word) {
        decltype(word) a, b, c, d;
        std::memcpy(&a, p, sizeof a), std::memcpy(&b, key.data(), sizeof b);
        std::memcpy(&c, p + n - sizeof c, sizeof c), std::memcpy(&d, key.data() + n - sizeof d, sizeof d);
        return a == b && c == d;
    };
    if (n >= 8 && n <= 16) return words_equal(std::uint64_t());
    if (n >= 4 && n < 8) return words_equal(std::uint32_t());
    return std::memcmp(p, key.data(), n) == 0;
}

struct RawCount {
    const Utf8BlockCount& c;
    const Cp932Tables& tables;
    const std::string& head;  // keyword 1's first character in UTF-8
    const unsigned char* raw;
    std::size_t pos, whole;  // [pos, whole): whole lines
    bool joins;              // heads are looked at (count_raw_steps_avx2's Joins)
    std::int64_t hits = 0;
    // The line of the last match, whose hits are not added yet: a stop later in it takes them
    // back, and a long line's hits are those its pieces hold. Its start is found when needed.
    bool line_open = false, line_long = false, line_start_known = false;
    std::size_t line_start = 0, line_feed = 0, line_match = 0;
    std::int64_t line_hits = 0;
    // The heads before heads_from need no look: the first head of a line tells whether it may
    // run on (a later one can only be nearer its end), and heads_from - 1 is that line's feed.
    std::size_t heads_from = pos;
    std::size_t next_line = pos;  // the start of the line after the last one with a match (or pos)
    std::size_t stop = 0;
    bool stopped = false;
    bool rare = false;  // the dense steps found matches rare and left the rest

    // The start of the line that holds x (the line feed before it looked for back to a line
    // start known to lie before it).
    std::size_t start_of(std::size_t x) const { return line_start_before(raw, next_line <= x ? next_line : pos, x); }
    std::size_t open_line_start() {
        if (!line_start_known) line_start = line_start_before(raw, next_line_before, line_match);
        line_start_known = true;
        return line_start;
    }
    std::size_t next_line_before = pos;  // a line start at or before the open line's start

    // Adds the open line's hits; false when the line is to be read (the count stops at its start).
    bool close_line() {
        if (!line_open) return true;
        line_open = false;
        std::int64_t h = line_hits;
        if (line_long) h = hits_of_line(c, tables, raw, open_line_start(), line_feed, line_match);
        if (h < 0) {
            stop = open_line_start();
            stopped = true;
            return false;
        }
        hits += h;
        return true;
    }
    // The count stops at the start of the line that holds x.
    void stop_at_line_of(std::size_t x) {
        if (line_open && x <= line_feed) {
            line_open = false;
            stop = open_line_start();
        } else if (close_line()) {
            stop = start_of(x);
        }
        stopped = true;
    }
    // Keyword 1 stands at x.
    void match(std::size_t x) {
        if (!line_open || x > line_feed) {
            if (!close_line()) return;
            line_open = true;
            line_start_known = false;
            line_match = x;
            next_line_before = next_line <= x ? next_line : pos;
            // With heads looked at, the head at x (keyword 1's first character) is in the line
            // whose feed was found for it.
            line_feed = joins && x < heads_from
                            ? heads_from - 1
                            : std::size_t(static_cast<const unsigned char*>(std::memchr(raw + x, '\n', whole - x)) - raw);
            next_line = line_feed + 1;
            // A line that may be longer than a chunk in CP932 (no byte gives more than two) is
            // read in pieces, each searched alone: its hits are those its pieces hold. A line
            // start known to lie before it may tell that it is short.
            line_long = 2 * (line_feed + 1 - next_line_before) > std::size_t(chunk_limit) &&
                        2 * (line_feed + 1 - open_line_start()) > std::size_t(chunk_limit);
            line_hits = 0;
        }
        line_hits += 1;
    }
    // A head of keyword 1 at x, at or after heads_from: false when its line may run on (the
    // count stops at its start).
    bool look_at_head(std::size_t x) {
        const auto* lf = static_cast<const unsigned char*>(std::memchr(raw + x, '\n', whole - x));
        if (tail_may_join(c, head, raw + x, lf)) {
            stop_at_line_of(x);
            return false;
        }
        heads_from = std::size_t(lf - raw) + 1;
        return true;
    }
    // Whether the byte at x changes the text as read: a NUL, a Ctrl-Z or a lone CR (a CR with
    // neither a CR before it nor a CR or a line feed after it); x + 1 < whole.
    bool irregular_at(std::size_t x) const {
        const unsigned char b = raw[x];
        if (b == 0 || b == 0x1A) return true;
        if (b != '\r' || (x > pos && raw[x - 1] == '\r')) return false;
        return raw[x + 1] != '\n' && raw[x + 1] != '\r';
    }
    bool key_at(std::size_t x) const { return x + c.keyword.key.size() <= whole && same_bytes(raw + x, c.keyword.key); }
    bool head_at(std::size_t x) const { return x + head.size() <= whole && same_bytes(raw + x, head); }
    // The last positions, one at a time; false when the count stopped.
    bool bytes(std::size_t from) {
        for (std::size_t x = from; x < whole; ++x) {
            if (joins && x >= heads_from && head_at(x) && !look_at_head(x)) return false;
            if (irregular_at(x)) {
                stop_at_line_of(x);
                return false;
            }
            if (key_at(x)) {
                match(x);
                if (stopped) return false;
            }
        }
        return true;
    }
};

// For each low four bits n (twice, for both halves of a byte shuffle): the one of the bytes a, b
// and c that ends in n, or n ^ 1 (which no byte ending in n equals).
__attribute__((target("avx2"))) __m256i pick_table(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    alignas(32) std::uint8_t t[32];
    for (unsigned n = 0; n < 32; ++n) {
        t[n] = std::uint8_t((n & 15) ^ 1);
        for (const std::uint8_t v : {a, b, c})
            if ((v & 15) == (n & 15)) t[n] = v;
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

// The steps of the one pass; Joins: heads of keyword 1 are looked for too, and Shared: the
// head's last byte is keyword 1's first anchor (their compare is one). A byte that may change
// the text is a NUL, a Ctrl-Z or a CR with neither a line feed nor a CR after it (a byte equal to
// its pick by its low four bits; a byte of 80h or more picks 0): CR LF passes the test, and what
// it finds is tested exactly.
template <bool Joins, bool Shared>
__attribute__((target("avx2"))) void count_raw_steps_avx2(RawCount& r, std::size_t from) {
    const unsigned char* raw = r.raw;
    const ByteSearch& s = r.c.keyword;
    const std::size_t h2 = r.head.size() - 1, h1 = h2 > 0 ? h2 - 1 : 0;
    const std::size_t reach = std::max({s.anchor2, h2, std::size_t(1)}) + 1, whole = r.whole;
    const std::size_t a1 = s.anchor1, a2 = s.anchor2;
    const __m256i k1 = _mm256_set1_epi8(char(s.key[a1])), k2 = _mm256_set1_epi8(char(s.key[a2]));
    const __m256i g1 = _mm256_set1_epi8(r.head[h1]), g2 = _mm256_set1_epi8(r.head[h2]);
    const __m256i changing = pick_table(0x00, 0x1A, 0x0D), line_end = pick_table(0x0A, 0x0D, 0x0D);
    const __m256i cr = _mm256_set1_epi8('\r');
    const auto load = [raw](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + at));
    };
    const auto may_change = [&](std::size_t at) __attribute__((target("avx2"))) {
        const __m256i t = load(at), u = load(at + 1);
        const __m256i kept = _mm256_and_si256(_mm256_cmpeq_epi8(t, cr), _mm256_cmpeq_epi8(_mm256_shuffle_epi8(line_end, u), u));
        return _mm256_andnot_si256(kept, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(changing, t), t));
    };
    // Keyword 1's pairs of anchors and the heads at the 32 places from at.
    const auto places = [&](std::size_t at, __m256i& heads) __attribute__((target("avx2"))) {
        const __m256i x = _mm256_cmpeq_epi8(load(at + a1), k1);
        if constexpr (Joins) {
            const __m256i last = Shared ? x : _mm256_cmpeq_epi8(load(at + h2), g2);
            heads = _mm256_and_si256(_mm256_cmpeq_epi8(load(at + h1), g1), last);
        }
        return _mm256_and_si256(x, _mm256_cmpeq_epi8(load(at + a2), k2));
    };
    std::size_t i = from;
    for (; i + 64 + reach <= whole; i += 64) {
        __m256i e0 = _mm256_setzero_si256(), e1 = e0;
        const __m256i p0 = places(i, e0), p1 = places(i + 32, e1);
        const __m256i q0 = may_change(i), q1 = may_change(i + 32);
        __m256i any = _mm256_or_si256(_mm256_or_si256(p0, p1), _mm256_or_si256(q0, q1));
        if constexpr (Joins) {
            // Heads count only after the line last looked at (no branch: where the step lies in
            // that line, its heads are masked out of the test).
            const __m256i open = _mm256_set1_epi8(char(r.heads_from < i + 64 ? 0xFF : 0));
            e0 = _mm256_and_si256(e0, open), e1 = _mm256_and_si256(e1, open);
            any = _mm256_or_si256(any, _mm256_or_si256(e0, e1));
        }
        if (_mm256_testz_si256(any, any)) continue;
        const std::uint64_t pairs = bits64(p0, p1), odd = bits64(q0, q1);
        std::uint64_t heads = 0;
        if constexpr (Joins) {
            heads = bits64(e0, e1);
            // Heads in a line already looked at need no look.
            if (r.heads_from > i) heads = r.heads_from - i >= 64 ? 0 : heads & ~((std::uint64_t(1) << (r.heads_from - i)) - 1);
        }
        for (std::uint64_t m = pairs | odd | heads; m != 0; m &= m - 1) {
            const std::uint64_t bit = m & -m;
            const std::size_t x = i + unsigned(__builtin_ctzll(m));
            if (Joins && (heads & bit) && x >= r.heads_from && r.head_at(x) && !r.look_at_head(x)) return;
            if ((odd & bit) && r.irregular_at(x)) {
                r.stop_at_line_of(x);
                return;
            }
            if ((pairs & bit) && r.key_at(x)) {
                r.match(x);
                if (r.stopped) return;
            }
        }
    }
    if (r.bytes(i)) r.close_line();
}

// The heads of keyword 1 (its first character) that begin at the 32 places from at; reads up to
// at + 35.
__attribute__((target("avx2"))) inline std::uint32_t heads_at(const unsigned char* raw, const std::string& head, std::size_t at) {
    __m256i h = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + at)), _mm256_set1_epi8(head[0]));
    for (std::size_t j = 1; j < head.size(); ++j)
        h = _mm256_and_si256(h, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + at + j)),
                                                  _mm256_set1_epi8(head[j])));
    return std::uint32_t(_mm256_movemask_epi8(h));
}

// Whether the line [line_start, lf) (lf: its line feed, lf + 4 < r.whole) holds a head of
// keyword 1 and may run on into the next line (tail_may_join, from its first head). The test
// looks at most at the 3 * keyword_length bytes before the line's end (blanks and a CR left
// out): where the line ends in no blank and the bytes of that reach before its line feed hold no
// byte below 20h (but a CR before the line feed) and no head, it cannot.
__attribute__((target("avx2"))) inline bool line_may_join(const RawCount& r, std::size_t line_start, std::size_t lf) {
    const unsigned char* raw = r.raw;
    const std::string& head = r.head;
    const std::size_t reach = 3 * r.c.keyword_length + 1;  // from the line feed, a CR before it taken in
    if (lf - line_start < head.size()) return false;
    if (lf >= r.pos + 32 && reach <= 32 && raw[lf - 1] != ' ' && (raw[lf - 1] != '\r' || raw[lf - 2] != ' ')) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + lf - 32));
        // Bytes below 20h: those below A0h with 80h added (as signed bytes, below -60h).
        const __m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(0x20 - 0x80)), _mm256_add_epi8(t, _mm256_set1_epi8(char(0x80))));
        std::uint32_t odd = std::uint32_t(_mm256_movemask_epi8(low)) & ~(std::uint32_t(raw[lf - 1] == '\r') << 31);
        odd = (odd | heads_at(raw, head, lf - 32)) & ~std::uint32_t(0) << (32 - reach);
        // Only the line's own bytes.
        if (lf - 32 < line_start) odd &= ~std::uint32_t(0) << std::min<std::size_t>(line_start - (lf - 32), 31);
        if (odd == 0) return false;
    }
    // The line's first head, 32 places at a time while the bytes are there.
    std::size_t at = line_start;
    for (; at < lf && at + 35 <= r.whole; at += 32) {
        std::uint32_t h = heads_at(raw, head, at);
        if (lf - at < 32) h &= (std::uint32_t(1) << (lf - at)) - 1;
        if (h != 0) return tail_may_join(r.c, head, raw + at + unsigned(__builtin_ctz(h)), raw + lf);
    }
    for (; at + head.size() <= lf; ++at)
        if (std::memcmp(raw + at, head.data(), head.size()) == 0) return tail_may_join(r.c, head, raw + at, raw + lf);
    return false;
}

// The steps for a keyword of KeyBytes (1 to 4) bytes, compared whole at each position (each byte
// at its offset, 32 positions at a time), or (KeyBytes 0) of more, found by its two anchors and
// then compared, where matches may be common. Each step takes its line feeds at once: the hits
// of the lines it ends are added, and those of the line it leaves open are kept apart (a later
// stop in that line takes them back); with no heads to look at (Joins false), with no branch on
// its matches. The bytes that change the text are told exactly from the step's masks (a NUL, a
// Ctrl-Z, or a CR with neither a CR before it nor a line feed or a CR after it): the count stops
// at the start of the first one's line. Only a line that ends in the step after more than half a
// chunk of bytes may be longer than a chunk in CP932; its hits are those its pieces hold
// (hits_of_line). With Joins, each line is looked at once, at its line feed: where it holds a
// head of keyword 1 (its first character) and may run on, the count stops at its start. Returns
// the start of the line the steps left open, r.hits holding the hits of the lines before it (the
// rest of the bytes is for count_raw_steps_avx2), unless the count stopped (r.stopped).
constexpr std::size_t probe_steps = 256;

inline unsigned last_bit(std::uint64_t bits) { return unsigned(63 - __builtin_clzll(bits)); }

// Of the line [line_start, line_feed) of a count's steps, longer than half a chunk, with
// line_total hits, the last at last: the hits its pieces hold are added to hits in place of
// those; false when the line is to be read. Out of the steps, which seldom take it.
__attribute__((noinline)) bool add_long_line_hits(const RawCount& r, std::size_t line_start, std::size_t line_feed,
                                                  std::int64_t line_total, std::size_t last, std::int64_t& hits) {
    if (2 * (line_feed + 1 - line_start) <= std::size_t(chunk_limit)) return true;
    const std::int64_t h = hits_of_line_found(r.c, r.tables, r.raw, line_start, line_feed, last, line_total);
    if (h < 0) return false;
    hits += h - line_total;
    return true;
}

template <int KeyBytes, bool Joins>
__attribute__((target("avx2,bmi2,popcnt"))) std::size_t count_raw_dense_avx2(RawCount& r) {
    const unsigned char* raw = r.raw;
    const ByteSearch& s = r.c.keyword;
    const std::string& key = s.key;
    const std::size_t whole = r.whole;
    constexpr int compared = KeyBytes > 0 ? KeyBytes : 1;
    __m256i k[compared];
    for (int j = 0; j < compared; ++j) k[j] = _mm256_set1_epi8(key[std::size_t(j)]);
    const __m256i k1 = _mm256_set1_epi8(key[s.anchor1]), k2 = _mm256_set1_epi8(key[s.anchor2]);
    const std::size_t head_size = r.head.size();
    __m256i g[4];
    for (std::size_t j = 0; j < 4; ++j) g[j] = _mm256_set1_epi8(r.head[std::min(j, head_size - 1)]);
    // The loads of a step reach reach bytes past it, the look at a line's end 3 past its feed.
    const std::size_t reach = std::max({key.size(), head_size, std::size_t(4)});
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    const __m256i nul_z = pick_table(0x00, 0x1A, 0x00);
    const auto load = [raw](std::size_t at) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + at));
    };
    std::int64_t hits = r.hits, line_hits = 0;
    std::size_t line_start = r.pos;
    std::uint64_t cr_carry = 0;  // the step before ended in a CR
    // The last step with a match and its matches (the open line's last match where it has hits).
    std::size_t match_step = 0;
    std::uint64_t match_bits = 1;
    bool stop = false;  // the line at line_start is to be read
    // Where few of the first steps hold a match, the rest is left to count_raw_steps_avx2, which
    // passes over a step with none at less cost.
    const std::size_t probe_end = r.pos + 64 * probe_steps;
    std::size_t busy_steps = 0;
    std::size_t i = r.pos;
    for (; i + 64 + reach <= whole; i += 64) {
        if (i == probe_end && busy_steps < probe_steps / 16) {
            r.rare = true;
            break;
        }
        const __m256i t0 = load(i), t1 = load(i + 32);
        const std::uint64_t lfs = bits64(_mm256_cmpeq_epi8(t0, lf), _mm256_cmpeq_epi8(t1, lf));
        const std::uint64_t crs = bits64(_mm256_cmpeq_epi8(t0, cr), _mm256_cmpeq_epi8(t1, cr));
        const std::uint64_t nzs = bits64(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(nul_z, t0), t0),
                                         _mm256_cmpeq_epi8(_mm256_shuffle_epi8(nul_z, t1), t1));
        std::uint64_t found;
        if constexpr (KeyBytes > 0) {
            __m256i m0 = _mm256_cmpeq_epi8(t0, k[0]), m1 = _mm256_cmpeq_epi8(t1, k[0]);
            for (int j = 1; j < KeyBytes; ++j) {
                m0 = _mm256_and_si256(m0, _mm256_cmpeq_epi8(load(i + std::size_t(j)), k[j]));
                m1 = _mm256_and_si256(m1, _mm256_cmpeq_epi8(load(i + 32 + std::size_t(j)), k[j]));
            }
            found = bits64(m0, m1);
        } else {
            found = bits64(_mm256_and_si256(_mm256_cmpeq_epi8(load(i + s.anchor1), k1), _mm256_cmpeq_epi8(load(i + s.anchor2), k2)),
                           _mm256_and_si256(_mm256_cmpeq_epi8(load(i + 32 + s.anchor1), k1),
                                            _mm256_cmpeq_epi8(load(i + 32 + s.anchor2), k2)));
        }
        if constexpr (KeyBytes == 0)
            for (std::uint64_t m = found; m != 0; m &= m - 1)
                if (!same_bytes(raw + i + unsigned(__builtin_ctzll(m)), key)) found &= ~(m & -m);
        // A head costs the steps that pass over steps a look too: while the steps find out
        // whether matches are common, heads count as matches.
        std::uint64_t heads = 0;
        if (Joins && i < probe_end) {
            __m256i h0 = _mm256_cmpeq_epi8(t0, g[0]), h1 = _mm256_cmpeq_epi8(t1, g[0]);
            for (std::size_t j = 1; j < head_size; ++j) {
                h0 = _mm256_and_si256(h0, _mm256_cmpeq_epi8(load(i + j), g[j]));
                h1 = _mm256_and_si256(h1, _mm256_cmpeq_epi8(load(i + 32 + j), g[j]));
            }
            heads = bits64(h0, h1);
        }
        std::uint64_t ends = lfs;
        busy_steps += (found | heads) != 0;
        const unsigned char next = raw[i + 64];
        const std::uint64_t kept = ((crs | lfs) >> 1) | std::uint64_t(next == '\n' || next == '\r') << 63;
        const std::uint64_t irregular = nzs | (crs & ~kept & ~((crs << 1) | cr_carry));
        cr_carry = crs >> 63;
        if (irregular != 0) {
            // Only the lines that end before the first such byte are counted.
            const std::uint64_t before = ends & ((std::uint64_t(1) << __builtin_ctzll(irregular)) - 1);
            const std::uint64_t counted = before != 0 ? (std::uint64_t(2) << (63 - __builtin_clzll(before))) - 1 : 0;
            ends &= counted;
            found &= counted;
        }
        if constexpr (Joins) {
            // Line by line: the lines the step ends, then the one it leaves open.
            unsigned from = 0;
            for (std::uint64_t m = ends; m != 0; m &= m - 1) {
                const unsigned at = unsigned(__builtin_ctzll(m));
                const std::uint64_t part = ((std::uint64_t(2) << at) - 1) & (~std::uint64_t(0) << from);
                const std::uint64_t own = found & part;
                if (line_may_join(r, line_start, i + at)) {
                    stop = true;
                    break;
                }
                if (i + 64 - line_start > std::size_t(chunk_limit) / 2 && (own != 0 || line_hits != 0)) {
                    const std::size_t last = own != 0 ? i + last_bit(own) : match_step + last_bit(match_bits);
                    if (!add_long_line_hits(r, line_start, i + at, line_hits + __builtin_popcountll(own), last, hits)) {
                        stop = true;
                        break;
                    }
                }
                hits += __builtin_popcountll(own);
                if (own != 0) match_step = i, match_bits = own;
                line_hits = 0;
                line_start = i + at + 1;
                from = at + 1;
            }
            if (stop) break;
            const std::uint64_t rest = from < 64 ? ~std::uint64_t(0) << from : 0;
            const std::int64_t open = __builtin_popcountll(found & rest);
            hits += open;
            line_hits += open;
            if ((found & rest) != 0) match_step = i, match_bits = found & rest;
        } else {
            if (ends != 0 && i + 64 - line_start > std::size_t(chunk_limit) / 2) {
                const unsigned first = unsigned(__builtin_ctzll(ends));
                const std::uint64_t own = found & ((std::uint64_t(1) << first) - 1);
                if (own != 0 || line_hits != 0) {
                    const std::size_t last = own != 0 ? i + last_bit(own) : match_step + last_bit(match_bits);
                    if (!add_long_line_hits(r, line_start, i + first, line_hits + __builtin_popcountll(own), last, hits)) {
                        stop = true;
                        break;
                    }
                }
            }
            // The lines the step ends, and the one it leaves open.
            const std::uint64_t has_lf = -std::uint64_t(ends != 0);
            const unsigned last = ends != 0 ? unsigned(63 - __builtin_clzll(ends)) : 0;
            const std::uint64_t after_last = ~(((std::uint64_t(2) << last) - 1) & has_lf);
            hits += __builtin_popcountll(found);
            line_hits = (line_hits & std::int64_t(~has_lf)) + __builtin_popcountll(found & after_last);
            line_start += (i + last + 1 - line_start) & has_lf;
            const std::uint64_t matched = -std::uint64_t(found != 0);
            match_step = (i & matched) | (match_step & ~matched);
            match_bits = (found & matched) | (match_bits & ~matched);
        }
        if (irregular != 0) {
            stop = true;
            break;
        }
    }
    r.hits = hits - line_hits;
    if (stop) {
        r.stop = line_start;
        r.stopped = true;
    } else {
        r.heads_from = r.next_line = r.next_line_before = line_start;
    }
    return line_start;
}
#endif

// Works out whether the file's bytes can be counted in, and prepares the search.
void prepare(const RunSetup& run, LineInput& in) {
    Utf8BlockCount& c = in.utf8_count;
    TextDecoder& d = in.decoder;
    c.state = Utf8BlockCount::State::unusable;
    // Only a count with no test that reads the window (-w, keyword 2) is counted so; utf8_keyword
    // serves passing lines over as well.
    const std::string& key = d.utf8_keyword;
    if (key.empty() || !d.count_in_bytes || !utf8_bytes_countable(run)) return;
    prepare_search(c.keyword, key, false);
    pick_utf8_anchors(c.keyword);
    c.keyword_length = std::size_t(run.keyword_length);
    c.head_set = run.keyword_head_set;
    c.control_for = c.join_for = c.rare_for = 0;
    // The one pass takes the whole keyword and its first character (the head) as the file holds
    // them; a keyword holding a control byte is left to the searches one at a time.
    c.one_pass = cpu_has_avx2() && !d.first.empty() && key.compare(0, d.first.size(), d.first) == 0 &&
                 std::none_of(key.begin(), key.end(), [](char b) { return static_cast<unsigned char>(b) < 0x20; });
    c.state = Utf8BlockCount::State::usable;
}

// Counts the hits of the whole lines of the unconverted bytes from raw_pos on, as far as the
// block count would count them in the CP932 text, and passes over them.
void count_raw_lines(FileScan& scan) {
    LineInput& in = scan.input;
    TextDecoder& d = in.decoder;
    Utf8BlockCount& c = in.utf8_count;
    const unsigned char* raw = raw_text(d);
    const std::size_t pos = d.raw_pos;
    const void* last_lf = d.raw_end > pos ? memrchr(raw + pos, '\n', d.raw_end - pos) : nullptr;
    if (!last_lf) return;
    const std::size_t whole = std::size_t(static_cast<const unsigned char*>(last_lf) - raw) + 1;
#if defined(__x86_64__)
    if (c.one_pass) {
        RawCount r{c, *d.tables, d.first, raw, pos, whole, c.joins};
        const std::size_t n = c.keyword.key.size();
        // The steps for common matches first, unless they found them rare earlier in this read.
        const bool dense = c.rare_for != d.raw_reads;
        std::size_t from = pos;
        if (!c.joins) {
            if (dense)
                from = n == 1 ? count_raw_dense_avx2<1, false>(r)
                     : n == 2 ? count_raw_dense_avx2<2, false>(r)
                     : n == 3 ? count_raw_dense_avx2<3, false>(r)
                     : n == 4 ? count_raw_dense_avx2<4, false>(r)
                              : count_raw_dense_avx2<0, false>(r);
            if (!r.stopped) count_raw_steps_avx2<false, false>(r, from);
        } else {
            // Keyword 1 is longer than its head, which has two bytes at least.
            if (dense)
                from = n == 3 ? count_raw_dense_avx2<3, true>(r)
                     : n == 4 ? count_raw_dense_avx2<4, true>(r)
                              : count_raw_dense_avx2<0, true>(r);
            if (r.stopped) {
            } else if (c.keyword.anchor1 + 1 == d.first.size()) {
                count_raw_steps_avx2<true, true>(r, from);
            } else {
                count_raw_steps_avx2<true, false>(r, from);
            }
        }
        if (r.rare) c.rare_for = d.raw_reads;
        const std::size_t stop = r.stopped ? r.stop : whole;
        scan.file_hit_count += r.hits;
        pass_over_raw(d, pos, stop);
        d.raw_pos = stop;
        return;
    }
#endif
    std::size_t stop = whole;
    // The next byte that changes the text as read, and the next line that may run on, found once
    // for each read.
    if (c.control_for != d.raw_reads || c.control_at < pos) {
        c.control_for = d.raw_reads;
        c.control_at = pos + find_irregular_byte(raw + pos, whole - pos);
    }
    if (c.control_at < stop) stop = line_start_before(raw, pos, c.control_at);
    if (c.joins) {
        if (c.join_for != d.raw_reads || c.join_at < pos) {
            c.join_for = d.raw_reads;
            c.join_at = next_utf8_join_head(*d.tables, d.first, c.keyword_length, raw, pos, whole);
        }
        if (c.join_at < stop) stop = line_start_before(raw, pos, c.join_at);
    }
    std::int64_t hits = 0;
    std::size_t line_start = pos, line_end = pos;
    bool line_known = false;
    for (std::size_t at = pos; at < stop;) {
        const std::ptrdiff_t found = find_prepared(c.keyword, raw + at, stop - at);
        if (found < 0) break;
        const std::size_t match = at + std::size_t(found);
        if (!line_known || match > line_end) {
            line_known = true;
            line_start = line_start_before(raw, line_end, match);
            line_end = std::size_t(static_cast<const unsigned char*>(std::memchr(raw + match, '\n', stop - match)) - raw);
            // A line that may be longer than a chunk in CP932 (no byte gives more than two) is
            // read in pieces, each searched alone: its hits are those its pieces hold.
            if (2 * (line_end + 1 - line_start) > std::size_t(chunk_limit)) {
                const std::int64_t line_hits = hits_of_line(c, *d.tables, raw, line_start, line_end, match);
                if (line_hits < 0) {
                    stop = line_start;
                    break;
                }
                hits += line_hits;
                at = line_end + 1;
                continue;
            }
        }
        hits += 1;
        at = match + 1;
    }
    scan.file_hit_count += hits;
    pass_over_raw(d, pos, stop);
    d.raw_pos = stop;
}

}  // namespace

bool utf8_bytes_countable(const RunSetup& run) {
    const BlockSearch& b = run.block_search;
    return b.count_in_block && !b.folded && run.settings.word_mode == 0 && run.keyword2.empty();
}

void arm_utf8_block_count(const RunSetup& run, FileScan& scan, bool joins) {
    LineInput& in = scan.input;
    if (in.decoder.encoding != FileEncoding::utf8) return;
    Utf8BlockCount& c = in.utf8_count;
    if (c.state == Utf8BlockCount::State::unknown) prepare(run, in);
    if (c.state != Utf8BlockCount::State::usable) return;
    c.joins = joins;
    c.armed = true;
}

void wait_utf8_block_count(FileScan& scan) {
    TextDecoder& d = scan.input.decoder;
    if (d.encoding == FileEncoding::utf8 && d.hold_raw && scan.input.pos >= scan.input.end) d.take_one_line = true;
}

std::size_t count_then_decode(FileScan& scan) {
    LineInput& in = scan.input;
    TextDecoder& d = in.decoder;
    const std::size_t from = d.raw_pos;
    count_raw_lines(scan);
    // Where counting went on, the line that stopped it is all the reader needs; where it could
    // not start, a piece of lines is read as usual.
    d.take_one_line = d.raw_pos != from;
    const std::size_t size = decode_pending(d, in.block.data(), in.block.size());
    d.take_one_line = false;
    if (size > 0) in.utf8_count.armed = false;
    return size;
}

}  // namespace zad
