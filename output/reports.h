// Counts and per-file reports: the file-name separator line, the base name under -t1, the count
// line of each file and the total line of the count modes, and the end-of-file bookkeeping.
#pragma once

#include "match/dbcs.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// At the start of an opened file: the separator line at once (no tags, no -f), the entry replaced
// by its base name (-t1), and the separator marked pending (-f).
void start_file_reports(const RunSetup& run, FileScan& scan, FileEntry& entry);

// Right before each concordance line: a pending separator line is written.
void before_concordance_line(const RunSetup& run, FileScan& scan, const FileEntry& entry);

// At the end of an opened file: the ring emptied and the count line written when the count mode
// asks for it. The file's count stays in scan.file_hit_count for the run to add to the total.
void finish_file(const RunSetup& run, FileScan& scan, const FileEntry& entry);

// The total line of the count modes ("Total : N"), on the channel the count mode names.
void print_total(const RunSetup& run, FileOutput& out, std::int64_t total_count);

}  // namespace zad
