// Concordance line layout: the widths and the keyword column (worked out once per run), the test
// that the fixed fields leave room for the text, the composition of one hit's window from the
// lines of the LineRing, and the double-byte-safe cut and the four line formats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/dbcs.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Tag width, line format, line-number width, keyword lengths, context width and keyword column,
// from the settings, the file table and the prepared keywords. line_format must already hold 20
// in the count-only modes.
void compute_layout(RunSetup& run);

// The keyword column for a context width, a keyword length and an offset:
// offset + floor((context_width - keyword_length - 1) / 2) + 1.
int keyword_column_for(int context_width, int keyword_length, int offset);

// Upper-cases the entry's shown name, restarts the line count, and refuses the file (true, after
// writing "NAME: Too much info to display!" on the error stream) when the keyword, the tag and the
// line number leave fewer than four columns of the output width.
bool check_layout_fits(const RunSetup& run, FileScan& scan, FileEntry& entry);

// Fills hit_text with the window of the hit d bytes into the current line: index 0 is the lead-in
// byte (never shown), the keyword stands at index keyword_column, the text of ring entries 0 to 10
// runs together around it, blanks stand in where the earlier lines run out, and the window goes on
// until it holds context_width bytes or entry 10 is used.
void compose_concordance_line(const RunSetup& run, FileScan& scan, int d);

// How many bytes of a shown text fit in a context width: at most context_width - 1, one less
// when that cut would split a double-byte character.
int shown_length(Text shown, int context_width);

// The most bytes the fields before a concordance line's text take (tag, line number, separators).
std::size_t concordance_fields_room(const RunSetup& run, const FileEntry& entry);

// Writes those fields at out in the run's line format; returns their end.
char* put_concordance_fields(const RunSetup& run, char* out, std::uint64_t line_number, const FileEntry& entry);

// Cuts hit_text and writes the concordance line in the run's line format.
void print_concordance_line(const RunSetup& run, FileScan& scan, std::uint64_t line_number, const FileEntry& entry);

}  // namespace zad
