#include "common/unmet_text.h"

#include <algorithm>

#include "platform/fs.h"

namespace zad {

void start_unmet_text(UnmetText& unmet, int fd) {
    unmet.fd = fd;
    unmet.pending = false;
    unmet.from = 0;
    unmet.raw = nullptr;
    unmet.raw_size = 0;
    unmet.raw_offset = unmet.text_start = 0;
}

void pass_over(UnmetText& unmet, std::uint64_t offset, std::size_t size) {
    if (size == 0 || unmet.pending) return;
    unmet.pending = true;
    unmet.from = offset;
}

std::size_t meet_utf8_text(const Cp932Tables& tables, UserArea& area, const unsigned char* p, std::size_t n) {
    const std::uint16_t* pairs = tables.pair_in_order.data();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            i += first_high_byte(p + i, n - i);
            continue;
        }
        // A three-byte sequence with an exact double-byte code (the pair table has none for an
        // overlong form or a surrogate) gives no code of the area.
        if (i + 3 <= n && (p[i] & 0xF0) == 0xE0 && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 &&
            pairs[char32_t(p[i] & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F)] != 0) {
            i += 3;
            continue;
        }
        const Utf8Step step = utf8_step(p + i, n - i);
        if (step.status == Utf8Step::cut) break;
        if (step.status == Utf8Step::ok) file_code_for(tables, area, step.c);  // invalid: the geta mark, no code
        i += std::size_t(step.length);
    }
    return i;
}

void meet_unmet_text(const Cp932Tables& tables, UserArea& area, const unsigned char* at) {
    UnmetText& u = *area.unmet;
    u.pending = false;  // from here on the area's codes are given as they come (no new walk)
    const std::uint64_t end = u.raw_offset + std::uint64_t(at - u.raw);
    const std::uint64_t raw_end = u.raw_offset + u.raw_size;
    // Pieces of the text, from the bytes at hand or read again.
    constexpr std::size_t piece = std::size_t(1) << 17;
    for (std::uint64_t pos = std::max(u.from, u.text_start); pos < end;) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(piece, end - pos));
        const unsigned char* p;
        if (pos >= u.raw_offset && pos < raw_end) {
            p = u.raw + (pos - u.raw_offset);
        } else {
            if (u.bytes.size() < piece) u.bytes.resize(piece);
            const long got = platform::read_file_at(u.fd, u.bytes.data(), n, pos);
            if (got <= 0) break;  // the file is gone or shorter: nothing more can be met
            n = std::size_t(got);
            p = u.bytes.data();
        }
        // A sequence cut off by the piece's end is met with the next piece.
        const std::size_t consumed = meet_utf8_text(tables, area, p, n);
        if (consumed == 0) break;
        pos += consumed;
    }
}

}  // namespace zad
