// Wide steps over the read block for the line reader: dropping the lone carriage returns of a
// stretch of the block in place, and finding the run of blanks and lead-range bytes at the end of
// a chunk, so that text made of such bytes costs about what other text costs.
#pragma once

#include <cstddef>

#include "match/dbcs.h"

namespace zad {

// Drops, in place, every CR of p[0, size) that reading drops with no effect on the bytes around
// it: a CR with no CR before it, and neither a CR nor a line feed after it (p[0] is read as if
// no CR were dropped just before it; a CR in the last byte stays, the byte after it being
// unknown). Reading the result gives the same text as reading p[0, size); no CR that stays is
// lone in that sense. Returns the new size.
std::size_t drop_lone_crs(Byte* p, std::size_t size);

// The start of the run of blanks and lead-range bytes that ends text[0, size) (size when the last
// byte is neither).
std::size_t blank_and_lead_tail(const Byte* text, std::size_t size);

}  // namespace zad
