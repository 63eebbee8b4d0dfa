#include "match/block_window.h"
#include "common/cpu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/text_decoder.h"
#include "match/block_hits.h"
#include "match/dbcs.h"
#include "match/line_input.h"
#include "match/line_walk.h"
#include "match/matcher.h"
#include "match/span_lines.h"
#include "output/layout.h"
#include "output/reports.h"
#include "platform/display.h"

namespace zad {

namespace {

constexpr Byte ctrl_z = 0x1A;

bool print_irregular_at(const Byte* p, std::size_t i, std::size_t size) {
    const Byte b = p[i];
    if (b == 0 || b == ctrl_z) return true;
    if (b != '\r') return false;
    return i + 1 >= size || p[i + 1] != '\n' || (i > 0 && p[i - 1] == '\r');
}

#if defined(__x86_64__)
// 32 bytes a step from p[i] (i = 0) while the byte after the step can be read, with no branch
// on what a step holds: a CR is irregular when no line feed follows it or a CR stands before it
// (the last byte of the step before, for the step's first). The offset of the irregular byte,
// or size when the steps found none (i is then where the rest begins).
__attribute__((target("avx2"))) std::size_t find_print_irregular_avx2(const Byte* p, std::size_t size, std::size_t& i) {
    const __m256i zero = _mm256_setzero_si256(), z = _mm256_set1_epi8(char(ctrl_z));
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    std::uint32_t cr_carry = 0;  // the step before ended in a CR
    for (; i + 33 <= size; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(a, z));
        const __m256i crs = _mm256_cmpeq_epi8(a, cr);
        const __m256i lone = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), crs);
        const std::uint32_t cr_bits = std::uint32_t(_mm256_movemask_epi8(crs));
        const std::uint32_t bad = std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(ends, lone))) |
                                  (cr_bits & (cr_bits << 1 | cr_carry));
        if (bad != 0) return i + unsigned(__builtin_ctz(bad));
        cr_carry = cr_bits >> 31;
    }
    return size;
}
#endif

// The start of the first line in [from, to) longer than a chunk (line feed included); to when
// there is none. from and to are line starts. Each step looks back from a chunk's length ahead
// for the last line feed there: every line that begins before it ends by it.
std::size_t first_long_line(const Byte* block, std::size_t from, std::size_t to) {
    std::size_t p = from;
    while (p < to) {
        const std::size_t window = std::min<std::size_t>(chunk_limit, to - p);
        const void* lf = memrchr(block + p, '\n', window);
        if (!lf) return p;
        p = std::size_t(static_cast<const Byte*>(lf) - block) + 1;
    }
    return to;
}

// The start of the first line in [from, to) (line starts of the plain span) where a keyword with
// a double-byte head may run on into the next line, which only reading the lines finds; to when
// there is none. Only the lines that hold its head can (the span holds no byte that reading
// changes but tabs), so one search for the head goes from line to line; a head's line is told
// from the head on (raw_line_may_join looks at the line's last bytes).
std::size_t first_joining_line(const RunSetup& run, const Byte* block, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to;) {
        const std::ptrdiff_t found = find_prepared(run.keyword_matcher->raw_head, block + at, to - at);
        if (found < 0) return to;
        const std::size_t head = at + std::size_t(found);
        const Byte* const lf = static_cast<const Byte*>(std::memchr(block + head, '\n', to - head));
        if (!lf || raw_line_may_join(run, block + head, lf)) {
            const void* before = head > from ? memrchr(block + from, '\n', head - from) : nullptr;
            return before ? std::size_t(static_cast<const Byte*>(before) - block) + 1 : from;
        }
        at = std::size_t(lf - block) + 1;
    }
    return to;
}

// The line start after the line that holds block offset p and the n - 1 lines after it; end when
// the block holds fewer.
std::size_t after_lines(const Byte* block, std::size_t p, int n, std::size_t end) {
    for (int k = 0; k < n && p < end; ++k) {
        const void* lf = std::memchr(block + p, '\n', end - p);
        p = lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : end;
    }
    return p;
}

