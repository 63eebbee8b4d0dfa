#include "match/line_input.h"
#include "common/cpu.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "match/block_bytes.h"
#include "match/block_count.h"
#include "match/block_words.h"
#include "match/matcher.h"
#include "platform/fs.h"

namespace zad {

namespace {

constexpr Byte ctrl_z = 0x1A;
constexpr std::size_t unknown_offset = std::size_t(-1);

// Refills the block; false when nothing more can be read (end of file or a read error).
bool refill(FileScan& scan) {
    LineInput& in = scan.input;
    for (;;) {
        // The block as text: a UTF-8 file's bytes are turned into Shift JIS (common/text_decoder.h),
        // half a read at a time, and bytes the decoder held back come with the next block or at
        // the end, as the last text of the file.
        long n = 1;  // text left from the last read needs no read
        std::size_t size = in.utf8_count.armed ? count_then_decode(scan)
                                               : decode_pending(in.decoder, in.block.data(), in.block.size());
        if (size == 0) {
            n = platform::read_file(in.fd, read_target(in.decoder, in.block.data()), input_block_size);
            if (n == -2) {  // a signal arrived: an interrupt ends the run here
                check_scan_stop(scan);
                continue;
            }
            // End of file, or a read error, which counts as the end; the error is said when the
            // file is finished.
            if (n < 0) in.read_error = errno;
            size = n > 0 ? decode_read(in.decoder, in.block.data(), in.block.size(), std::size_t(n))
                         : decode_end(in.decoder, in.block.data(), in.block.size());
        }
        if (size > 0) {
            in.pos = 0;
            in.end = size;
            in.block_serial += 1;
            in.candidate = in.skip_for = in.control_at = in.join_at = unknown_offset;
            forget_block_places(in);
            if (n <= 0) in.at_end = true;
            return true;
        }
        if (n > 0) continue;  // all of it held back
        in.at_end = true;
        return false;
    }
}

// True when a byte below 20h (a tab, CR, Ctrl-Z, NUL or other control code) is among the bytes.
// Written without an early exit so that the compiler can test many bytes at once.
bool has_control_byte(const Byte* p, std::size_t size) {
    unsigned found = 0;
    for (std::size_t i = 0; i < size; ++i) found |= p[i] < 0x20;
    return found != 0;
}

bool ends_plain_run(Byte b) { return b == '\n' || b == '\r' || b == ctrl_z; }

// Copies p[0, size) to out up to the first line feed, CR or Ctrl-Z and returns its offset (size
// when none); other_control is set when a byte below 20h stands before it. Each byte is looked
// at about once, and copied in the same step (out[0, size) may take bytes beyond the offset).
std::size_t copy_plain_run(const Byte* p, std::size_t size, Byte* out, bool& other_control) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), z = _mm_set1_epi8(char(ctrl_z));
    const __m128i top_control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
        const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(a, cr)), _mm_cmpeq_epi8(a, z));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(a, top_control), top_control);  // a <= 1Fh
        const unsigned end_mask = unsigned(_mm_movemask_epi8(ends));
        const unsigned control_mask = unsigned(_mm_movemask_epi8(control)) & ~end_mask;
        if (end_mask != 0) {
            const unsigned first = unsigned(__builtin_ctz(end_mask));
            if (control_mask & ((1u << first) - 1)) other_control = true;
            return i + first;
        }
        if (control_mask != 0) other_control = true;
    }
#endif
    for (; i < size; ++i) {
        if (ends_plain_run(p[i])) return i;
        if (p[i] < 0x20) other_control = true;
        out[i] = p[i];
    }
    return size;
}

// The number of CR bytes from p on, at most size.
std::size_t cr_run(const Byte* p, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        const unsigned other = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), cr))) & 0xFFFFu;
        if (other != 0) return i + unsigned(__builtin_ctz(other));
    }
#endif
    while (i < size && p[i] == '\r') ++i;
    return i;
}

// Reads a run of CRs at the input position into out[n, chunk_limit): of two CRs in a row the
// first is dropped and the second stays, so the CRs are dropped and kept in turn. Returns the new
// size; the run is taken whole unless the chunk fills up first.
int take_cr_run(LineInput& in, Byte* out, int n) {
    const std::size_t room = std::size_t(chunk_limit - n);
    // No more of the run is looked at than the chunk can take, and one byte beyond.
    const std::size_t run = cr_run(in.block.data() + in.pos, std::min(in.end - in.pos, 2 * room + 1));
    const bool first_kept = in.cr_dropped;
    const std::size_t kept_in_run = first_kept ? (run + 1) / 2 : run / 2;
    std::size_t kept = kept_in_run, taken = run;
    if (kept_in_run <= room) {
        in.cr_dropped = first_kept != (run % 2 == 1);
    } else {  // the chunk fills up: stop right after the CR that fills it
        kept = room;
        taken = first_kept ? 2 * room - 1 : 2 * room;
        in.cr_dropped = false;
    }
    if (kept <= 4) {  // the usual runs (a CR CR line end read as text) are short
        for (std::size_t k = 0; k < kept; ++k) out[n + int(k)] = '\r';
    } else {
        std::memset(out + n, '\r', kept);
    }
    in.pos += taken;
    return n + int(kept);
}

