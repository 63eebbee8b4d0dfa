// The scan of one file: every hit of keyword 1, in file order, becomes a concordance line. This is
// where searching (match/) and printing (output/) meet.
#pragma once

#include "run/run_state.h"

namespace zad {

// Scans one entry of the file table. A file that the layout refuses, or that cannot be opened, is
// skipped (the layout refusal writes its message); an opened file counts in files_opened.
void scan_file(RunState& run, FileEntry& entry);

}  // namespace zad