// How far the plain span is to be looked at for the hits from the line start `from` up to want:
// with a keyword that may run on into the next line, when a line it may run on from begins
// before want, no further than that line and the five after it (the context of the hits before
// it, which end there). *bounded is set then.
std::size_t span_want(const RunSetup& run, const FileScan& scan, std::size_t from, std::size_t want, bool* bounded) {
    *bounded = false;
    if (!run.keyword_head_set) return want;
    const Byte* block = scan.input.block.data();
    const std::size_t j = first_joining_line(run, block, from, std::min(want, scan.input.end));
    if (j >= want) return want;
    *bounded = true;
    return after_lines(block, j, 6, scan.input.end);
}

// Where the hits of the plain span [from, good_to) stop: the first line keyword 1 may run on from,
// or good_to.
std::size_t hits_stop(const RunSetup& run, const Byte* block, std::size_t from, std::size_t good_to) {
    return run.keyword_head_set ? first_joining_line(run, block, from, good_to) : good_to;
}

// The usual fields: the line number right-aligned in seven columns (wider when it has more
// digits) and " | "; returns their size, as put_concordance_fields writes them.
inline std::size_t put_number_field(char* out, std::uint64_t number) {
    char digits[20];
    char* at = digits + sizeof digits;
    do {
        *--at = char('0' + number % 10);
        number /= 10;
    } while (number != 0);
    const std::size_t n = std::size_t(digits + sizeof digits - at), width = std::max<std::size_t>(n, 7);
    std::memset(out, ' ', width - n);
    std::memcpy(out + width - n, at, n);
    std::memcpy(out + width, " | ", 3);
    return width + 3;
}

// Adds k (below 10) to the line number in fields of the given size made by put_number_field;
// false when the sum needs a column more (the fields are then to be made again).
inline bool add_to_number_field(char* out, std::size_t size, unsigned k) {
    for (std::size_t i = size - 3; k != 0;) {
        if (i == 0) return false;
        --i;
        if (out[i] == ' ') {
            out[i] = char('0' + k);
            return true;
        }
        const unsigned digit = unsigned(out[i] - '0') + k;
        out[i] = char('0' + digit % 10);
        k = digit / 10;
    }
    return true;
}

// The fields before a line's text for line number `number` in fields, which hold those of line
// field_number in `size` bytes (0: none yet); returns their size. In the usual layout (the
// number alone) the number is counted on in place when it grew by a few.
std::size_t put_line_fields(const RunSetup& run, const FileEntry& entry, char* fields, std::size_t size,
                            std::uint64_t field_number, std::uint64_t number) {
    if (run.line_format != 0) return std::size_t(put_concordance_fields(run, fields, number, entry) - fields);
    if (size != 0 && number > field_number && number - field_number < 10 &&
        add_to_number_field(fields, size, unsigned(number - field_number)))
        return size;
    return put_number_field(fields, number);
}

// Concordance lines written into the output in place, many to one piece of room: room asks for
// more when what is left is short, commit hands on what was written. Nothing else may be
// written to the output while a piece is held.
struct OutputBatch {
    FileOutput& out;
    char* start = nullptr;
    std::size_t used = 0, size = 0;

    // Room for most bytes at start + used; null when the output has none that large.
    char* room(std::size_t most) {
        if (start && size - used >= most) return start + used;
        commit();
        size = 64 * most;
        start = out_console_room(out, size);
        if (!start) {
            size = most;
            start = out_console_room(out, size);
        }
        return start;
    }

    void commit() {
        if (start) out_console_commit(out, start, used);
        start = nullptr;
        used = size = 0;
    }
};

// The shown bytes of a window: `length` bytes from `from`, laid (in the laid-out lines, which
// may be read 16 bytes at a time past them) or composed, the first shown as a blank when set.
struct ShownText {
    const Byte* from;
    int length;
    bool laid, blank_first;
};