// Whether a byte after a lone CR is read as it is: neither a CR, a line feed nor a Ctrl-Z.
bool is_plain_after_lone_cr(Byte b) { return b != '\r' && b != '\n' && b != ctrl_z; }

// Drops the lone CRs of the rest of the block, from a lone CR at the input position that reading
// drops (match/block_bytes.h), so that the block holds the text as it is read there: text whose
// CRs stand between other bytes is then read, searched and passed over as plain text is. Block
// offsets kept past the input position are found again.
void drop_lone_crs_ahead(LineInput& in) {
    in.end = in.pos + drop_lone_crs(in.block.data() + in.pos, in.end - in.pos);
    in.candidate = in.skip_for = in.control_at = in.join_at = unknown_offset;
    in.good_serial = 0;
    forget_block_places(in);
}

// Moves the bytes put back in front of the input to the start of out; returns how many.
int take_pushback(LineInput& in, Byte* out) {
    const int n = in.pushback_size;
    if (n > 0) std::memcpy(out, in.pushback.data(), std::size_t(n));
    in.pushback_size = 0;
    return n;
}

// What read_chunk tells about the chunk it read.
struct ChunkInfo {
    bool has_line_feed = false;
    bool exact = false;  // the chunk is the bytes block[raw_start, pos) (one block, nothing put back
                         // in front of it), but for the CRs dropped when cr_dropped is set
    bool cr_dropped = false;
    bool clean = false;  // no byte below 20h but its line feed and CRs: no NUL or tab to look for
    std::size_t raw_start = 0;
};

// Reads the next chunk into out. Returns its size, or -1 when nothing could be read.
int read_chunk(FileScan& scan, Byte* out, ChunkInfo& info) {
    LineInput& in = scan.input;
    bool& has_line_feed = info.has_line_feed;
    bool& exact = info.exact;
    has_line_feed = false;
    exact = in.pushback_size == 0 && !in.cr_dropped && in.pos < in.end;
    info.clean = in.pushback_size == 0;
    info.raw_start = in.pos;
    int n = take_pushback(in, out);
    while (n < chunk_limit) {
        if (in.pos == in.end) {
            exact = false;
            if (in.at_end || !refill(scan)) break;
        }
        const Byte* p = in.block.data() + in.pos;
        if (!in.cr_dropped) {
            std::size_t span = in.end - in.pos;
            if (span > std::size_t(chunk_limit - n)) span = std::size_t(chunk_limit - n);
            // The plain run of bytes up to a line feed, a CR or a Ctrl-Z, copied as it is; the
            // usual line ends, LF and CR LF, are taken in the same step.
            bool other_control = false;
            const std::size_t plain = copy_plain_run(p, span, out + n, other_control);
            if (other_control) info.clean = false;
            n += int(plain);
            in.pos += plain;
            if (plain == span) continue;
            if (p[plain] == '\n') {
                out[n++] = '\n';
                in.pos += 1;
                has_line_feed = true;
                break;
            }
            if (in.pos + 1 < in.end && p[plain] == '\r' && p[plain + 1] == '\n' && n < chunk_limit) {
                in.pos += 2;
                out[n++] = '\n';
                has_line_feed = true;
                break;
            }
            p += plain;
        }
        if (*p == '\r' && !in.cr_dropped && in.pos + 1 < in.end && is_plain_after_lone_cr(p[1])) {
            drop_lone_crs_ahead(in);  // the CR is dropped: the byte after it is at the input position
            continue;
        }
        if (*p == '\r') {  // a CR that is kept is neither a NUL nor a tab: the chunk stays clean
            info.cr_dropped = true;
            n = take_cr_run(in, out, n);
            continue;
        }
        info.clean = false;
        in.pos += 1;
        const Byte b = *p;
        in.cr_dropped = false;
        if (b == ctrl_z) {
            in.at_end = true;
            in.pos = in.end;
            break;
        }
        out[n++] = b;
        if (b == '\n') {
            has_line_feed = true;
            break;
        }
    }
    if (n == 0 && !has_line_feed) return -1;
    return n;
}

