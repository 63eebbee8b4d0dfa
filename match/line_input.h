// Line input: a file read as DOS text mode reads it (carriage returns dropped, Ctrl-Z ends the
// file), in large blocks, one chunk per reading step into the LineRing. A chunk is a line, or a
// piece of at most 999 bytes of a longer line. Each chunk is prepared as it enters the ring: its
// trailing blanks and line end become the line-end marker, tabs become blanks, and -l and -m apply.
//
// When keyword 1 can be looked for in the file's own bytes, whole lines far from every place
// where a hit could be are only counted: they never reach the ring, and the result is the same.
#pragma once

#include <cstddef>

#include "match/dbcs.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Starts reading an opened file: the input is emptied, the ring must already be empty.
void start_input(FileScan& scan, int fd);

// One reading step into ring entry 10. False when the file is done: the input has ended and
// entries 5 to 10 are all empty. After the end, steps with an empty entry 10 move the last lines
// through the current entry.
bool read_next_line(const RunSetup& run, FileScan& scan);

// Reads again from block offset from, the start of line first_number, with the ring emptied: the
// given number of reading steps, each followed by advance_ring, so that the ring holds what
// reading every line up to there leaves in it. The search caches of the block are dropped; the
// next irregular byte is kept when keep_control_at says that no byte that reading changes lies
// between from and the old reading position.
void read_lines_again(const RunSetup& run, FileScan& scan, std::size_t from, std::uint64_t first_number, int lines,
                      bool keep_control_at);

// Whether the byte match of keyword 1 at block offset at, in the line that begins at line_start,
// is a hit as the line search would find it: it begins at a character boundary (an even run of
// lead bytes stands before it in its line), and under -i the second bytes of its double-byte
// characters, which upper-casing leaves alone, match exactly.
bool block_match_is_hit(const RunSetup& run, const Byte* block, std::size_t line_start, std::size_t at);

// Whether keyword 1 (with a double-byte head) may begin in the line of the block [start, lf)
// and go on in the next line, the line read as read_next_line would read it (a CR before the
// line feed and trailing blanks dropped): its head stands within the text's last keyword_length
// bytes, or a control byte does, which counts as a maybe.
bool raw_line_may_join(const RunSetup& run, const Byte* start, const Byte* lf);

// The -m conversions of one chunk, in place; returns the new size.
int normalise_line(const RunSetup& run, FileScan& scan, Byte* text, int size);

// Entry i takes entry i + 1 (i = 0 to 9), entry 10 takes the emptied buffer of entry 0.
void advance_ring(LineRing& ring);

// Empties every entry of the ring.
void clear_ring(LineRing& ring);

// The line feeds in p[0, size).
std::size_t count_line_feeds(const Byte* p, std::size_t size);

// The offset of the first byte in p[0, size) that makes the text read differ from the file's
// bytes in a way a keyword without CR, LF, blank or tab can notice: a NUL, a Ctrl-Z, or a lone CR
// (no CR before or after it, no line feed after it; one in the last byte counts, the byte after it
// being unknown). p[0] is read as the first byte after a line end. size when there is none.
std::size_t find_irregular_byte(const Byte* p, std::size_t size);

}  // namespace zad