// Writes one concordance line: the fields, the shown text, CR LF; at room, from batch.room, when
// there is room (where a window composed in place already stands after the fields), else as a
// string. A UTF-8 file's text goes out in UTF-8.
void write_line(FileScan& scan, OutputBatch& batch, char* room, std::string_view fields, const ShownText& t,
                const UserArea* area) {
    const std::size_t fields_size = fields.size();
    const std::string_view shown(reinterpret_cast<const char*>(t.from), std::size_t(t.length));
    if (!room) {
        std::string line_text(fields);
        if (area) cp932_to_utf8(*scan.input.decoder.tables, area, shown, line_text);
        else line_text.append(shown);
        if (t.blank_first) line_text[fields_size] = ' ';
        line_text += "\r\n";
        out_console(scan.output, line_text);
        return;
    }
    if (t.laid && fields_size <= 48) copy_with_overrun(reinterpret_cast<Byte*>(room), reinterpret_cast<const Byte*>(fields.data()), fields_size);
    else std::memcpy(room, fields.data(), fields_size);
    char* const text = room + fields_size;
    char* out = text + t.length;
    if (area) {
        out = cp932_to_utf8_at(*scan.input.decoder.tables, area, shown, text);
    } else if (t.laid) {
        copy_with_overrun(reinterpret_cast<Byte*>(text), t.from, std::size_t(t.length));
        if (t.blank_first) text[0] = ' ';
    } else if (t.from != reinterpret_cast<const Byte*>(text)) {
        std::memcpy(text, t.from, std::size_t(t.length));
    }
    *out++ = '\r';
    *out++ = '\n';
    batch.used += std::size_t(out - room);
}

// The window of the hit d bytes into `line` composed line by line, cut as the ring cuts it: in
// place over the byte before text (the last of the fields: the window's lead-in byte is not
// shown) when in_place, else in win (258 bytes).
ShownText composed_window(const RunSetup& run, LineWalk& w, const SpanLine& line, int d, char* text, bool in_place,
                          Byte* win, bool tabs) {
    if (w.current().start != line.start || !w.known[5]) w.move_to(line.start, line.lf);
    const int cw = run.context_width;
    Byte* const window = text && in_place ? reinterpret_cast<Byte*>(text) - 1 : win;
    const int size = compose_window(run, w, d, window, cw + 1, tabs);
    // The cut: at most context_width - 1 bytes, one less where it would split a character.
    const int shown_size = size > 0 ? size - 1 : 0;
    int length = shown_size;
    if (shown_size > cw - 1)
        length = is_lead_byte(window[cw - 1]) && starts_double_byte_at(Text{window + 1, shown_size}, cw - 2) ? cw - 2 : cw - 1;
    return {window + 1, length, false, false};
}

// The lines of the plain span [floor, good_to) to be laid out as ring entries, one after
// another, from floor on (in hit_text, which the ring uses only while it composes a hit of its
// own).
void start_span_lines(SpanLines& sl, const RunSetup& run, FileScan& scan, std::size_t floor, std::size_t good_to) {
    const Byte* block = scan.input.block.data();
    sl.block = block;
    sl.floor = floor;
    sl.feeds.block = block;
    sl.feeds.end = good_to;
    const std::string& marker = run.settings.line_end_marker;
    sl.marker_size = marker.empty() ? 0 : 1;
    sl.marker = marker.empty() ? Byte(0) : Byte(marker[0]);
    sl.tabs = scan.input.good_tabs;
    sl.bytes = scan.hit_text.data();
    sl.room = scan.hit_text.size();
    sl.restart(floor);
}

// Where the lines before block offset x begin: the start of the line five lines before it, or 0
// when the file begins there; no_block_offset when the block does not hold them.
std::size_t five_lines_before(const LineInput& in, std::size_t x) {
    const Byte* block = in.block.data();
    const bool file_start = in.block_serial == 1;
    std::size_t s = x;
    for (int k = 0; k < 5; ++k) {
        if (s == 0) {
            if (file_start) break;
            return no_block_offset;
        }
        const void* lf = s >= 2 ? memrchr(block, '\n', s - 1) : nullptr;
        if (lf) s = std::size_t(static_cast<const Byte*>(lf) - block) + 1;
        else if (file_start) s = 0;
        else return no_block_offset;
    }
    return s;
}

