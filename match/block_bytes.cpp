#include "match/block_bytes.h"
#include "common/cpu.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zad {

namespace {

#if defined(__x86_64__)
// For each set of dropped bytes among eight (bit k: byte k), the byte shuffle that moves the kept
// ones to the front, in their order.
struct KeepShuffles {
    std::array<std::array<std::uint8_t, 8>, 256> order{};
    KeepShuffles() {
        for (unsigned mask = 0; mask < 256; ++mask) {
            unsigned n = 0;
            for (unsigned k = 0; k < 8; ++k)
                if (!(mask & (1u << k))) order[mask][n++] = std::uint8_t(k);
            for (; n < 8; ++n) order[mask][n] = 0x80;  // a zero byte, written past the kept ones
        }
    }
};

const KeepShuffles& keep_shuffles() {
    static const KeepShuffles shuffles;
    return shuffles;
}

// Writes the bytes of eight (v's low eight) that drop does not name to p[out], and moves out on.
__attribute__((target("avx2,popcnt"))) inline void keep_eight(Byte* p, std::size_t& out, __m128i v, unsigned drop,
                                                             const KeepShuffles& table) {
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.order[drop].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + out), _mm_shuffle_epi8(v, order));
    out += 8 - unsigned(__builtin_popcount(drop));
}

// 32 bytes a step from p[i] while the byte after the step can be read; out (at most i) is where
// the kept bytes go, prev_cr whether the byte before p[i] was a CR. Each step writes only bytes
// it has already read. Returns the new i; out and prev_cr move along.
__attribute__((target("avx2,popcnt"))) std::size_t drop_lone_crs_avx2(Byte* p, std::size_t i, std::size_t size,
                                                                     std::size_t& out, bool& prev_cr) {
    const KeepShuffles& table = keep_shuffles();
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    for (; i + 33 <= size; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const std::uint32_t crs = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, cr)));
        const std::uint32_t was_cr = prev_cr;
        prev_cr = (crs >> 31) != 0;
        if (crs == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + out), a);
            out += 32;
            continue;
        }
        const std::uint32_t lfs = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)));
        const Byte next = p[i + 32];
        const std::uint32_t cr_before = crs << 1 | was_cr;
        const std::uint32_t cr_or_lf_after = ((crs | lfs) >> 1) | std::uint32_t(next == '\r' || next == '\n') << 31;
        const std::uint32_t drop = crs & ~cr_before & ~cr_or_lf_after;
        const __m128i low = _mm256_castsi256_si128(a), high = _mm256_extracti128_si256(a, 1);
        keep_eight(p, out, low, drop & 0xFFu, table);
        keep_eight(p, out, _mm_srli_si128(low, 8), (drop >> 8) & 0xFFu, table);
        keep_eight(p, out, high, (drop >> 16) & 0xFFu, table);
        keep_eight(p, out, _mm_srli_si128(high, 8), drop >> 24, table);
    }
    return i;
}
#endif

bool is_lead_or_blank(Byte b) { return is_blank(b) || is_lead_byte(b); }

}  // namespace

std::size_t drop_lone_crs(Byte* p, std::size_t size) {
    std::size_t i = 0, out = 0;
    bool prev_cr = false;
#if defined(__x86_64__)
    if (cpu_has_avx2()) i = drop_lone_crs_avx2(p, 0, size, out, prev_cr);
#endif
    for (; i < size; ++i) {
        const Byte b = p[i];
        const bool drop = b == '\r' && !prev_cr && i + 1 < size && p[i + 1] != '\r' && p[i + 1] != '\n';
        prev_cr = b == '\r';
        if (!drop) p[out++] = b;
    }
    return out;
}

std::size_t next_chunk_start(const Byte* block, std::size_t s) {
    const std::size_t keep = blank_and_lead_tail(block + s, std::size_t(chunk_limit));
    return s + keep;
}

std::size_t blank_and_lead_tail(const Byte* text, std::size_t size) {
    std::size_t i = size;
#if defined(__SSE2__)
    // 16 bytes a step from the end: a byte is in the run when it is a blank (09h-0Dh, 20h) or a
    // lead byte (81h-9Fh, E0h-FCh); the ranges are told apart by unsigned minimum and maximum.
    const auto in_range = [](__m128i a, Byte lo, Byte hi) {
        const __m128i v = _mm_max_epu8(_mm_min_epu8(a, _mm_set1_epi8(char(hi))), _mm_set1_epi8(char(lo)));
        return _mm_cmpeq_epi8(v, a);
    };
    while (i >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i - 16));
        const __m128i in_run = _mm_or_si128(_mm_or_si128(in_range(a, 0x09, 0x0D), _mm_cmpeq_epi8(a, _mm_set1_epi8(' '))),
                                            _mm_or_si128(in_range(a, 0x81, 0x9F), in_range(a, 0xE0, 0xFC)));
        const unsigned other = ~unsigned(_mm_movemask_epi8(in_run)) & 0xFFFFu;
        if (other != 0) return i - 16 + (31 - unsigned(__builtin_clz(other))) + 1;
        i -= 16;
    }
#endif
    while (i > 0 && is_lead_or_blank(text[i - 1])) --i;
    return i;
}

}  // namespace zad