// The same, one byte at a time: the reading as its rules say it, with no run taken in one step.
// Used when every line is read plainly (RunOptions::read_every_line), to compare with.
int read_chunk_plain(FileScan& scan, Byte* out, ChunkInfo& info) {
    LineInput& in = scan.input;
    info = ChunkInfo{};
    info.raw_start = in.pos;
    int n = take_pushback(in, out);
    while (n < chunk_limit) {
        if (in.pos == in.end && (in.at_end || !refill(scan))) break;
        const Byte b = in.block[in.pos++];
        if (b == '\r' && !in.cr_dropped) {  // of two CRs in a row the second stays
            in.cr_dropped = true;
            continue;
        }
        in.cr_dropped = false;
        if (b == ctrl_z) {
            in.at_end = true;
            in.pos = in.end;
            break;
        }
        out[n++] = b;
        if (b == '\n') {
            info.has_line_feed = true;
            break;
        }
    }
    if (n == 0 && !info.has_line_feed) return -1;
    return n;
}

// Where keyword 1 (or its head) stands in text[0, size) as the file's bytes are read.
std::ptrdiff_t find_raw(const RunSetup& run, const Byte* text, std::size_t size) {
    return find_prepared(run.keyword_matcher->raw_keyword, text, size);
}
std::ptrdiff_t find_raw_head(const RunSetup& run, const Byte* text, std::size_t size) {
    return find_prepared(run.keyword_matcher->raw_head, text, size);
}

// Whether keyword 1 may begin in the block bytes [from, to): the block's next occurrence at or
// after from, found once and kept until the scan passes it.
bool may_match_raw(const RunSetup& run, FileScan& scan, std::size_t from, std::size_t to) {
    LineInput& in = scan.input;
    if (in.candidate == unknown_offset || in.candidate < from) {
        const std::ptrdiff_t at = find_raw(run, in.block.data() + from, in.end - from);
        in.candidate = at < 0 ? in.end : from + std::size_t(at);
    }
    return in.candidate < to;
}

// Lines read in full before the next possible hit. The line of a hit is searched five lines after
// it is read, and the lines around it are its context: reading 16 lines before it in full leaves
// the ring exactly as if every line had been read so.
constexpr int lines_read_before_candidate = 16;

#if defined(__x86_64__)
// The line feeds of p[i, size) 64 bytes a step, from i on while a whole step is left (i is then
// where the rest begins): per byte lane of two vectors a counter that each line feed takes down
// by one, summed before it can wrap.
__attribute__((target("avx2"))) std::size_t count_line_feeds_avx2(const Byte* p, std::size_t size, std::size_t& i) {
    const __m256i lf = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
    std::size_t count = 0;
    while (i + 64 <= size) {
        __m256i a = zero, b = zero;
        for (int round = 0; round < 255 && i + 64 <= size; ++round, i += 64) {
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), lf));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), lf));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        count += std::size_t(_mm_cvtsi128_si64(half)) + std::size_t(_mm_extract_epi64(half, 1));
    }
    return count;
}
#endif

}  // namespace

