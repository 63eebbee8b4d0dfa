#include "common/text_decoder.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "common/sjis.h"
#include "platform/encoding.h"

namespace zad {

namespace {

constexpr unsigned char bom[3] = {0xEF, 0xBB, 0xBF};

void hold(TextDecoder& d, const unsigned char* p, std::size_t n) {
    std::memcpy(d.held.data(), p, n);
    d.held_size = int(n);
}

// The file is UTF-8 from here on; bytes [from, to) of block are its first unconverted bytes.
void become_utf8(TextDecoder& d, const unsigned char* from, const unsigned char* to) {
    d.encoding = FileEncoding::utf8;
    d.tables = &platform::cp932_tables();
    if (d.seed != nullptr) d.area = *d.seed;
    d.first = d.keyword ? first_character_in_file(*d.tables, d.area, *d.keyword, d.folded) : std::string();
    d.utf8_keyword.clear();
    if (d.count_in_bytes && d.keyword && d.seed && keyword_in_utf8(*d.tables, *d.seed, *d.keyword, d.utf8_keyword) &&
        !d.utf8_keyword.empty()) {
        d.hold_raw = true;
        d.take_one_line = true;
        d.take_limit = utf8_count_take;
    }
    if (d.raw.size() < input_block_room) d.raw.assign(input_block_room, 0);
    d.raw_pos = 0;
    d.raw_end = std::size_t(to - from);
    d.raw_reads += 1;
    std::memcpy(d.raw.data(), from, d.raw_end);
}

// The line feeds in p[0, n).
std::size_t count_line_feeds_in(const unsigned char* p, std::size_t n) {
    std::size_t count = 0;
    for (const unsigned char* at = p; (at = static_cast<const unsigned char*>(std::memchr(at, '\n', std::size_t(p + n - at))));
         ++at)
        ++count;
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

// Where first stands in p[from, n), or n: its first and last bytes looked for sixteen places at
// a time, the rest compared where both match.
std::size_t find_first_character(const std::string& first, const unsigned char* p, std::size_t from, std::size_t n) {
    const std::size_t last = first.size() - 1;
    if (n - from < first.size()) return n;
    std::size_t i = from;
#if defined(__x86_64__)
    const __m128i b0 = _mm_set1_epi8(first[0]), b1 = _mm_set1_epi8(first[last]);
    for (; i + last + 16 <= n; i += 16) {
        const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), b0);
        const __m128i z = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + last)), b1);
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(a, z))); mask != 0; mask &= mask - 1) {
            const std::size_t x = i + unsigned(__builtin_ctz(mask));
            if (std::memcmp(p + x, first.data(), first.size()) == 0) return x;
        }
    }
#endif
    for (; i + last < n; ++i)
        if (p[i] == static_cast<unsigned char>(first[0]) && std::memcmp(p + i, first.data(), first.size()) == 0) return i;
    return n;
}

// The next place at or after from in p[from, n) where the first character or a Ctrl-Z (which
// ends the file, and so must be read) stands; n when none does.
std::size_t next_hot_place(const std::string& first, const unsigned char* p, std::size_t from, std::size_t n) {
    const std::size_t found = find_first_character(first, p, from, n);
    const void* z = std::memchr(p + from, 0x1A, found - from);
    return z ? std::size_t(static_cast<const unsigned char*>(z) - p) : found;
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
    // A character met often (eight times in the first 32 KiB) leaves little to pass over: the
    // piece is converted whole, which costs less than looking for it.
    int seen = 0;
    for (std::size_t hot = next_hot_place(d.first, q, 0, std::min(n, probe)); hot < std::min(n, probe) && seen < 8;
         hot = next_hot_place(d.first, q, hot + 1, std::min(n, probe)))
        ++seen;
    if (seen >= 8) return utf8_to_cp932(*d.tables, d.area, q, n, at_end, out, consumed);
    const std::size_t tail = after_line_feeds_back(q, 0, n, k + 1);
    // [done, keep_to) is to be converted: at first the line that goes on from the piece before
    // and k lines after it.
    std::size_t keep_to = after_line_feeds(q, 0, n, k + 1);
    std::size_t passed_over = 0;
    std::size_t next = 0;  // where the next hot place is looked for
    for (std::size_t hot; (hot = next_hot_place(d.first, q, next, n)) < n;) {
        const std::size_t from = after_line_feeds_back(q, 0, hot, k + 1);
        if (from > keep_to) {
            convert(keep_to, false);
            const std::size_t lines = count_line_feeds_in(q + keep_to, from - keep_to);
            std::memset(o, '\n', lines);
            o += lines;
            passed_over += from - keep_to;
            done = from;
        }
        keep_to = std::max(keep_to, after_line_feeds(q, hot, n, k + 1));
        if (hot >= probe && passed_over * 4 < hot) {  // little passed over so far: convert the rest
            keep_to = n;
            break;
        }
        // Only a place in the last lines before keep_to can take it further.
        next = std::max(hot + 1, after_line_feeds_back(q, hot, keep_to, k + 2));
    }
    if (tail > keep_to) {
        convert(keep_to, false);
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
    const unsigned char* q = d.raw.data() + d.raw_pos;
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
        hold(d, d.raw.data() + d.raw_pos, left - consumed);
        d.raw_pos = d.raw_end;
    }
    return at + size;
}

}  // namespace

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
                    bool count_in_bytes) {
    decoder.keyword = keyword;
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
    unsigned char* buffer = decoder.encoding == FileEncoding::utf8 ? decoder.raw.data() : block;
    std::memcpy(buffer, decoder.held.data(), std::size_t(decoder.held_size));
    return buffer + decoder.held_size;
}

std::size_t decode_read(TextDecoder& d, unsigned char* block, std::size_t room, std::size_t n) {
    const std::size_t total = std::size_t(d.held_size) + n;
    d.held_size = 0;
    if (d.encoding == FileEncoding::shift_jis) return total;
    if (d.encoding == FileEncoding::utf8) {
        d.raw_pos = 0;
        d.raw_end = total;
        d.raw_reads += 1;
        return d.hold_raw ? 0 : convert_raw(d, block, 0, room, false);
    }
    if (d.at_file_start) {
        if (total < 3 && std::memcmp(block, bom, total) == 0) {
            hold(d, block, total);  // too short to tell yet
            return 0;
        }
        d.at_file_start = false;
        if (std::memcmp(block, bom, 3) == 0) {
            become_utf8(d, block + 3, block + total);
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
    become_utf8(d, block + high, block + total);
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
    std::memcpy(d.raw.data(), d.held.data(), n);
    d.raw_pos = 0;
    d.raw_end = n;
    d.raw_reads += 1;
    return convert_raw(d, block, 0, room, true);
}

}  // namespace zad
