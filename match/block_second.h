// The -e keyword-2 test of a hit counted in the block (match/block_words.h): keyword 2 looked for
// on the right of keyword 1 in the window the hit would have, told from the block's bytes where
// they stand in it as read, or from the part of the window composed from the block.
#pragma once

#include <cstddef>
#include <cstdint>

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

// What the -e test of a step's hits reads of the block, for three steps of 64 from base on (bit k
// of word w: block offset base + 64 w + k), kept from one step to the next, and what it needs of
// the run, worked out at its first step.
struct SecondStepMasks {
    static constexpr std::size_t words = 3;
    std::size_t base = std::size_t(-1);  // none yet
    std::uint64_t keys[words];   // where keyword 2's bytes begin (a-z read as A-Z under -i)
    std::uint64_t feeds[words];  // line feeds
    std::uint64_t crs[words];    // CRs
    std::uint64_t high[words];   // bytes of 80h or more
    std::uint64_t blanks[words];
    bool ready = false, usable = false;  // usable: the processor takes the steps
    bool fold = false, simple = false, found_passes = false;
    const Byte* key = nullptr;  // keyword 2, k bytes
    std::size_t k = 0, shown = 0, from = 0;
    Byte first = 0, first_other = 0, last = 0, last_other = 0;
};

// The -e test of the hits of the step of 64 at block offset i (bit k: a hit at i + k), told from
// byte masks where the windows' right sides lie in plain text of the block: the lines they take
// hold no CR but one before the line feed, the lines end before limit and within the masks, and
// an occurrence of keyword 2 found has only bytes below 80h from its line's start in the window.
// Needs BlockSearch::second_in_raw_bytes. Sets passed to the hits that pass; returns the hits it
// leaves to block_second_passes, one by one.
std::uint64_t block_second_step(const RunSetup& run, const LineInput& in, SecondStepMasks& masks, std::size_t limit,
                                std::size_t i, std::uint64_t hits, std::uint64_t& passed);

}  // namespace zad