std::size_t count_line_feeds(const Byte* p, std::size_t size) {
    std::size_t count = 0, i = 0;
#if defined(__x86_64__)
    if (size >= 64 && cpu_has_avx2()) count = count_line_feeds_avx2(p, size, i);
#endif
#if defined(__SSE2__)
    // Per byte lane a counter that each line feed takes down by one (a match is -1), summed
    // before it can wrap.
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (i + 16 <= size) {
        __m128i lanes = zero;
        for (int round = 0; round < 255 && i + 16 <= size; ++round, i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += std::size_t(_mm_cvtsi128_si32(sums)) + std::size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < size; ++i) count += p[i] == '\n';
    return count;
}

namespace {

// The lone CRs among a step's bytes (bit k: byte k), from the bit masks of its CRs and line feeds
// and whether the byte before the step is a CR and the byte after it a CR or a line feed.
inline std::uint64_t lone_crs(std::uint64_t crs, std::uint64_t lfs, bool cr_before, bool end_after,
                              unsigned width) {
    const std::uint64_t before = crs << 1 | std::uint64_t(cr_before);
    const std::uint64_t after = (crs | lfs) >> 1 | std::uint64_t(end_after) << (width - 1);
    return crs & ~before & ~after;
}

inline bool line_end_byte(Byte b) { return b == '\n' || b == '\r'; }

#if defined(__x86_64__)
// 32 bytes a step from p[i], i >= 1, while the byte after the step can be read. A step first asks
// whether it holds any NUL, Ctrl-Z or CR at all: a byte is one of them when it equals the entry of
// a table picked by its low four bits (0 -> NUL, Ah -> Ctrl-Z, Dh -> CR; every other entry has the
// wrong low bits, and a byte with its top bit set picks 0). Only then are its CRs looked at.
// The offset where the scan stopped, or of the irregular byte (then *found).
__attribute__((target("avx2"))) std::size_t find_irregular_avx2(const Byte* p, std::size_t i, std::size_t size,
                                                                 bool& found) {
    const __m256i table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(ctrl_z), 0, 0, '\r', 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(ctrl_z), 0, 0, '\r', 0, 0);
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    // The bytes of one vector as bits, and of two as 64 bits.
    const auto bits = [](__m256i eq) __attribute__((target("avx2"))) {
        return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(eq)));
    };
    const auto bits2 = [&](__m256i eq0, __m256i eq1) __attribute__((target("avx2"))) {
        return bits(eq0) | bits(eq1) << 32;
    };
    // 64 bytes a step first: in text with CR LF line ends nearly every step holds a CR, and the
    // wider step asks once for two.
    for (; i + 65 <= size; i += 64) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const std::uint64_t any = bits2(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, a0), a0),
                                        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, a1), a1));
        if (any == 0) continue;
        const std::uint64_t crs = bits2(_mm256_cmpeq_epi8(a0, cr), _mm256_cmpeq_epi8(a1, cr));
        const std::uint64_t lfs = bits2(_mm256_cmpeq_epi8(a0, lf), _mm256_cmpeq_epi8(a1, lf));
        const std::uint64_t hits = (any & ~crs) | lone_crs(crs, lfs, p[i - 1] == '\r', line_end_byte(p[i + 64]), 64);
        if (hits != 0) {
            found = true;
            return i + unsigned(__builtin_ctzll(hits));
        }
    }
    for (; i + 33 <= size; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const std::uint32_t any = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, a), a)));
        if (any == 0) continue;
        const std::uint32_t crs = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, cr)));
        std::uint64_t hits = any & ~crs;
        if (crs != 0) {
            const std::uint32_t lfs = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)));
            hits |= lone_crs(crs, lfs, p[i - 1] == '\r', line_end_byte(p[i + 32]), 32);
        }
        if (hits != 0) {
            found = true;
            return i + unsigned(__builtin_ctzll(hits));
        }
    }
    return i;
}
#endif

}  // namespace

std::size_t find_irregular_byte(const Byte* p, std::size_t size) {
    // A CR changes the text read only when it stands alone: one before a line feed is part of the
    // line end, and in a run of two or more each dropped CR has a kept CR beside it, which no
    // keyword that reaches the block search can hold.
    const auto irregular_at = [&](std::size_t i) {
        if (p[i] == 0 || p[i] == ctrl_z) return true;
        if (p[i] != '\r' || (i > 0 && p[i - 1] == '\r')) return false;
        return i + 1 == size || (p[i + 1] != '\n' && p[i + 1] != '\r');
    };
    if (size == 0) return 0;
    if (irregular_at(0)) return 0;
    std::size_t i = 1;
#if defined(__x86_64__)
    if (size >= 33 && cpu_has_avx2()) {
        bool found = false;
        i = find_irregular_avx2(p, i, size, found);
        if (found) return i;
    }
#endif
#if defined(__SSE2__)
    // The same steps 16 bytes wide: any NUL, Ctrl-Z or CR first, the CRs only when there are some.
    const __m128i nul = _mm_setzero_si128(), z = _mm_set1_epi8(char(ctrl_z));
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 17 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i is_cr = _mm_cmpeq_epi8(a, cr);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, nul), _mm_cmpeq_epi8(a, z)), is_cr);
        if (_mm_movemask_epi8(any) == 0) continue;
        const std::uint32_t crs = std::uint32_t(_mm_movemask_epi8(is_cr));
        std::uint64_t hits = std::uint32_t(_mm_movemask_epi8(any)) & ~crs;
        if (crs != 0) {
            const std::uint32_t lfs = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf)));
            hits |= lone_crs(crs, lfs, p[i - 1] == '\r', line_end_byte(p[i + 16]), 16);
        }
        if (hits != 0) return i + unsigned(__builtin_ctzll(hits));
    }
#endif
    for (; i < size; ++i)
        if (irregular_at(i)) return i;
    return size;
}

namespace {

// The next byte that reading changes from the input position on (the block's end when none).
void find_control_at(LineInput& in) {
    in.control_from = in.pos;
    in.control_at = in.pos + find_irregular_byte(in.block.data() + in.pos, in.end - in.pos);
}

// Whether keyword 1 may begin at the end of a line's text and go on in the next line: its head
// (its first double-byte character) stands within the text's last keyword_length bytes.
bool head_near_end(const RunSetup& run, const Byte* text, std::size_t size) {
    const std::size_t window = std::min(size, std::size_t(run.keyword_length));
    return find_raw_head(run, text + size - window, window) >= 0;
}

}  // namespace

