// The configuration file ZAD.CFG: default options read before the command line, from the current
// directory and then from the program's own directory, so that the latter's options win.
#pragma once

#include "run/run_state.h"

namespace zad {

// Longest piece of a configuration line read at once: 258 bytes, its line feed included.
constexpr std::size_t config_line_limit = 258;

// Reads both configuration files; every line that begins with "-" or "/" is an option line.
// A missing or unreadable file is skipped without a message.
void read_config_files(RunState& run);

}  // namespace zad
