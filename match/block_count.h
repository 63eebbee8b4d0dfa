// Counting keyword 1's hits in the whole lines of the read block itself, for a count-only run, 64
// bytes a step: the occurrences, the line feeds, the character boundaries and the bytes that
// reading changes found in one pass; a line longer than a chunk counted as its chunks hold it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/dbcs.h"
#include "state/run_setup.h"

namespace zad {

struct WordStepRule;
struct SecondSteps;

// What count_whole_lines found: the hits, and where counting stopped (a line start).
struct LinesCounted {
    std::int64_t hits = 0;
    std::size_t stop = 0;
};

// A test that each hit must pass to be counted (the -w and -e tests told from the block,
// match/block_words.h): 1 counts it, 0 does not, -1 stops the count at the start of its line (the
// line is to be read). line_feed: the line feed that ends the hit's line, or 0 when the count has
// not come to it yet. With a test, a line longer than a chunk that holds a match is read, but
// for the -w test alone (words set and deciding), whose hits there the line's bytes tell.
// step, when given, is asked first about the hits of each step of 64 that has hits (bit k: a hit
// at block offset i + k; from: where the count began): it sets passed to the hits that pass and
// returns those it cannot decide, which go to test one by one. words (optional): the -w test of
// a whole step at once (match/word_step.h), inline in the count, in place of step; with it, -w
// alone counts on the plain steps.
struct HitTest {
    int (*test)(void* context, std::size_t at, std::size_t line_start, std::size_t line_feed);
    void* context;
    std::uint64_t (*step)(void* context, const Byte* block, std::size_t from, std::size_t i, std::uint64_t hits,
                          std::uint64_t& passed) = nullptr;
    const WordStepRule* words = nullptr;
    // second (with plain_steps): the -e test of a whole step at once (match/second_step.h), inline
    // in the count's plain steps in place of step.
    SecondSteps* second = nullptr;
    // Whether step is the whole test and decides most steps of plain text: the count then takes
    // the plain steps, and a step where step leaves a hit open is taken by the steps that test
    // each hit, one step at a time.
    bool plain_steps = false;
};

// The hits of the whole lines of block[from, to) (from a line start to just after a line feed),
// each line as read_next_line reads it: a short line is one chunk, a long line is counted as its
// chunks hold it. Counting stops at the start of the first line that holds a byte that reading
// changes (a NUL, a Ctrl-Z or a lone CR, as find_irregular_byte has them) or that is long and
// must be read, or at the start of the line of a hit that `test` (when given) cannot tell about.
// False when the processor cannot take the wide steps (the caller counts in its own way).
bool count_whole_lines(const RunSetup& run, const Byte* block, std::size_t from, std::size_t to, LinesCounted& counted,
                       const HitTest* test = nullptr);

}  // namespace zad
