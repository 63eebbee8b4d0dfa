// The configuration file ZAD.CFG: default options read before the command line, from the current
// directory and then from the program's own directory, so that the latter's options win. Both
// files are read when both exist (the same file twice when the two directories are one). The name
// is found case-insensitively (zad.cfg), read as DOS text mode reads it, and only regular files
// are opened: a directory, FIFO or device of that name is skipped as a missing file would be.
#pragma once

#include "run/run_state.h"

namespace zad {

// Longest piece of a configuration line read at once: 258 bytes, its line feed included when it
// fits (a 259-byte line buffer). The rest of a longer line is read as a line of its own.
constexpr std::size_t config_line_limit = 258;

// Reads both configuration files. Every line whose first byte is "-" or "/" goes to
// parse_options as a configuration line (-e, -h, -? and -v have no effect there); every other
// line is ignored. A missing or unreadable file is skipped and nothing is ever reported; a read
// error ends that file, the options read so far staying in effect.
void read_config_files(RunState& run);

}  // namespace zad
