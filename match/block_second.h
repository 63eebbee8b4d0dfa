// The -e keyword-2 test of a hit counted in the block (match/block_words.h): keyword 2 looked for
// on the right of keyword 1 in the window the hit would have, told from the block's bytes where
// they stand in it as read, or from the part of the window composed from the block.
#pragma once

#include <cstddef>

#include "match/block_words.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Whether the run's -e test can be decided in the block (part of block_tests_possible): keyword 2
// looked for on the right, and, with the sentence modes or -a, keyword 1 at least two bytes long.
bool block_second_possible(const RunSetup& run);

// Whether keyword 2 can be looked for in the block's own bytes (BlockSearch::second_in_raw_bytes):
// it holds no byte that reading changes or makes (blank, tab, CR, line feed, NUL, Ctrl-Z, the
// marker), so that each of its occurrences in a window is its bytes in one line of the block.
bool block_second_in_raw_bytes(const RunSetup& run);

// The -e test of a hit whose line feed is known: 1 passes, 0 fails, -1 the block cannot tell.
int block_second_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit);

}  // namespace zad
