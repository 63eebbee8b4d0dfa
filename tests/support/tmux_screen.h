// Test support: a program run in a real terminal. One private tmux server with one pane of a
// given size runs a shell script: setup, then the terminal modes (`stty -g`) are recorded, the
// command runs, its exit code and the modes are recorded again, then `after`, and the pane waits
// so that the screen stays as the command left it until the server is killed. The script's shell
// catches Ctrl-C (trap : INT, not an ignored SIGINT, which the command would inherit), so that it
// outlives the command the keys were sent to. The terminal speaks UTF-8 (LC_ALL=C.UTF-8).
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

// The tmux program, or empty when it is not installed.
inline std::string tmux_program() {
    for (const char* path : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
        if (access(path, X_OK) == 0) return path;
    return {};
}

inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct TmuxScreen {
    TempDir dir;
    std::string socket = dir.path + "/tmux.sock";
    bool started = false;

    TmuxScreen() = default;
    TmuxScreen(int width, int height, const std::string& command) { start(width, height, "", command); }
    ~TmuxScreen() {
        if (started) tmux({"kill-server"});
    }
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;

    void start(int width, int height, const std::string& setup, const std::string& command,
               const std::string& after = "") {
        dir.write("tmux.conf", "set -g status off\nset -g default-terminal screen\nset -g history-limit 0\n");
        dir.write("run.sh", "cd " + shell_quoted(dir.path) + "\ntrap : INT\n" + setup + "\nstty -g > modes.before\n" +
                                command + "\necho $? > status.tmp\nstty -g > modes.after\n" + after +
                                "\nmv status.tmp status\nexec sleep 600\n");
        const ProgramResult r = tmux({"-f", dir.path + "/tmux.conf", "new-session", "-d", "-x", std::to_string(width),
                                      "-y", std::to_string(height), "-s", "zad", "sh " + shell_quoted(dir.path + "/run.sh")});
        started = r.exit_code == 0;
        if (!started) ADD_FAILURE() << "tmux did not start: " << r.err;
    }

    ProgramResult tmux(const std::vector<std::string>& args) const {
        ProgramRun run{tmux_program(), {"-u", "-S", socket}, "", {"LC_ALL=C.UTF-8"}, "", ""};
        run.args.insert(run.args.end(), args.begin(), args.end());
        return run_program(run);
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        std::istringstream text(tmux({"capture-pane", "-p", "-t", "zad"}).out);
        for (std::string row; std::getline(text, row);) out.push_back(row);
        return out;
    }

    // A tmux format about the pane, such as "#{cursor_x},#{cursor_y}" or "#{cursor_flag}".
    std::string show(const std::string& format) const {
        std::string out = tmux({"display-message", "-p", "-t", "zad", format}).out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    void send(const std::vector<std::string>& keys) const {
        std::vector<std::string> args = {"send-keys", "-t", "zad"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }

    // Polls until the condition holds; false after the timeout.
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Polls the screen until row `index` begins with `start`.
    bool wait_for_row(std::size_t index, const std::string& start) const {
        return wait_until([&] {
            const auto r = rows();
            return r.size() > index && r[index].starts_with(start);
        });
    }

    bool has_row(const std::string& start) const {
        for (const std::string& row : rows())
            if (row.starts_with(start)) return true;
        return false;
    }

    bool finished() const { return std::filesystem::exists(dir.path + "/status"); }
    std::string file(const std::string& name) const { return dir.read(name); }

    std::string screen_dump() const {
        std::string out;
        const auto r = rows();
        for (std::size_t i = 0; i < r.size(); ++i) out += std::to_string(i) + ": " + r[i] + "\n";
        return out;
    }

    // The local modes of the pane's terminal as they are now.
    tcflag_t local_modes() const {
        const int fd = open(show("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct termios modes {};
        if (fd >= 0) tcgetattr(fd, &modes), close(fd);
        return modes.c_lflag;
    }
};
