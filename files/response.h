// Response files: an "@name" argument names a text file that lists file specifications. The file
// is looked for as typed, with the default extension ".lst", and the same two beside the program;
// it is read as DOS text mode reads it in pieces of at most 256 bytes, each piece handled as one
// line: "#" or ";" as its first byte makes it a comment, and the rest is split into names at the
// delimiters "/ ,|\t" and the full-width space, comma, solidus and middle dot, compared as whole
// characters. Each name is expanded as a file argument would be, at the place of the "@" argument.
//
// On this platform a name piece that holds "/" and is an existing path (see
// platform::is_existing_path_text) is kept whole, so that lists made by ls or find work; a piece
// made of solidi alone is only delimiters. The text of a piece ends at its first NUL byte, as a C
// text would, so no name ever holds one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "state/run_setup.h"

namespace zad {

// Longest piece of a response file that is handled as one line.
constexpr std::size_t response_piece_limit = 256;

// The default-extension rule, on the whole text: no "." gives text + ".lst", a first "." that is
// the last character gives text + "lst", any other text is returned unchanged.
std::string with_default_extension(const std::string& text);

// The directory that holds the program, ending in a separator, for the files looked for beside
// it (response files, ZAD.CFG): the directory part of program_path, with its case kept. Empty
// when program_path is empty, so that the name alone is tried again.
std::string program_directory(std::string_view program_path, platform::NameCodeset names);

// The names of one piece (its line feed already cut), left to right. Delimiters are compared as
// whole characters, walking the piece from its first byte; runs of them count as one. The memo
// (may be null) serves the pieces of one file, which mostly name paths in one directory.
std::vector<std::string> split_response_piece(std::string_view piece, platform::PathTextMemo* memo = nullptr);

// Finds the response file of the name typed after "@" (candidates: the name, the name with the
// default-extension rule, the program's directory followed by the name, and that whole path with
// the rule), and hands each of its names to expand_file_spec. Returns the new count of
// run.files. A file that cannot be found or opened adds nothing and is not reported; once the
// table holds capacity entries, the rest of the file is still read and its names are dropped
// (and counted, as expand_file_spec counts them).
int read_response_file(RunSetup& run, int capacity, const std::string& name);

}  // namespace zad
