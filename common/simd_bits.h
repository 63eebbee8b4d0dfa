// Bit masks from 256-bit vector compares (AVX2), shared by the vector steps of the scan.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>

namespace zad {

// The 64 bits of two 32-byte compares: bit k of the low word for byte k of low, of the high
// word for byte k of high.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t bits64(__m256i low, __m256i high) {
    return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(low))) |
           std::uint64_t(std::uint32_t(_mm256_movemask_epi8(high))) << 32;
}

}  // namespace zad
#endif
