// Concordance lines composed straight from the read block. Where the lines around a run of hits
// are whole, at most a chunk long and hold no byte that reading changes but tabs, each hit's
// window is taken from the block's lines as the ring would hold them (trailing blanks and the
// line end turned into the line-end marker, tabs into blanks; laid out once, match/span_lines.h)
// and written into the output in place; those lines never go through the ring. Everything else
// is left to the ring.
#pragma once

#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Called between two reading steps of the scan of a file (after advance_ring): when the current
// line (ring entry 5) and the lines after it lie in plain text of the block, prints the hits of
// as many lines as can be done from the block, and leaves the ring and the input as reading every
// line up to the first line not done would leave them. False when nothing was done.
bool print_from_block(const RunSetup& run, FileScan& scan, const FileEntry& entry);

// The offset of the first byte in p[0, size) that makes a line read differ from its bytes in the
// file other than by its line end and its tabs: a NUL, a Ctrl-Z, or a CR that is not the CR of a
// CR LF (one that another CR stands before, or no line feed after; one in the last byte counts).
// p[0] is read as the first byte after a line feed. size when there is none.
std::size_t find_print_irregular(const Byte* p, std::size_t size);

}  // namespace zad