// How much of the plain span must lie past the last hit found, and how far it is looked at in one
// go beyond that at most: the first look reaches the margin past the first hit and each further
// one as far again as the span already is (up to a piece), so a rare keyword's hit costs its own
// lines and the margin, not a piece (lines with no hit near them are passed over by the ring's
// reading, which has looked at them already), and a common one's span grows in a few looks.
constexpr std::size_t span_piece = std::size_t(32) << 10;
constexpr std::size_t span_margin = std::size_t(2) << 10;

// The end of the plain span that begins at s, looked at (in LineInput's record) at least as far
// as want or its real end, and up to `piece` bytes past want. A record that holds s is extended;
// any other is dropped.
std::size_t plain_span_end(LineInput& in, std::size_t s, std::size_t want, std::size_t piece) {
    const bool held = in.good_serial == in.block_serial && in.good_from <= s && s <= in.good_to;
    if (held && (in.good_final || in.good_to >= want)) return in.good_to;
    const Byte* block = in.block.data();
    const std::size_t from = held ? in.good_to : s;
    if (!held) {
        in.good_serial = in.block_serial;
        in.good_from = s;
        in.good_tabs = false;
    }
    // The piece ends at a line start: after the last line feed before its limit (the block's
    // last line feed at most).
    const std::size_t limit = std::min(in.end, std::max(want, from) + piece);
    const void* last = limit > from ? memrchr(block + from, '\n', limit - from) : nullptr;
    const std::size_t piece_end = last ? std::size_t(static_cast<const Byte*>(last) - block) + 1 : from;
    std::size_t to = piece_end;
    if (from < piece_end) {
        // Lines longer than a chunk first: the bytes after the first of them need no look.
        const std::size_t short_to = first_long_line(block, from, piece_end);
        const std::size_t irregular = from + find_print_irregular(block + from, short_to - from);
        to = line_start_at(block, from, irregular);
        in.good_tabs = in.good_tabs || std::memchr(block + from, '\t', to - from) != nullptr;
    }
    in.good_to = to;
    // The end is real where a byte or a long line stopped it, or at the block's last line feed.
    in.good_final = to < piece_end || limit == in.end || from == piece_end;
    return to;
}

// The plain span of a run of hits and where the hits stop, grown while they go on.
struct PrintSpan {
    std::size_t floor = 0;    // its first line
    std::size_t good_to = 0;  // its end, as far as it was looked at
    std::size_t stop_to = 0;  // the hits are printed up to here: good_to, or a line keyword 1 may run on from
};

// Looks at the span further for what needs it up to `want` (a margin past the hits, or the lines
// after a hit's), the laid-out lines, the walk and the hits told the new end; the hits stop at the
// first line keyword 1 may run on from in the new part, when none did before. False when it
// cannot grow: its end is real, or it reaches that far already.
bool grow_span(const RunSetup& run, FileScan& scan, PrintSpan& span, std::size_t want, SpanLines& sl, LineWalk& w,
               BlockHits& hits) {
    LineInput& in = scan.input;
    if (in.good_final || span.good_to >= want) return false;
    const std::size_t old_to = span.good_to;
    bool bounded = false;
    const std::size_t more = span_want(run, scan, old_to, want, &bounded);
    const std::size_t piece = bounded || span.stop_to != old_to ? 0 : std::clamp(old_to - span.floor, span_margin, span_piece);
    span.good_to = plain_span_end(in, span.floor, more, piece);
    if (span.stop_to == old_to) span.stop_to = hits_stop(run, in.block.data(), old_to, span.good_to);
    sl.tabs = in.good_tabs;
    w.good_to = span.good_to;
    w.feeds.end = span.good_to;
    w.feeds.step = no_block_offset;  // its last step's bits ended at the old end
    sl.feeds.end = span.good_to;
    sl.feeds.step = no_block_offset;
    hits.set_end(span.stop_to);
    return true;
}

