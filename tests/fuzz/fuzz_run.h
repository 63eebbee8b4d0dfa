// How the fuzz targets run zad: in-process, on files held in memory (platform/memory_files.h)
// under /mem, the working directory, with the output kept in memory too, so that an input costs
// microseconds and no file-system work. A target builds its files and arguments from the input,
// calls run_zad, and checks what it needs to.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_files.h"
#include "run/run.h"

namespace fuzz {

// The directory the files live in; zad's own path is /mem/zad (no help viewer beside it, so a
// help request prints the banner).
inline const std::string dir = "/mem";

struct Output {
    int code = 0;
    std::string out, err;  // only when kept
    bool operator==(const Output&) const = default;
};

namespace detail {
// A file in memory that a run writes into, emptied before each run.
inline int memory_output(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    return fd;
}

inline std::string contents(int fd) {
    struct stat st;
    std::string bytes;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        bytes.resize(std::size_t(st.st_size));
        const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? std::size_t(n) : 0);
    }
    return bytes;
}

inline void empty(int fd) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
}
}  // namespace detail

// Runs zad on the arguments (args[0] is the program's name) with exactly these files. The run
// options' descriptors and program path are set here; the rest (dbcs_active, read_every_line...)
// come from the caller. With keep_output, the bytes written on fd 1 and fd 2 come back.
inline Output run_zad(const std::vector<std::string>& args, const zad::platform::MemoryFiles& files,
                      zad::RunOptions options, bool keep_output) {
    static const int out_fd = detail::memory_output("zad-out"), err_fd = detail::memory_output("zad-err");
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (keep_output) {
        detail::empty(out_fd);
        detail::empty(err_fd);
    }
    options.out_fd = keep_output ? out_fd : null_fd;
    options.err_fd = keep_output ? err_fd : null_fd;
    options.program_path = dir + "/zad";
    zad::platform::use_memory_files(&files);
    Output result;
    result.code = zad::run_zad(args, options);
    zad::platform::use_memory_files(nullptr);
    if (keep_output) {
        result.out = detail::contents(out_fd);
        result.err = detail::contents(err_fd);
    }
    return result;
}

// A new set of files in /mem.
inline zad::platform::MemoryFiles memory_files() {
    zad::platform::MemoryFiles files;
    files.current = dir;
    return files;
}

// Writes bytes to a file on disk (for the report of a failed check).
inline void save_file(const std::string& path, std::string_view bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace fuzz
