// The scan of one file: every hit of keyword 1, in file order, becomes a concordance line. This is
// where searching (match/) and printing (output/) meet.
#pragma once

#include "match/dbcs.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Scans one entry of the file table. A file that the layout refuses, or that cannot be opened, is
// skipped (the layout refusal writes its message); an opened file sets scan.opened, and its count
// of hits is left in scan.file_hit_count. Throws ScanInterrupted when the scan is to stop.
void scan_file(const RunSetup& run, FileScan& scan, FileEntry& entry);

}  // namespace zad
