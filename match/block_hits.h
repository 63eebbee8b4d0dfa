// Keyword 1's occurrences in a stretch of the read block, handed out in order by one pass over
// it: 64 positions a step (AVX2), the occurrences of the step last looked at kept as bits, so
// that the next one after a hit comes from the same step instead of a new search from the hit on.
// The line feeds of the block are kept the same way, for the line ends near the hits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "match/dbcs.h"
#include "match/matcher.h"
#include "state/file_scan.h"

namespace zad {

// The occurrences of a prepared keyword's bytes in block[0, end): those that end at or before end.
struct BlockHits {
    const Byte* block = nullptr;
    const ByteSearch* key = nullptr;
    std::size_t end = 0;
    std::size_t step = no_block_offset;  // the 64-position step whose occurrences are in bits
    std::uint64_t bits = 0;

    // Where the occurrences end from now on (the stretch grew): what was kept is dropped.
    void set_end(std::size_t e) {
        end = e;
        step = no_block_offset;
    }

    // The first occurrence at or after p; no_block_offset when there is none.
    std::size_t next(std::size_t p);
};

// The steps after the kept one: the first occurrence at or after p, the step that holds it kept.
std::size_t next_hit_from_steps(BlockHits& h, std::size_t p);

inline std::size_t BlockHits::next(std::size_t p) {
    if (step != no_block_offset && p >= step && p - step < 64) {
        const std::uint64_t m = bits & (~std::uint64_t(0) << (p - step));
        if (m != 0) return step + unsigned(__builtin_ctzll(m));
        return next_hit_from_steps(*this, step + 64);
    }
    return next_hit_from_steps(*this, p);
}

// The line feeds of the block from some offset on, 64 bytes a step: the bits of the step last
// looked at are kept, so that the line ends near the hits, which come in block order, are found
// from the step before. Bytes from `end` on count as none.
struct LineFeeds {
    const Byte* block = nullptr;
    std::size_t end = 0;
    std::size_t step = no_block_offset;  // the 64-byte step whose line feeds are in bits
    std::uint64_t bits = 0;

    // The line feeds of the 64-byte step at s (a multiple of 64).
    std::uint64_t step_bits(std::size_t s) {
        if (s != step) load_step(s);
        return bits;
    }

    void load_step(std::size_t s);

    // The first line feed at or after p, or end when there is none before it.
    std::size_t next(std::size_t p) {
        for (std::size_t s = p & ~std::size_t(63); s < end; s += 64) {
            std::uint64_t m = step_bits(s);
            if (s < p) m &= ~std::uint64_t(0) << (p - s);
            if (m != 0) return std::min(end, s + unsigned(__builtin_ctzll(m)));
        }
        return end;
    }

    // The line feeds in [a, b), b <= end: how many, and the last of them in *last (left as it
    // is when there is none).
    std::size_t count(std::size_t a, std::size_t b, std::size_t* last);
};

}  // namespace zad