// The ring filled again as reading every line would leave it at done_to, the first line not
// done (line `number`): the five lines before it and the five from it on. good_to: the end of
// the plain span.
void refill_ring(const RunSetup& run, FileScan& scan, std::size_t done_to, std::uint64_t number, std::size_t good_to) {
    const LineInput& in = scan.input;
    const Byte* block = in.block.data();
    std::size_t from = done_to;
    int back = 0;
    while (back < 5 && from > 0) {
        const void* lf = from >= 2 ? memrchr(block, '\n', from - 1) : nullptr;
        from = lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : 0;
        ++back;
    }
    // No byte that reading changes lies between there and the old reading position when that
    // lies in the plain span.
    const bool keep_control_at = from >= in.pos || in.pos <= good_to;
    read_lines_again(run, scan, from, number - std::uint64_t(back), back + 5, keep_control_at);
}

}  // namespace

std::size_t find_print_irregular(const Byte* p, std::size_t size) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (cpu_has_avx2()) {
        const std::size_t at = find_print_irregular_avx2(p, size, i);
        if (at < size) return at;
    }
#endif
    for (; i < size; ++i)
        if (print_irregular_at(p, i, size)) return i;
    return size;
}

bool print_from_block(const RunSetup& run, FileScan& scan, const FileEntry& entry) {
    if (!run.block_search.print_in_block) return false;
    LineInput& in = scan.input;
    const RingEntry& current = scan.ring[5];
    if (!current.may_match || current.raw_start == no_block_offset || current.block_serial != in.block_serial ||
        current.raw_start >= in.end)
        return false;
    // The text goes out as it is, or a UTF-8 file's in UTF-8 when not on a terminal: no conversion
    // for a terminal, no keyword marks.
    const UserArea* area = utf8_area(in.decoder);
    if ((area != nullptr && scan.display.on_terminal) || scan.display.converting ||
        platform::display_marks_keywords(scan.display))
        return false;
    const Byte* block = in.block.data();
    const std::size_t x = current.raw_start;
    const std::size_t floor = five_lines_before(in, x);
    if (floor == no_block_offset) return false;
    // The hits are printed and the lines passed over up to stop_to: the span's end, or the first
    // line from x on that keyword 1 may run on from (the lines after it are still context).
    PrintSpan span;
    span.floor = floor;
    bool bounded = false;
    const std::size_t want = span_want(run, scan, x, x + span_margin, &bounded);
    span.good_to = plain_span_end(in, floor, want, 0);
    span.stop_to = hits_stop(run, block, x, span.good_to);
    if (x >= span.stop_to) return false;

    SpanLines sl;
    start_span_lines(sl, run, scan, floor, span.good_to);
    std::size_t cur = 0;
    if (!sl.lay_out(cur) || sl.advance(cur, x) < 0) return false;
    // Hits whose window the laid-out lines cannot give are composed line by line.
    LineWalk w;
    w.block = block;
    w.floor = floor;
    w.good_to = span.good_to;
    w.absent_before = floor == 0 && in.block_serial == 1;
    w.marker_size = sl.marker_size;
    w.marker = sl.marker;
    w.feeds.block = block;
    w.feeds.end = span.good_to;

    const int cw = run.context_width;
    const int kc = run.keyword_column;
    const int cap = cw + 1;  // the window's bytes that the cut can show: index 0 to context_width
    BlockHits hits;
    hits.block = block;
    hits.key = &run.keyword_matcher->raw_keyword;
    hits.end = span.stop_to;
    // Under -i a hit's second bytes of double-byte characters must match as they are.
    const std::string& second_bytes = run.keyword_matcher->second_bytes;
    const bool folded_second_bytes =
        run.block_search.folded && second_bytes.find('\1') != std::string::npos;
    const bool numbers = run.block_search.line_numbers_shown;
    std::uint64_t number = current.line_number;
    // The fields before the text, formatted once for the hits of a line (in scan.line_buffer
    // when they are long: a long tag).
    const std::size_t fields_room = concordance_fields_room(run, entry);
    char short_fields[64];
    if (fields_room > sizeof short_fields) scan.line_buffer.resize(fields_room);
    char* const fields = fields_room > sizeof short_fields ? scan.line_buffer.data() : short_fields;
    std::size_t fields_size = 0;
    bool fields_known = false;
    std::uint64_t field_number = 0;  // the number in fields
    Byte win[256 + 2];
    bool line_ready = false;  // every hit of the current line can be printed from the block
    std::size_t done_to = x;  // lines before it are done
    int printed = 0;
    OutputBatch batch{scan.output};
    for (std::size_t pos = x;;) {
        const std::size_t match = hits.next(pos);
        // The span is looked at further while the hits go on near its end (the match stays the
        // first from pos: the span grows after it).
        if (match != no_block_offset && span.stop_to == span.good_to && span.good_to < match + span_margin)
            grow_span(run, scan, span, match + span_margin, sl, w, hits);
        if (match == no_block_offset) {
            std::size_t last = 0;
            if (numbers) number += sl.feeds.count(sl.lines[cur].start, span.stop_to, &last);
            done_to = span.stop_to;
            break;
        }
        pos = match + 1;
        if (match > sl.lines[cur].lf) {
            const std::size_t line_end = sl.lines[cur].lf;
            const long moved = sl.advance(cur, match);
            if (moved < 0) {  // the lines could not be laid out: the ring goes on after the last line done
                done_to = line_end + 1;
                number += 1;
                break;
            }
            number += std::uint64_t(moved);
            line_ready = fields_known = false;
        }
        const std::size_t line_start = sl.lines[cur].start;
        if ((match != line_start && is_lead_byte(block[match - 1])) || folded_second_bytes)
            if (!block_match_is_hit(run, block, line_start, match)) continue;
        const int d = int(match - line_start);
        // The first hit of a line reaches furthest back and the last furthest on: once the lines
        // after it and those before its first hit are known to lie in the plain span, every
        // window of the line does.
        if (!line_ready) {
            // (A long line's hits may need more of the span than the margin gave.)
            if (!sl.ready(cur, cap - kc, kc - d, w.absent_before) &&
                !(grow_span(run, scan, span, sl.lines[cur].lf + span_margin, sl, w, hits) &&
                  sl.ready(cur, cap - kc, kc - d, w.absent_before))) {
                done_to = line_start;
                break;
            }
            line_ready = true;
        }
        if (scan.separator_pending) {
            batch.commit();
            before_concordance_line(run, scan, entry);
        }
        if (!fields_known) {
            fields_size = put_line_fields(run, entry, fields, fields_size, field_number, number);
            field_number = number;
            fields_known = true;
        }
        const std::size_t most = fields_size + (area ? 3 * std::size_t(cap) + 4 : std::size_t(cap)) + 2 + 16;
        char* const room = batch.room(most);
        int length = cw - 1;
        bool blank_first = false;
        const Byte* laid = sl.window(cur, d, kc, cw, length, blank_first);
        if (blank_first && area) laid = nullptr;  // (a UTF-8 file's is converted from the bytes shown)
        const ShownText shown = laid ? ShownText{laid, length, true, blank_first}
                                     : composed_window(run, w, sl.lines[cur], d, room ? room + fields_size : nullptr,
                                                       fields_size != 0 && area == nullptr, win, sl.tabs);
        write_line(scan, batch, room, {fields, fields_size}, shown, area);
        scan.file_hit_count += 1;
        if (++printed % 64 == 0) {
            batch.commit();
            check_scan_stop(scan);
        }
    }
    batch.commit();
    if (done_to <= x) return false;
    refill_ring(run, scan, done_to, number, span.good_to);
    return true;
}

}  // namespace zad
