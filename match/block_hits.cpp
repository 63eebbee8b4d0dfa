#include "match/block_hits.h"
#include "common/cpu.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zad {

namespace {

// Whether the key's bytes stand at text, read with every a-z as A-Z when the search folds.
inline bool key_stands_at(const ByteSearch& k, const Byte* text) {
    const Byte* key = reinterpret_cast<const Byte*>(k.key.data());
    const std::size_t n = k.key.size();
    if (k.fold) {
        for (std::size_t i = 0; i < n; ++i)
            if (fold_byte(text[i]) != key[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] != key[i]) return false;
    return true;
}

// The occurrences at positions [from, to) of the step at s, one position at a time (bit k:
// position s + k); every one of them ends by the stretch's end.
std::uint64_t step_one_by_one(const BlockHits& h, std::size_t s, std::size_t from, std::size_t to) {
    std::uint64_t bits = 0;
    for (std::size_t q = from; q < to; ++q)
        if (key_stands_at(*h.key, h.block + q)) bits |= std::uint64_t(1) << (q - s);
    return bits;
}

#if defined(__x86_64__)
// A letter anchor matches both of its cases under fold; other anchors match themselves.
inline char other_case(Byte b, bool fold) { return char(fold && b >= 'A' && b <= 'Z' ? b + 0x20 : b); }

// Where one byte of the key stands among 32 positions from p (bit k: position p + k), read
// folded when fold is set.
template <bool fold>
__attribute__((target("avx2"))) inline std::uint32_t byte_mask(const Byte* p, Byte b) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i at = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(b)));
    if constexpr (fold)
        if (b >= 'A' && b <= 'Z') at = _mm256_or_si256(at, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(other_case(b, true))));
    return std::uint32_t(_mm256_movemask_epi8(at));
}

// The keys of at most this many bytes are compared whole, a byte at a time across 32 positions.
constexpr std::size_t whole_key_most = 4;

// The occurrences of the 64 positions from s (bit k: position s + k); the bytes of every one of
// them lie in the block. A short key is compared byte by byte 32 positions at a time; a longer
// one on its two anchors, then in whole at each position where both stand.
template <bool fold>
__attribute__((target("avx2"))) std::uint64_t step_avx2(const BlockHits& h, std::size_t s) {
    const ByteSearch& k = *h.key;
    const Byte* key = reinterpret_cast<const Byte*>(k.key.data());
    const std::size_t n = k.key.size();
    const Byte* text = h.block + s;
    if (n <= whole_key_most) {
        std::uint32_t low = byte_mask<fold>(text, key[0]), high = byte_mask<fold>(text + 32, key[0]);
        for (std::size_t i = 1; i < n; ++i) {
            low &= byte_mask<fold>(text + i, key[i]);
            high &= byte_mask<fold>(text + 32 + i, key[i]);
        }
        return std::uint64_t(low) | std::uint64_t(high) << 32;
    }
    std::uint64_t candidates =
        std::uint64_t(byte_mask<fold>(text + k.anchor1, key[k.anchor1]) & byte_mask<fold>(text + k.anchor2, key[k.anchor2])) |
        std::uint64_t(byte_mask<fold>(text + 32 + k.anchor1, key[k.anchor1]) &
                      byte_mask<fold>(text + 32 + k.anchor2, key[k.anchor2]))
            << 32;
    std::uint64_t bits = candidates;
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned at = unsigned(__builtin_ctzll(candidates));
        if (!key_stands_at(k, text + at)) bits &= ~(std::uint64_t(1) << at);
    }
    return bits;
}
#endif

}  // namespace

std::size_t next_hit_from_steps(BlockHits& h, std::size_t p) {
    const std::size_t n = h.key->key.size();
    if (n == 0 || p >= h.end || h.end - p < n) return no_block_offset;
#if defined(__x86_64__)
    if (h.key->wide) {
        const std::size_t last = h.end - n;  // the last position an occurrence can begin at
        for (std::size_t s = p & ~std::size_t(63);; s += 64) {
            std::uint64_t bits;
            const bool whole = s + 64 <= last + 1;  // every position of the step may hold one
            if (whole) bits = h.key->fold ? step_avx2<true>(h, s) : step_avx2<false>(h, s);
            else bits = step_one_by_one(h, s, std::max(s, p), last + 1);
            h.step = s;
            h.bits = bits;
            if (s < p) bits &= ~std::uint64_t(0) << (p - s);
            if (bits != 0) return s + unsigned(__builtin_ctzll(bits));
            if (!whole) return no_block_offset;
        }
    }
#endif
    const std::ptrdiff_t found = find_prepared(*h.key, h.block + p, h.end - p);
    return found < 0 ? no_block_offset : p + std::size_t(found);
}

void LineFeeds::load_step(std::size_t s) {
    step = s;
    bits = 0;
    const std::size_t n = std::min<std::size_t>(64, end - s);
#if defined(__SSE2__)
    if (n == 64) {
        const __m128i lf = _mm_set1_epi8('\n');
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + s + 16 * k));
            bits |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
        }
        return;
    }
#endif
    for (std::size_t k = 0; k < n; ++k) bits |= std::uint64_t(block[s + k] == '\n') << k;
}

std::size_t LineFeeds::count(std::size_t a, std::size_t b, std::size_t* last) {
    std::size_t n = 0;
    for (std::size_t s = a & ~std::size_t(63); s < b; s += 64) {
        std::uint64_t m = step_bits(s);
        if (s < a) m &= ~std::uint64_t(0) << (a - s);
        if (b - s < 64) m &= (std::uint64_t(1) << (b - s)) - 1;
        if (m != 0) {
            n += std::size_t(__builtin_popcountll(m));
            *last = s + 63 - unsigned(__builtin_clzll(m));
        }
    }
    return n;
}

}  // namespace zad