bool raw_line_may_join(const RunSetup& run, const Byte* start, const Byte* lf) {
    const Byte* end = lf;
    if (end > start && end[-1] == '\r') --end;
    while (end > start && end[-1] == ' ') --end;
    const std::size_t size = std::size_t(end - start);
    const std::size_t window = std::min(size, std::size_t(run.keyword_length));
    return has_control_byte(end - window, window) || head_near_end(run, start, size);
}

namespace {

// The start of the line that lies lines_read_before_candidate lines before the line holding x:
// just after the line feed that many line feeds back from x; from when fewer lie in [from, x).
std::size_t lines_back(const Byte* block, std::size_t from, std::size_t x) {
    std::size_t at = x;
    for (int i = 0; i < lines_read_before_candidate; ++i) {
        const void* lf = at > from ? memrchr(block + from, '\n', at - from) : nullptr;
        if (!lf) return from;
        at = std::size_t(static_cast<const Byte*>(lf) - block);
    }
    return at + 1;
}

// The next place at or after from where keyword 1 may begin at the end of a line's text and go
// on in the next line: a head that stands within the last keyword_length bytes of its line's text,
// or whose line goes on past the block; end when there is none. Only the heads are looked at.
std::size_t next_join_line(const RunSetup& run, const FileScan& scan, std::size_t from) {
    const LineInput& in = scan.input;
    const Byte* block = in.block.data();
    std::size_t at = from;
    while (at < in.end) {
        const std::ptrdiff_t found = find_raw_head(run, block + at, in.end - at);
        if (found < 0) break;
        const std::size_t head = at + std::size_t(found);
        const Byte* lf = static_cast<const Byte*>(std::memchr(block + head, '\n', in.end - head));
        // From the head on, the end of its line is what counts (a later head in it is seen too).
        if (!lf || raw_line_may_join(run, block + head, lf)) return head;
        at = std::size_t(lf - block) + 1;
    }
    return in.end;
}

// Whether the kept join_at is the next line end keyword 1 may span from p on: it was looked for
// from join_from, at or before p (reading some lines again moves the input position back).
bool join_known(const LineInput& in, std::size_t p) {
    return in.join_at != unknown_offset && in.join_from <= p && p <= in.join_at;
}

// Keeps join_at as the next line end keyword 1 may span from the line start p on (join_stop is
// found when passing over lines needs it).
void know_join_from(const RunSetup& run, FileScan& scan, std::size_t p) {
    LineInput& in = scan.input;
    if (join_known(in, p)) return;
    in.join_at = next_join_line(run, scan, p);
    in.join_from = p;
    in.join_stop = unknown_offset;
}

// With the prefilter on and nothing in the ring left to search, the whole lines of the block
// that lie well before every line that may hold a hit are only counted, never copied or searched:
// no hit is near them. A line may hold a hit when keyword 1's bytes stand in it, when a byte of
// it changes as it is read (a NUL, a Ctrl-Z, a dropped CR), or when keyword 1 begins with a
// double-byte character that stands at its end (the lines join). Every such line has
// lines_read_before_candidate lines read in full before it; the end of the block counts as one.
// A line longer than a chunk needs nothing of its own: its chunks join as its bytes stand, so a
// hit across a chunk boundary is an occurrence of keyword 1's bytes.
void skip_quiet_lines(const RunSetup& run, FileScan& scan) {
    LineInput& in = scan.input;
    if (!run.block_search.prefilter || !in.at_line_start || in.pushback_size != 0 || in.cr_dropped || in.pos >= in.end) return;
    const bool joins = run.keyword_head_set;  // with the prefilter on: a double-byte head
    for (int i = 5; i <= 9; ++i) {
        const RingEntry& e = scan.ring[i];
        if (e.size != 0 && (e.may_match || (joins && e.may_join))) return;
    }
    const Byte* block = in.block.data();
    may_match_raw(run, scan, in.pos, in.pos);  // finds the next occurrence (the block's end when none)
    if (in.skip_for != in.candidate) {
        in.skip_for = in.candidate;
        in.skip_stop = lines_back(block, in.pos, in.candidate);
    }
    // The looks that reach further come only when the lines are not stopped before them (where
    // hits are common, the next byte that reading changes is never looked for here).
    std::size_t stop = in.skip_stop;
    if (stop <= in.pos) return;
    if (joins) {
        know_join_from(run, scan, in.pos);
        // Counted back from where the look began, not from here: it then holds for every position
        // the kept join_at holds for, also after reading some lines again moves the input back.
        if (in.join_stop == unknown_offset) in.join_stop = lines_back(block, in.join_from, in.join_at);
        stop = std::min(stop, in.join_stop);
        if (stop <= in.pos) return;
    }
    if (in.control_at == unknown_offset || in.control_at < in.pos) {
        find_control_at(in);
        in.control_stop = lines_back(block, in.pos, in.control_at);
    }
    stop = std::min(stop, in.control_stop);
    if (stop <= in.pos) return;
    if (run.block_search.line_numbers_shown) scan.line_counter += count_line_feeds(block + in.pos, stop - in.pos);
    in.pos = stop;
}

// The start of the line that holds block offset x: just after the last line feed in [from, x),
// or from when there is none.
std::size_t line_start_before(const Byte* block, std::size_t from, std::size_t x) {
    const void* lf = x > from ? memrchr(block + from, '\n', x - from) : nullptr;
    return lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : from;
}

}  // namespace

