/*
 * Finds the path of the running executable by trying one source after another, and replaces the
 * process with a program already open on a descriptor. The two jobs share no state.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/memory_files.h"

namespace zad::platform {

namespace {
// Given a null buffer, realpath allocates the result, which has to be freed here. Empty means that
// it failed.
std::string real_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string result = resolved;
    std::free(resolved);
    return result;
}
}  // namespace

std::string program_path(const std::string& argv0) {
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer is treated as cut short.
    if (n > 0 && std::size_t(n) < buffer.size()) return buffer.substr(0, std::size_t(n));
    if (argv0.find('/') != std::string::npos) {
        std::string resolved = real_path(argv0);
        return resolved.empty() ? argv0 : resolved;
    }
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        std::size_t from = 0;
        // The <= lets a trailing empty entry count: "/bin:" tries "/bin" and then ".", the meaning
        // of an empty PATH entry.
        while (from <= dirs.size()) {
            std::size_t end = dirs.find(':', from);
            if (end == std::string::npos) end = dirs.size();
            std::string dir = dirs.substr(from, end - from);
            std::string candidate = (dir.empty() ? "." : dir) + "/" + argv0;
            if (access(candidate.c_str(), X_OK) == 0) {
                std::string resolved = real_path(candidate);
                return resolved.empty() ? candidate : resolved;
            }
            from = end + 1;
        }
    }
    return argv0;
}

void exec_program_fd(int fd, const std::vector<std::string>& args) {
    // fexecve takes non-const pointers; they point into these copies, which are not resized
    // afterwards.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (is_memory_fd(fd)) return;  // a file held in memory (the fuzzers) is no program
    fexecve(fd, argv.data(), environ);
    // A script is read by its interpreter through /dev/fd/N, which a close-on-exec descriptor
    // no longer names: only then is the descriptor handed on to the program.
    if (errno != ENOENT) return;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return;
    fexecve(fd, argv.data(), environ);
    // Reached only when the second attempt failed too: the close-on-exec flag is put back as
    // found.
    fcntl(fd, F_SETFD, flags);
}

}  // namespace zad::platform
