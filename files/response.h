// Response files: "@name" arguments name a text file that lists file specifications, read line by
// line in 256-byte pieces and split at the DOS delimiters "/ ,|\t" and the full-width space,
// comma, solidus and middle dot. Each name is expanded as a file argument would be, in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace zad {

// Longest piece of a response-file line handled as one line.
constexpr std::size_t response_piece_limit = 256;

// The default-extension rule: no "." gives name + ".lst", a "." at the end gives name + "lst",
// anything else stays.
std::string with_default_extension(const std::string& name);

// The names of one piece, split at the delimiters (compared as whole characters); a part that
// holds "/" and is an existing path on this platform is kept whole.
std::vector<std::string> split_response_piece(std::string_view piece);

// Finds the response file (the name as typed, with the default extension, and the same two in the
// program's directory) and adds its names to the file table; returns the new count. A file that
// cannot be found adds nothing and is not reported.
int read_response_file(RunState& run, int capacity, const std::string& name);

}  // namespace zad
