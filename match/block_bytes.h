// Wide steps over the read block for the line reader: dropping the lone carriage returns of a
// stretch of the block in place, and finding the run of blanks and lead-range bytes at the end of
// a chunk, so that text made of such bytes costs about what other text costs; where the chunks of
// a long line begin, for counting its hits in the block.
#pragma once

#include <cstddef>

#include "match/dbcs.h"
#include "state/file_scan.h"

namespace zad {

// Drops, in place, every CR of p[0, size) that reading drops with no effect on the bytes around
// it: a CR with no CR before it, and neither a CR nor a line feed after it (p[0] is read as if
// no CR were dropped just before it; a CR in the last byte stays, the byte after it being
// unknown). Reading the result gives the same text as reading p[0, size); no CR that stays is
// lone in that sense. Returns the new size.
std::size_t drop_lone_crs(Byte* p, std::size_t size);

// Where the next chunk of a line begins when the chunk at block[s] is a full one (chunk_limit bytes
// of the block, none of them a CR or a line feed): after the run of blanks and lead-range bytes at
// its end, which the reader puts back in front of the next chunk. s itself when that run is the
// whole chunk: the reader then takes it whole, and the next chunk may begin inside a character.
std::size_t next_chunk_start(const Byte* block, std::size_t s);

// The start of the run of blanks and lead-range bytes that ends text[0, size) (size when the last
// byte is neither).
std::size_t blank_and_lead_tail(const Byte* text, std::size_t size);

}  // namespace zad
