// CPU features: what the processor can run, asked once for the whole process.
#pragma once

namespace zad {

// Whether the processor has AVX2 (always false off x86-64), so that the wide steps are chosen
// at run time and the SSE2 or plain steps stay the fallback.
inline bool cpu_has_avx2() {
#if defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

// Whether the processor has BMI2 (bit gathers and scatters, pext and pdep); false off x86-64.
inline bool cpu_has_bmi2() {
#if defined(__x86_64__)
    static const bool bmi2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") != 0;
    }();
    return bmi2;
#else
    return false;
#endif
}

}  // namespace zad
