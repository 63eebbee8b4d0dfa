// The dense -e steps of a count over plain text: where keyword 1 is common and -e is decided from
// the masks of whole steps, the stretches of steps whose windows take plain text, counted with
// no call and no branch on the bytes. The count's own -e steps (match/block_count.cpp) hand them
// each stretch and take every step they stop at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/matcher.h"
#include "match/second_step.h"

namespace zad {

// The count as the steps go: the hits, those of the line the steps are in, its start, where its
// last match ends (the line has one when that lies past its start), and the masks of the next
// step (w0) and of the one after it (w1).
struct SecondDenseCount {
    std::int64_t hits = 0, line_hits = 0;
    std::size_t line_start = 0, match_end = 0;
    SecondWord w0, w1;
};

// The steps of 64 from i on, up to the step at last, while each step is plain text that the masks
// decide at once: no odd byte in the step or the two after it (so that no byte changes as it is
// read, and every position is a character boundary when the step before ends in no lead byte),
// its hits decided by second_words_passed, and no line ending in the step that may be longer
// than a chunk. Returns where the steps stopped: the step they do not take, or past last.
// The step at last reads up to last + 64 + key.size() and up to last + 128 + 64 + max(k, 1).
// wide: keyword 1 and keyword 2 looked for 64 bytes a compare (second_step_wide), else 32.
// count.w0 and w1 must be the masks of the steps at i and i + 64; they are those of the step it
// stops at and the next on return.
std::size_t second_plain_steps(const ByteSearch& key, const SecondStepRule& rule, bool wide, const Byte* block, std::size_t i,
                               std::size_t last, SecondDenseCount& count);

}  // namespace zad
