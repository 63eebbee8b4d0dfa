// The -w word test and the -e keyword-2 test of a hit (the latter in match/block_second.*), decided
// from the bytes of the read block around it while hits are counted in the block
// (count_block_hits, match/line_input.cpp), with no line read into the ring. The tests read little of a hit's window: the characters next to keyword
// 1, or the window to its right. Where those bytes lie in plain lines of the block (no byte that
// reading changes, no line longer than a chunk) they are the window's bytes, but at line ends,
// where the window holds the line-end marker in place of trailing blanks, a CR and the line feed.
// Where the block cannot tell, the hit's line is left to the ring.
//
// The ring then needs true context around the lines it searches: the lines it still holds that
// may have hits need the lines after them, and the line it reads next needs the lines before it.
// So after hits were counted in the block, the input goes back and the ring reads some of those
// lines again as context only (never searched, so never counted twice).
#pragma once

#include <cstddef>

#include "match/block_count.h"
#include "match/block_second.h"
#include "match/word_step.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Whether the run's -w and -e tests can be decided in the block (BlockSearch::tests_in_block):
// counting only, the prefilter on, a line-end marker, a keyword column that puts keyword 1 well
// inside the shown width, keyword 1 with no double-byte start, and keyword 2 looked for on the
// right. Needs the layout, the keyword head and the prefilter decided.
bool block_tests_possible(const RunSetup& run);

// The word classes of keyword 1's first and last characters where its bytes alone fix them (not
// a lead byte that pairs with the byte after the keyword); -1 otherwise.
void block_keyword_classes(const RunSetup& run, int& first, int& last);

// A hit of keyword 1 in the block, at a character boundary of its line.
struct BlockHit {
    std::size_t at;          // its first byte
    std::size_t line_start;  // the first byte of its line
    std::size_t line_feed;   // the line feed that ends its line (0: not known; -e needs it)
    std::size_t limit;       // nothing at or after it is read (the -e tests find the bytes that
                             // reading changes in the lines they read themselves)
};

// Where the text of the line [start, feed) of the block ends as the ring holds it, before its
// marker: a CR right before the line feed is dropped, and then the blanks before it. After a run
// of CRs one CR at least stays: the end is then the line feed, the run's bytes counted as they
// stand.
std::size_t line_text_end(const Byte* block, std::size_t start, std::size_t feed);

// 1: the hit passes the run's -w and -e tests; 0: it fails them; -1: the block cannot tell.
int block_hit_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit);

// What test_block_hit needs: the run, the scan, the end of the lines the tests may read, and the
// line feed found for the line of the hits before.
struct BlockHitTests {
    const RunSetup* run;
    FileScan* scan;
    std::size_t limit;
    std::size_t line_start = std::size_t(-1), line_feed = 0;
    SecondSteps second{};            // the -e test of a whole step (set by block_hit_test)
};

// block_hit_passes as the wide count in the block calls it (a HitTest of match/block_count.h,
// its context a BlockHitTests): line_feed 0 when not yet known; -1 also for a hit in a line
// longer than a chunk.
int test_block_hit(void* context, std::size_t at, std::size_t line_start, std::size_t line_feed);

// Whether test_block_step is the run's whole test and decides the steps of plain text
// (HitTest::plain_steps): -e with no -w, keyword 2 looked for in the block's bytes.
bool block_steps_in_plain_text(const RunSetup& run);

// The tests of a step's hits decided at once where they can be (a HitTest step of
// match/block_count.h, its context a BlockHitTests); the hits it returns go to test_block_hit.
std::uint64_t test_block_step(void* context, const Byte* block, std::size_t from, std::size_t i, std::uint64_t hits,
                              std::uint64_t& passed);

// The HitTest of the wide count in the block for these tests: -w told for whole steps inline
// (match/word_step.h) where the rule can, -e by test_block_step, the others by test_block_hit.
HitTest block_hit_test(BlockHitTests& tests);

// Whether hits may be counted in the block now: false while the ring reads counted lines again
// as context, or lines left to it. Makes the input jump over the counted lines between two
// stretches of context.
bool block_counting_allowed(LineInput& in);

// After the hits of the whole lines [from, stop) were counted in the block, the input goes back
// to from, and the ring reads as context only the lines it needs: the five after from when a line
// it holds may still have a hit, and the five before stop, so that the line at stop, read and
// searched by the ring, has its five lines before it. False when too few lines were counted for
// that to pay: the count is to be dropped, and the ring reads and searches the lines up to stop.
bool reread_as_context(FileScan& scan, std::size_t from, std::size_t stop);

// Whether the chunk read from block offset raw_start is context only (its hits are counted).
inline bool is_context_chunk(const LineInput& in, std::size_t raw_start) { return raw_start < in.context_until; }

// Forgets the context to read and the places found (a new block, a new file).
inline void forget_block_places(LineInput& in) {
    in.context_until = in.ring_until = 0;
    in.jump_from = in.jump_to = in.double_cr_at = std::size_t(-1);
}

}  // namespace zad
