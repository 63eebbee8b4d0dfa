#include "match/utf8_block.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/cp932_unicode.h"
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

// The hits of the line [line_start, lf) (lf: its line feed) whose first occurrence of keyword 1
// is at match, as the line reader and the search find them; -1 when the line is to be read.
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
    const std::size_t size = lf + 1 - line_start;
    // Ill-formed UTF-8 (after the deciding block): each ill-formed piece gives the geta mark.
    if (first_invalid_utf8(p + line_start, size) < size)
        return cp932_size_of_utf8(tables, p + line_start, size) > std::size_t(chunk_limit) ? -1 : hits;
    if (size <= std::size_t(chunk_limit)) return hits;  // no character gives more bytes than it has
    return long_line_hits(c, tables, p, line_start, lf, last, hits);
}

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
    c.control_for = c.join_for = 0;
    c.state = Utf8BlockCount::State::usable;
}

// Counts the hits of the whole lines of the unconverted bytes from raw_pos on, as far as the
// block count would count them in the CP932 text, and passes over them.
void count_raw_lines(FileScan& scan) {
    LineInput& in = scan.input;
    TextDecoder& d = in.decoder;
    Utf8BlockCount& c = in.utf8_count;
    const unsigned char* raw = d.raw.data();
    const std::size_t pos = d.raw_pos;
    const void* last_lf = d.raw_end > pos ? memrchr(raw + pos, '\n', d.raw_end - pos) : nullptr;
    if (!last_lf) return;
    const std::size_t whole = std::size_t(static_cast<const unsigned char*>(last_lf) - raw) + 1;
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
