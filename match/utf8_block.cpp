#include "match/utf8_block.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/cp932_unicode.h"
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

// Whether the line p[0, n) (with its line feed) gives more CP932 bytes than a chunk holds. No
// byte gives more than two (an ill-formed one the geta mark).
bool longer_than_chunk(const Cp932Tables& tables, const unsigned char* p, std::size_t n) {
    const std::size_t limit = std::size_t(chunk_limit);
    if (2 * n <= limit) return false;
    if (first_invalid_utf8(p, n) < n) return cp932_size_of_utf8(tables, p, n) > limit;
    return n > limit && cp932_size_of_valid_utf8(tables, p, n, limit) > limit;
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
            const std::size_t size = line_end + 1 - line_start;
            // A line longer than a chunk in CP932 is read in pieces, each searched alone.
            if (longer_than_chunk(*d.tables, raw + line_start, size)) {
                stop = line_start;
                break;
            }
        }
        hits += 1;
        at = match + 1;
    }
    scan.file_hit_count += hits;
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
