// Test support: a program run in a real terminal. One private tmux server with one pane of a
// given size runs a shell command; keys are sent to it and the screen is read back with
// capture-pane. The pane's shell records the command's exit code and the terminal modes
// (`stty -g`) before and after it.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

inline std::string tmux_program() {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + "tmux";
        if (std::ifstream(path).good()) return path;
    }
    return "tmux";
}

inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One tmux server with one pane of the given size running `command` through a small script that
// records the command's exit code and the terminal modes before and after it, then waits, so that
// the screen stays as the command left it until the server is killed.
struct TmuxScreen {
    TempDir dir;
    std::string socket;

    TmuxScreen(int width, int height, const std::string& command) {
        socket = dir.path + "/tmux.sock";
        dir.write("tmux.conf", "set -g status off\nset -g default-terminal screen\n"
                               "set -g history-limit 0\n");
        dir.write("run.sh", "cd " + shell_quoted(dir.path) + "\nstty -g > modes.before\n" + command +
                                "\necho $? > status.tmp\nstty -g > modes.after\nmv status.tmp status\n"
                                "exec sleep 600\n");  // the pane stays as the command left it
        const ProgramResult r = tmux({"-f", dir.path + "/tmux.conf", "new-session", "-d", "-x",
                                      std::to_string(width), "-y", std::to_string(height), "-s", "zad",
                                      "sh " + shell_quoted(dir.path + "/run.sh")});
        if (r.exit_code != 0) ADD_FAILURE() << "tmux did not start: " << r.err;
    }
    ~TmuxScreen() { tmux({"kill-server"}); }

    ProgramResult tmux(std::vector<std::string> args) const {
        ProgramRun run;
        run.program = tmux_program();
        run.args = {"-u", "-S", socket};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.env = {"LC_ALL=C.UTF-8"};
        return run_program(run);
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        std::istringstream text(tmux({"capture-pane", "-p", "-t", "zad"}).out);
        for (std::string row; std::getline(text, row);) out.push_back(row);
        return out;
    }

    void send(const std::vector<std::string>& keys) const {
        std::vector<std::string> args = {"send-keys", "-t", "zad"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }

    // Polls until the condition holds; false after the timeout.
    bool wait_until(const std::function<bool()>& condition) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

    bool finished() const { return std::ifstream(dir.path + "/status").good(); }
    std::string file(const std::string& name) const { return dir.read(name); }

    std::string screen_dump() const {
        std::string out;
        const auto r = rows();
        for (std::size_t i = 0; i < r.size(); ++i) out += std::to_string(i) + ": " + r[i] + "\n";
        return out;
    }
};

