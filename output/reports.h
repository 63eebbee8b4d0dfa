// Counts and per-file reports: the file-name separator line, the base name under -t1, the count
// line of each file and the total line of the count modes, and the end-of-file bookkeeping.
#pragma once

#include "run/run_state.h"

namespace zad {

// At the start of an opened file: the separator line at once (no tags, no -f), the entry replaced
// by its base name (-t1), and the separator marked pending (-f).
void start_file_reports(RunState& run, FileEntry& entry);

// Right before each concordance line: a pending separator line is written.
void before_concordance_line(RunState& run, const FileEntry& entry);

// At the end of an opened file: the ring emptied, the count line written when the count mode asks
// for it, and the file's count added to the total.
void finish_file(RunState& run, const FileEntry& entry);

// The total line of the count modes ("Total : N"), on the channel the count mode names.
void print_total(RunState& run);

}  // namespace zad
