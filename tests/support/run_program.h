// Test support: runs a built program in a temporary directory, detached from any terminal,
// and captures the exact bytes it writes on stdout and stderr and its exit code.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // arguments after argv[0]
    std::string cwd;                // working directory; empty = the current one
    std::vector<std::string> env;   // "NAME=value" entries added to (or replacing) the base environment
    std::string stdin_bytes;        // fed to standard input, which is then closed
    std::string argv0;              // argv[0]; empty = program
};

struct ProgramResult {
    std::string out;
    std::string err;
    int exit_code = -1;  // the exit status, or 128 + signal number
};

// Runs the program in a new session (so it has no controlling terminal) with a base environment
// of PATH, HOME and LC_ALL=C, plus run.env. Waits at most 120 seconds.
ProgramResult run_program(const ProgramRun& run);

// A temporary directory that is removed with everything in it when the value goes away.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    // Writes bytes to path/name, creating parent directories.
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
};

// A readable description of where two byte strings differ, bytes outside printable ASCII as \xNN.
std::string byte_diff(const std::string& expected, const std::string& actual);

// Bytes shown printable ASCII as is, the rest as \xNN, CR as \r and LF as \n.
std::string visible_bytes(const std::string& bytes);