bool block_match_is_hit(const RunSetup& run, const Byte* block, std::size_t line_start, std::size_t at) {
    std::size_t q = at;
    while (q > line_start && is_lead_byte(block[q - 1])) --q;
    if ((at - q) % 2 != 0) return false;
    if (!run.block_search.folded) return true;
    const std::string& key = run.keyword1;
    const std::string& second = run.keyword_matcher->second_bytes;
    for (std::size_t k = 1; k < key.size(); ++k)
        if (second[k] && block[at + k] != static_cast<Byte>(key[k])) return false;
    return true;
}

namespace {

// In a count-only run (BlockSearch::count_in_block), the hits of the whole lines of the block are
// counted where they stand, and those lines never reach the ring. A line is left to be read as
// usual when its bytes are not what the search sees: from the first line that holds a NUL, a
// Ctrl-Z or a lone CR, that may join the next line (a double-byte head at its end), or that holds
// a match and is longer than a chunk (its pieces are searched one by one; count_whole_lines,
// where the processor can take its steps, counts most of them in the block). The lines still in the
// ring are searched and counted as usual, so the newest of them must not join the next line.
// With -w or -e (BlockSearch::tests_in_block) each hit is tested from the block's bytes, and a
// hit the block cannot tell about leaves its line to the ring; the ring then reads the context
// it needs again (match/block_words.h).
void count_block_hits(const RunSetup& run, FileScan& scan) {
    LineInput& in = scan.input;
    const bool tests = run.block_search.tests_in_block;
    if (tests && !block_counting_allowed(in)) return;
    if (!in.at_line_start || in.pushback_size != 0 || in.cr_dropped) return;
    // A keyword that is its double-byte head alone can run on into the next line only when its
    // two bytes are alike (the head found in the line's last bytes, the keyword one byte later).
    const std::string& key = run.keyword1;
    const bool joins = run.keyword_head_set && (key.size() > run.keyword_head.size() || (key.size() == 2 && key[0] == key[1]));
    if (joins && scan.ring[9].size != 0 && scan.ring[9].may_join) {
        wait_utf8_block_count(scan);
        return;
    }
    if (in.pos >= in.end) {  // the next lines of a UTF-8 file may be counted in its own bytes
        arm_utf8_block_count(run, scan, joins);
        return;
    }
    const Byte* block = in.block.data();
    const void* last_lf = memrchr(block + in.pos, '\n', in.end - in.pos);
    if (!last_lf) return;
    std::size_t stop = std::size_t(static_cast<const Byte*>(last_lf) - block) + 1;
    if (joins) {
        know_join_from(run, scan, in.pos);
        if (in.join_at < stop) stop = line_start_before(block, in.pos, in.join_at);
    }
    // Occurrences, line feeds and the bytes that reading changes found in one pass.
    LinesCounted counted;
    if (!tests && count_whole_lines(run, block, in.pos, stop, counted)) {
        scan.file_hit_count += counted.hits;
        in.pos = counted.stop;
        if (in.pos == in.end) arm_utf8_block_count(run, scan, joins);
        return;
    }
    // The wide count, each hit tested: it stops at a line that reading changes, and the -e tests,
    // which also read the lines after a hit's, find such bytes in them themselves.
    if (tests) {
        BlockHitTests context{&run, &scan, stop};
        const HitTest test = block_hit_test(context);
        if (count_whole_lines(run, block, in.pos, stop, counted, &test)) {
            if (reread_as_context(scan, in.pos, counted.stop)) scan.file_hit_count += counted.hits;
            return;
        }
    }
    // The search below takes the lines before the first byte that reading changes.
    if (in.control_at == unknown_offset || in.control_at < in.pos) find_control_at(in);
    if (in.control_at < stop) stop = line_start_before(block, in.pos, in.control_at);
    std::int64_t hits = 0, line_hits = 0;
    // The line of the last match: [line_start, line_end), line_end being its line feed.
    std::size_t line_start = in.pos, line_end = in.pos;
    bool line_known = false;
    const std::size_t from = in.pos;
    for (std::size_t at = in.pos; at < stop;) {
        const std::ptrdiff_t found = find_raw(run, block + at, stop - at);
        if (found < 0) break;
        const std::size_t match = at + std::size_t(found);
        if (!line_known || match > line_end) {
            line_known = true;
            line_start = line_start_before(block, line_end, match);
            line_end = std::size_t(static_cast<const Byte*>(std::memchr(block + match, '\n', stop - match)) - block);
            if (line_end + 1 - line_start > std::size_t(chunk_limit)) {
                stop = line_start;  // a long line: read in pieces
                break;
            }
            line_hits = 0;
        }
        if (block_match_is_hit(run, block, line_start, match)) {
            const int passes = tests ? block_hit_passes(run, scan, {match, line_start, line_end, stop}) : 1;
            if (passes < 0) {  // the ring reads this line
                hits -= line_hits;
                stop = line_start;
                break;
            }
            hits += passes;
            line_hits += passes;
        }
        at = match + 1;
    }
    if (tests && !reread_as_context(scan, from, stop)) return;
    scan.file_hit_count += hits;
    if (tests) return;  // the input position is where the context is read from
    in.pos = stop;
    if (stop == in.end) arm_utf8_block_count(run, scan, joins);
}

// The bytes that may belong to the next piece of a long line: blanks (which may yet turn out to
// be trailing blanks) and lead-range bytes (a character cut by the length limit).
int put_back_tail(LineInput& in, const Byte* text, int size) {
    const int keep = int(blank_and_lead_tail(text, std::size_t(size)));
    if (keep == 0 || keep == size) return size;
    in.pushback_size = size - keep;
    std::memcpy(in.pushback.data(), text + keep, std::size_t(in.pushback_size));
    return keep;
}

int prepare_line(const RunSetup& run, FileScan& scan, Byte* text, int size) {
    const Settings& s = run.settings;
    if (s.skip_columns != 0 && size > 0) {
        if (size <= s.skip_columns) return 0;
        std::memmove(text, text + s.skip_columns, std::size_t(size - s.skip_columns));
        size -= s.skip_columns;
    }
    return normalise_line(run, scan, text, size);
}

}  // namespace

