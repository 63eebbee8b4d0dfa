// Keyword preparation and keyword search: the escapes of a keyword, the keyword head used for the
// search across a line end, and the search of the current line for every occurrence of keyword 1
// at character boundaries, inside the line and running on into the next line.
#pragma once

#include <string>
#include <string_view>

#include "match/dbcs.h"
#include "match/matcher.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Rewrites escapes in place: "\\" is one backslash, "\s" a blank; a backslash before any other
// character (or at the end) is dropped. Double-byte characters are copied whole.
void unescape_keyword(std::string& keyword);

// Makes the keyword head: the part of keyword 1 before its first blank, or else its first
// double-byte character; in the second case the line-end marker is switched off for the run.
void make_keyword_head(RunSetup& run);

// Prepares the matcher of keyword 1 and decides whether the block prefilter may skip lines.
// Runs once, after the keyword head (which may switch the marker off) is made.
void prepare_keyword_search(RunSetup& run);

// First occurrence of the keyword at a character boundary of text at or after from; -1 when
// none. walk carries the character walk of text between calls with growing positions.
int find_keyword(BoundaryWalk& walk, int from, const KeywordMatcher& keyword);

// An occurrence of keyword 1 that begins in the current line at or after from and runs on into
// the next line (ring entry 6); its position in the current line, or -1.
int find_across_line_end(const RunSetup& run, FileScan& scan, Text line, int from);

// The search of the current line (ring entry 5), one hit after another.
struct LineSearch {
    Text line{};           // the searched text: the line, or its upper-cased copy under -i
    BoundaryWalk walk{};
    int position = 0;      // where the next search starts
    bool done = false;
    bool in_line = true;   // false when the keyword cannot stand inside the line (the prefilter)
};

// Starts the search of the current line (copies and upper-cases it under -i).
void start_line_search(const RunSetup& run, FileScan& scan, LineSearch& search);

// The byte offset of the next hit in the current line, or -1 when the line is done.
int next_hit(const RunSetup& run, FileScan& scan, LineSearch& search);

}  // namespace zad
