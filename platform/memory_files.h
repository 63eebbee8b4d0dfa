// Files held in memory in place of the file system, for running the whole program many times in
// one process without touching the disk (the fuzz targets and their replay in the tests).
//
// While a set is in use, every lookup, open, read and directory listing of platform/fs.h sees
// only these files, and the working directory is `current`:
// - a path names a file when, made absolute from `current` and with "." and ".." taken out, it is
//   a key of `files`; it names a directory when it is "/", `current` or the start of a key up to
//   a "/" (directories exist through the files in them);
// - a path that names nothing as written is resolved component by component, ASCII letters in
//   either case, taking a unique match, as on disk;
// - opening gives a descriptor of memory_fd_base or above, which only read_file, read_file_at and close_file
//   of this layer take: nothing else may be done with it (no stat, no mmap, no exec).
// The set must outlive its use and stay unchanged while it is in use; descriptors may be opened,
// read and closed from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zad::platform {

struct MemoryFiles {
    std::string current = "/mem";              // the working directory, absolute
    std::map<std::string, std::string> files;  // absolute path -> bytes
};

// Uses the set for every later call of this layer, or the file system again after null. Call it
// between runs only: descriptors still open from the previous set become invalid.
void use_memory_files(const MemoryFiles* files);

constexpr int memory_fd_base = 0x40000000;

// The rest is for platform/fs.cpp.

// True while a set is in use.
bool memory_files_active();

// The absolute, normalised path that a path names in the set (as written, else resolved in
// either case); false when it names nothing there.
bool memory_resolve(const std::string& path, std::string& found);

// 0 when the path (as written) names nothing, 1 a file, 2 a directory.
int memory_kind(const std::string& path);

struct MemoryEntry {
    std::string name;
    bool directory = false;
};

// The names in the directory (as written), in byte order.
std::vector<MemoryEntry> memory_list(const std::string& directory);

// Opens the file the path names (as written); -1 when it names no file.
int memory_open(const std::string& path);

// True for a descriptor of memory_open.
inline bool is_memory_fd(int fd) { return fd >= memory_fd_base; }

// read_file, read_file_at and close_file for such a descriptor.
long memory_read(int fd, unsigned char* data, std::size_t size);
long memory_read_at(int fd, unsigned char* data, std::size_t size, std::uint64_t offset);
void memory_close(int fd);

// The working directory of the set.
std::string memory_current_directory();

}  // namespace zad::platform
