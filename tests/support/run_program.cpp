/*
 * Starts a program with fork and execve, its three standard streams on pipes, and collects what it
 * writes until both output pipes reach their end. One poll loop feeds the input and drains both
 * outputs together, so neither side waits forever on a full pipe. TempDir supplies scratch
 * directories for fixtures and output files. byte_diff uses visible_bytes to print the
 * surroundings of the first mismatch.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace {

std::vector<std::string> build_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (const char* name : {"PATH", "HOME", "TMPDIR"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    env.push_back("LC_ALL=C");
    for (const std::string& entry : extra) {
        // The key keeps its '=', so "LC_ALL=C.UTF-8" gives "LC_ALL=" and replaces the base
        // "LC_ALL=C" without touching longer names that begin alike.
        std::string key = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
        env.push_back(entry);
    }
    return env;
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env = build_environment(run.env);
    std::vector<std::string> argv_text;
    argv_text.push_back(run.argv0.empty() ? run.program : run.argv0);
    argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv, envp;
    // These pointers refer into argv_text, which must not change before execve; the same holds for
    // envp and env.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // A copy of the input pipe's write end left open here would keep the program from ever
        // seeing end of input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // The parent ignores SIGPIPE from its first run on, and an ignored signal stays ignored
        // across execve.
        signal(SIGPIPE, SIG_DFL);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
        execve(run.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends of the output pipes, or read would never report their
    // end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProgramResult result;
    size_t in_done = 0;
    int in_fd = in_pipe[1];
    if (run.stdin_bytes.empty()) { close(in_fd); in_fd = -1; }
    else fcntl(in_fd, F_SETFL, O_NONBLOCK);
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // A program may exit without reading its input; the write then fails with an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (std::chrono::steady_clock::now() > deadline) { kill(pid, SIGKILL); break; }
        // The one-second limit brings the loop back to the deadline check even when the program is
        // silent.
        if (poll(fds, n, 1000) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t w = write(in_fd, run.stdin_bytes.data() + in_done, run.stdin_bytes.size() - in_done);
                if (w > 0) in_done += size_t(w);
                if (w < 0 || in_done == run.stdin_bytes.size()) { close(in_fd); in_fd = -1; }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fd, buffer, sizeof buffer);
            if (r > 0) {
                (fd == out_fd ? result.out : result.err).append(buffer, size_t(r));
            } else if (r == 0 || errno != EINTR) {
                close(fd);
                (fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed at the deadline by SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zadtest.XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable and readable again so that fixtures without rights can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The chmod comes before the increment that descends, so a directory without rights is
        // opened up before the iterator enters it.
        chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = std::filesystem::path(path) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::read(const std::string& name) const {
    std::ifstream in(std::filesystem::path(path) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string visible_bytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n\n";
        else if (c == '\\') out += "\\\\";
        else if (c >= 0x20 && c < 0x7F) out += char(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string byte_diff(const std::string& expected, const std::string& actual) {
    if (expected == actual) return {};
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Up to 40 matching bytes are shown as context: a difference at 100 prints from 60, one at 10
    // from 0. When one string is a prefix of the other, the difference is at the shorter length,
    // so from stays within both.
    size_t from = at > 40 ? at - 40 : 0;
    return "first difference at byte " + std::to_string(at) + " (expected " +
           std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
           ")\n--- expected from byte " + std::to_string(from) + ":\n" +
           visible_bytes(expected.substr(from, 400)) + "\n--- actual from byte " +
           std::to_string(from) + ":\n" + visible_bytes(actual.substr(from, 400)) + "\n";
}
