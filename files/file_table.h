// File selection: the FileTable of files to search, filled from file specifications (literal names
// and DOS wildcard patterns), and split_path, which divides a path into directory and name parts.
// Names are walked in the codeset of the system's file names (platform::NameCodeset): separators,
// "?" and upper-casing take whole characters of it.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"
#include "state/run_setup.h"

namespace zad {

using platform::NameCodeset;

// Appends the entries of one file specification and returns the new count.
// - Without '*' or '?': one entry, exactly as written, whether or not it exists.
// - With them: one entry per match in directory order, subdirectories skipped; the entry shown
//   is the upper-cased prefix (directory part, or drive) followed by the name as on disk, the
//   name to open is the prefix as typed followed by that name.
// Nothing is added once the table holds capacity entries; what is not added is counted in
// table.dropped (a name, or the rest of a pattern's matches), or, for a pattern whose directory a
// full table no longer lists, marked in table.dropped_uncounted. spec is upper-cased in place when
// it holds a wildcard.
int expand_file_spec(FileTable& table, int capacity, std::string& spec, NameCodeset names);

// Counts a file specification that a full table does not take (as expand_file_spec does).
void count_dropped_spec(FileTable& table, std::string_view spec);

// The one line (ending in "\n") that tells a run whose table was full how many names were not
// searched and how to search them all; empty when no name was dropped.
std::string full_table_message(const FileTable& table);

struct PathParts {
    std::string dir;   // the directory part, ending in a separator when it was taken from the path
    std::string name;  // the name part, "*.*" for a directory
};

// Splits a path into its directory and name parts; the path is upper-cased in place first
// (upcase_name), unless it is empty.
PathParts split_path(std::string& path, NameCodeset names);

// The same split without changing the path or its case (for paths that are to be opened).
PathParts split_path_keep_case(std::string_view path, NameCodeset names);

// Upper-cases the ASCII letters of a file name: in Shift JIS every a-z that is not the second
// byte of a double-byte character, in UTF-8 every a-z (no UTF-8 character holds one).
void upcase_name(std::string& s, NameCodeset names);

// Upper-cases the ASCII letters of a Shift JIS text, double-byte characters left whole.
void upcase_string(std::string& s);

}  // namespace zad
