// The dense steps of a count in the block (match/dense_count.cpp): where keyword 1 is common,
// the steps that count a plain count's hits, or those that pass -w alone, with no branch on the
// step's bits, built for AVX2 and for AVX-512VBMI and chosen for the run's key and processor.
#pragma once

#include <cstddef>

#include "match/block_count_steps.h"
#include "match/dbcs.h"
#include "state/run_setup.h"

namespace zad {

struct WordStepRule;

#if defined(__x86_64__)
// The dense steps for the run's key length (Words: 0 with no test, 1 the -w test alone; Fold:
// -i), from step i of block[from, to): returns where they stopped, or the start of a line that
// must be read (stopped is then set).
template <int Words, bool Fold>
std::size_t count_dense_steps(const RunSetup& run, const Byte* block, std::size_t from, std::size_t i, std::size_t to,
                              LineState& st, bool& stopped, const WordStepRule* words);
#endif

}  // namespace zad
