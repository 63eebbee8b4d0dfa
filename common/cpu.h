// CPU features: what the processor can run, asked once for the whole process.
#pragma once

namespace zad {

enum class CpuFeature {
    avx2,  // the wide steps, chosen at run time (the SSE2 or plain steps stay the fallback)
    bmi2,  // bit gathers and scatters (pext, pdep)
    avx512bw,  // 64-byte compares into bit masks (with the system saving the wider registers)
    avx512vbmi,  // and byte permutes across them (a table of 128 bytes looked up 64 bytes at a time)
};

// Whether the processor has the feature, asked once per feature; always false off x86-64.
template <CpuFeature feature>
inline bool cpu_has() {
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        // (the feature's name must be a literal here)
        if constexpr (feature == CpuFeature::avx2) return __builtin_cpu_supports("avx2") != 0;
        else if constexpr (feature == CpuFeature::bmi2) return __builtin_cpu_supports("bmi2") != 0;
        else if constexpr (feature == CpuFeature::avx512bw)
            return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
        else
            return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                   __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return has;
#else
    return false;
#endif
}

inline bool cpu_has_avx2() { return cpu_has<CpuFeature::avx2>(); }
inline bool cpu_has_bmi2() { return cpu_has<CpuFeature::bmi2>(); }

}  // namespace zad
