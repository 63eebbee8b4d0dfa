// Files and directories as the program sees them: DOS paths on a POSIX file system.
// - Names are walked in the system's codeset (NameCodeset): as Shift JIS when the locale's
//   codeset is Shift JIS, as on the original system; as UTF-8 everywhere else (a byte that begins
//   no well-formed UTF-8 sequence is a character of its own). Every function that walks a name
//   is given the codeset.
// - Separators: the solidus always (it is never part of a character in either codeset), and the
//   backslash, which in Shift JIS is never the second byte of a double-byte character and in
//   UTF-8 always separates. A backslash separator becomes "/" when the path goes to the OS.
// - Drives: only C:. "C:" followed by a separator is the root, "C:" otherwise the current
//   directory; any other drive letter names nothing.
// - Case: a path that does not exist as written is resolved component by component, ASCII letters
//   (never a byte inside a double-byte character) compared case-insensitively, taking a unique
//   match (so "ZAD.CFG" finds zad.cfg).
// - Only regular files (symbolic links followed) can be opened; directories, FIFOs, sockets and
//   devices are refused before anything is opened (stat first, the descriptor checked again after
//   the open), and nothing ever blocks waiting on a FIFO.
// - Find first / find next: the last component of a pattern is matched case-insensitively against
//   the names of one directory with DOS wildcards; hidden names (beginning with ".") and system
//   files (FIFOs, sockets, devices) are never returned; names come back as they are on disk, in
//   byte order, so runs are reproducible.
// - While a set of files held in memory is in use (platform/memory_files.h), every function here
//   sees those files in place of the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zad::platform {

// How the bytes of a file name make characters.
enum class NameCodeset : unsigned char { utf8, shift_jis };

// The codeset of file names for the locale (LC_ALL, else LC_CTYPE, else LANG): Shift JIS only
// when the locale's codeset is Shift JIS.
NameCodeset locale_name_codeset();

// Length of the name character that starts at position at (at < s.size()). Shift JIS: 2 for a
// lead byte followed by a byte that can be a second byte, else 1 (so "/" after a lead byte still
// separates). UTF-8: the length of a well-formed sequence there, else 1.
std::size_t name_char_length(std::string_view s, std::size_t at, NameCodeset names);

// File attribute bits as DOS reports them.
constexpr unsigned attr_read_only = 0x01;
constexpr unsigned attr_directory = 0x10;
constexpr unsigned attr_archive = 0x20;

// True for a byte that separates directories at a character boundary: '\\' or '/'.
inline bool is_separator(unsigned char b) { return b == '\\' || b == '/'; }

// Position of the last separator of a path, stepping over whole characters; npos when there is
// none.
std::size_t last_separator(std::string_view path, NameCodeset names);

// Maps a DOS path to the OS path. False when it names nothing here (another drive, empty path).
bool to_os_path(std::string_view dos_path, std::string& os_path, NameCodeset names);

// The OS path of an existing DOS path: as written, else resolved case-insensitively.
// False when nothing exists there.
bool find_existing_path(std::string_view dos_path, std::string& os_path, NameCodeset names);

// Opens a regular file for reading: the path as written first, then resolved case-insensitively.
// Returns a descriptor, or -1 when there is no such regular file or it cannot be read.
int open_regular_file(std::string_view dos_path, NameCodeset names);

// Closes a descriptor returned by open_regular_file.
void close_file(int fd);

// Reads up to size bytes; returns the count, 0 at the end, -1 on an error other than EINTR (errno
// tells which).
// An EINTR (a signal arrived) returns -2 so that the caller can look at its interrupt flag.
long read_file(int fd, unsigned char* data, std::size_t size);

// Reads up to size bytes from the file offset, leaving the read position as it is (EINTR is tried
// again); returns the count, 0 at the end, -1 on an error.
long read_file_at(int fd, unsigned char* data, std::size_t size, std::uint64_t offset);

// True when the DOS path names an existing directory (case-insensitive resolution included).
bool is_directory(std::string_view dos_path, NameCodeset names);

// What is_existing_path_text found out about the last directory it looked at, for the next text
// in the same one (the names of a list made by find mostly share their directory).
struct PathTextMemo {
    std::string directory;
    bool is_directory = false;
    bool known = false;
};

// The rule for texts that hold "/" on this platform: such a text is a path (kept whole, not an
// option string or a list of names split at "/") when it exists as written, or when the part
// before its last "/" is an existing directory. With a memo, the directory is asked about first
// and once for the texts in a row that share it (the same answer, one system call for a list of
// names in one directory instead of one a name).
bool is_existing_path_text(std::string_view text, PathTextMemo* memo = nullptr);

// True when the OS path exists as written (file, directory or anything else).
bool os_path_exists(const std::string& os_path);

// True when the OS path is an existing directory as written.
bool os_is_directory(const std::string& os_path);

struct DirMatch {
    std::string name;         // as on disk
    unsigned attributes = 0;  // attr_directory, or attr_archive plus attr_read_only when not writable
};

// All matches of the pattern's last component in its directory, in byte order of the name.
std::vector<DirMatch> find_matches(std::string_view dos_pattern, NameCodeset names);

// DOS wildcard match of one name: '*' any run, '?' one character (of one byte or more), ASCII
// letters in any case; a pattern ending in ".*" also matches names without a dot, and a pattern
// ending in a single "." matches only names without a dot.
bool wildcard_match(std::string_view pattern, std::string_view name, NameCodeset names);

// The process's working directory.
std::string current_directory();

}  // namespace zad::platform