void start_input(FileScan& scan, int fd) {
    LineInput& in = scan.input;
    in.fd = fd;
    in.pos = in.end = 0;
    in.at_end = false;
    in.read_error = 0;
    in.cr_dropped = false;
    in.pushback_size = 0;
    in.candidate = in.skip_for = in.control_at = in.join_at = unknown_offset;
    forget_block_places(in);
    in.at_line_start = true;
    in.block_serial = in.good_serial = 0;
    reset_utf8_block_count(in.utf8_count);
}

namespace {

// The reading step itself: the next chunk into ring entry 10.
bool read_step(const RunSetup& run, FileScan& scan) {
    LineRing& ring = scan.ring;
    RingEntry& entry = ring[10];
    entry.size = 0;
    entry.raw_start = no_block_offset;
    const bool at_line_start = scan.input.at_line_start;
    ChunkInfo chunk;
    int n = scan.input.at_end && scan.input.pos == scan.input.end && scan.input.pushback_size == 0
                ? -1
                : run.block_search.prefilter_allowed ? read_chunk(scan, entry.text, chunk)
                                                     : read_chunk_plain(scan, entry.text, chunk);
    const bool has_line_feed = chunk.has_line_feed;
    scan.input.at_line_start = n < 0 || has_line_feed;
    if (n < 0) {
        for (int i = 5; i <= 10; ++i)
            if (ring[i].size != 0) return true;  // an empty step
        return false;
    }
    entry.line_number = scan.line_counter + 1;
    if (chunk.exact && at_line_start) {
        entry.raw_start = chunk.raw_start;
        entry.block_serial = scan.input.block_serial;
    }
    // A chunk whose CRs were dropped is still its bytes in the block as far as the keyword can
    // tell, unless a lone CR joined two pieces of text.
    const bool as_in_block =
        chunk.exact && (!chunk.cr_dropped || find_irregular_byte(scan.input.block.data() + chunk.raw_start,
                                                                 scan.input.pos - chunk.raw_start) ==
                                                 scan.input.pos - chunk.raw_start);
    // A line read again as context has had its hits counted in the block (and the block's next
    // match need not be looked for).
    const bool context = run.block_search.tests_in_block && is_context_chunk(scan.input, chunk.raw_start);
    entry.may_match =
        !context && (!run.block_search.prefilter || !as_in_block || may_match_raw(run, scan, chunk.raw_start, scan.input.pos));
    Byte* text = entry.text;
    if (has_line_feed) {
        scan.line_counter += 1;
    } else if (n == chunk_limit) {
        n = put_back_tail(scan.input, text, n);  // the line goes on in the next chunk
    }
    int content = has_line_feed ? n - 1 : n;
    // A NUL byte ends the text of its line; the rest of the chunk is dropped.
    if (content > 0 && !chunk.clean)
        if (const void* nul = std::memchr(text, 0, std::size_t(content)))
            content = int(static_cast<const Byte*>(nul) - text);
    if (has_line_feed) {
        while (content > 0 && text[content - 1] == ' ') --content;
        const std::string& marker = run.settings.line_end_marker;
        if (!marker.empty()) text[content++] = Byte(marker[0]);
    }
    // Every tab becomes a blank, in one pass that the compiler makes many bytes wide (a line of
    // tabs costs what a line of text costs).
    if (!chunk.clean)
        for (int i = 0; i < content; ++i) text[i] = text[i] == '\t' ? Byte(' ') : text[i];
    if (run.settings.line_prep != 0) content = prepare_line(run, scan, text, content);
    entry.size = content;
    // A line read again as context had its hits counted in the block, those that run on into
    // the next line too (the count stops before a line that may join the next one).
    entry.may_join = !context && run.keyword_head_set && head_near_end(run, text, std::size_t(content));
    return true;
}

}  // namespace

