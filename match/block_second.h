// The -e keyword-2 test of a hit counted in the block (match/block_words.h): keyword 2 looked for
// on the right of keyword 1 in the window the hit would have, told from the block's bytes where
// they stand in it as read, or from the part of the window composed from the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/second_step.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

struct BlockHit;  // match/block_words.h

// Whether the run's -e test can be decided in the block (part of block_tests_possible): keyword 2
// looked for on the right, and, with the sentence modes or -a, keyword 1 at least two bytes long.
bool block_second_possible(const RunSetup& run);

// Whether keyword 2 can be looked for in the block's own bytes (BlockSearch::second_in_raw_bytes):
// it holds no byte that reading changes or makes (blank, tab, CR, line feed, NUL, Ctrl-Z, the
// marker), so that each of its occurrences in a window is its bytes in one line of the block.
bool block_second_in_raw_bytes(const RunSetup& run);

// The -e test of a hit whose line feed is known: 1 passes, 0 fails, -1 the block cannot tell.
int block_second_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit);

// Whether the processor takes the steps of block_second_step (else it leaves every hit open).
bool block_second_steps_possible();

// The step test's rule for the run (usable when the processor takes the steps and keyword 2 can
// be looked for in the block's own bytes).
SecondStepRule second_step_rule(const RunSetup& run);

// The -e test of the hits of the step of 64 at block offset i (bit k: a hit at i + k), told from
// byte masks where the windows' right sides lie in plain text of the block (second_step_passes,
// match/second_step.h): the lines they take hold no CR but one before the line feed, the lines
// end before steps.limit and within the masks, and an occurrence of keyword 2 found has only
// bytes below 80h from its line's start in the window. Sets passed to the hits that pass; returns
// the hits it leaves to block_second_passes, one by one.
std::uint64_t block_second_step(SecondSteps& steps, const Byte* block, std::size_t i, std::uint64_t hits,
                                std::uint64_t& passed);

}  // namespace zad
