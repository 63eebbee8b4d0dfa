// Shared pieces of the end-to-end tables: the expected-output builders and the runner that writes
// a case's fixture files into a temporary directory and runs the built zad there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/run_program.h"

namespace e2e {

using Files = std::vector<std::pair<std::string, std::string>>;

struct Case {
    std::string name;
    std::vector<std::string> args;  // "{dir}" stands for the temporary directory
    Files files;                    // name, bytes; a name ending in "/" makes a directory
    std::string out;                // "{dir}" and "{DIR}" stand for the temporary directory
    std::string err;
    int exit_code = 0;
    std::vector<std::string> env = {};
};

// Cases print as their names in test listings.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::string separator(const std::string& name) { return "-----[ " + name + " ]-----\r\n"; }

// A concordance line with its line number: "%7ld | %s\r\n".
inline std::string numbered(long line, const std::string& text) {
    std::string number = std::to_string(line);
    if (number.size() < 7) number.insert(0, 7 - number.size(), ' ');
    return number + " | " + text + "\r\n";
}

inline std::string blanks(int n) { return std::string(std::size_t(n), ' '); }

// "{dir}" becomes the directory, "{DIR}" the directory in upper case (as zad shows names).
inline std::string replaced(std::string text, const std::string& dir) {
    std::string upper = dir;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    for (std::size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, upper);
    return text;
}

// Writes the fixtures, runs zad with the case's arguments in the directory, compares all three.
inline void run_case(const Case& c, const std::string& program = ZAD_BINARY) {
    TempDir dir;
    for (const auto& [name, bytes] : c.files) {
        if (name.ends_with("/")) std::filesystem::create_directories(dir.path + "/" + name);
        else dir.write(name, bytes);
    }
    ProgramRun run{program, {}, dir.path, c.env, "", ""};
    for (const std::string& a : c.args) run.args.push_back(replaced(a, dir.path));
    ProgramResult r = run_program(run);
    const std::string out = replaced(c.out, dir.path), err = replaced(c.err, dir.path);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_TRUE(r.out == out) << c.name << ": stdout\n" << byte_diff(out, r.out);
    EXPECT_TRUE(r.err == err) << c.name << ": stderr\n" << byte_diff(err, r.err);
}

inline std::string case_name(const ::testing::TestParamInfo<Case>& info) { return case_names::readable(info.param.name); }

}  // namespace e2e