bool read_next_line(const RunSetup& run, FileScan& scan) {
    check_scan_stop(scan);
    if (run.block_search.count_in_block) count_block_hits(run, scan);
    else skip_quiet_lines(run, scan);
    return read_step(run, scan);
}

void read_lines_again(const RunSetup& run, FileScan& scan, std::size_t from, std::uint64_t first_number, int lines,
                      bool keep_control_at) {
    LineInput& in = scan.input;
    // The next irregular byte is still the next one from here when it was looked for from here or
    // before, or when none lies between here and the old position.
    const bool control_known =
        in.control_at != unknown_offset && ((keep_control_at && in.control_at >= in.pos) ||
                                            (in.control_from <= from && from <= in.control_at));
    if (control_known) {
        if (from < in.control_from) {  // (from a later look: where it stops is found again)
            in.control_from = from;
            in.control_stop = lines_back(in.block.data(), from, in.control_at);
        }
    } else {
        in.control_at = unknown_offset;
    }
    in.pos = from;
    in.pushback_size = 0;
    in.cr_dropped = false;
    in.at_line_start = true;
    // The next line end keyword 1 may span stays known where it was looked for from here or
    // before (printing from the block reads the lines around each run of hits again).
    in.candidate = in.skip_for = unknown_offset;
    scan.line_counter = first_number - 1;
    clear_ring(scan.ring);
    for (int i = 0; i < lines; ++i) {
        read_step(run, scan);
        advance_ring(scan.ring);
    }
}

int normalise_line(const RunSetup& run, FileScan& scan, Byte* text, int size) {
    const Settings& s = run.settings;
    if (s.controls_to_blanks == 1) {
        for (int i = 0; i < size; ++i)
            if (is_control(text[i])) text[i] = ' ';
    } else if (s.drop_controls == 1) {
        int out = 0;
        for (int i = 0; i < size; ++i)
            if (!is_control(text[i])) text[out++] = text[i];
        size = out;
    }
    if (s.squeeze_blanks == 1) {
        size = int(collapse_blank_runs(scan.prep_buffer.data(), text, size));
        std::memcpy(text, scan.prep_buffer.data(), std::size_t(size));
    }
    if (s.strip_leading_blanks == 1) {
        size = int(skip_leading_blanks(scan.prep_buffer.data(), text, size));
        std::memcpy(text, scan.prep_buffer.data(), std::size_t(size));
    }
    return size;
}

void advance_ring(LineRing& ring) {
    RingEntry& first = ring[0];  // the oldest line's buffer becomes the new entry 10, emptied
    first.size = 0;
    first.line_number = 0;
    first.may_match = true;
    first.may_join = true;
    first.raw_start = no_block_offset;
    ring.base = (ring.base + 1) % 11;
}

void clear_ring(LineRing& ring) {
    for (RingEntry& e : ring.slots) {
        e.size = 0;
        e.line_number = 0;
        e.may_match = true;
        e.may_join = true;
        e.raw_start = no_block_offset;
    }
}

}  // namespace zad
