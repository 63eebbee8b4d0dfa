// One run over many files: scanned by several workers, its output is byte for byte that of the
// same run on one worker, and that of the runs of each file alone put together (their totals and
// end messages aside). The files hold hits, no hits, nothing, or cannot be opened; a huge one in
// the middle writes more than lets the workers start files ahead, so they wait; f10 is UTF-8,
// written back as UTF-8. A run of its own has files in the middle that write more than may be
// kept, so that they wait in the middle of their scan for room or for their turn. Runs in-process
// (RunOptions::workers), so that the thread sanitizer sees the workers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run/parallel.h"
#include "run/run.h"
#include "tests/support/case_name.h"
#include "tests/support/run_program.h"

namespace zad {
namespace {

struct Result {
    int code = -1;
    std::string out, err, both;  // both: stdout and the error stream on one descriptor
};

std::string read_fd_file(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

int run_into(const std::vector<std::string>& args, const std::string& dir, int workers, int out_fd, int err_fd) {
    RunOptions options;
    options.out_fd = out_fd;
    options.err_fd = err_fd;
    options.program_path = dir + "/zad";  // no ZAD.CFG and no viewer there
    options.dbcs_active = 1;
    options.workers = workers;
    std::vector<std::string> full = {"zad"};
    full.insert(full.end(), args.begin(), args.end());
    return run_zad(full, options);
}

// Runs twice: with stdout and the error stream apart, and on one descriptor (their order).
Result run_in_process(const std::vector<std::string>& args, const std::string& dir, int workers) {
    const std::string out = dir + "/.out", err = dir + "/.err", both = dir + "/.both";
    const auto create = [](const std::string& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); };
    Result r;
    const int out_fd = create(out), err_fd = create(err);
    r.code = run_into(args, dir, workers, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    const int both_fd = create(both);
    EXPECT_EQ(run_into(args, dir, workers, both_fd, both_fd), r.code);
    close(both_fd);
    r.out = read_fd_file(out);
    r.err = read_fd_file(err);
    r.both = read_fd_file(both);
    return r;
}

std::string lines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + " " + std::to_string(i) + "\r\n";
    return text;
}

// The table: every name has the same length, so that the tag width of a file alone is that of
// the whole table. f02 does not exist and f04 is a directory: neither can be opened.
const std::vector<std::string> names = {"f00.txt", "f01.txt", "f02.txt", "f03.txt", "f04.txt", "f05.txt",
                                        "f06.txt", "f07.txt", "f08.txt", "f09.txt", "f10.txt", "f11.txt"};

class ManyFiles : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        const TempDir& d = *dir;
        d.write("f00.txt", lines("alpha Kwd beta gamma", 30));
        d.write("f01.txt", lines("no hit in this line at all", 200));
        d.write("f03.txt", "");
        std::filesystem::create_directory(d.path + "/f04.txt");
        // Well over the output kept for files ahead, with a hit that runs on into the next line.
        d.write("f05.txt", lines("a long run of Kwd lines, each one a hit, beta", 55000) + "end Kw\r\nd there\r\n");
        d.write("f06.txt", "one Kwd beta\r\nand a line over a chunk " + std::string(2500, 'x') + " Kwd beta\r\n");
        d.write("f07.txt", "Kwd at the start, beta\nlf only Kwd\n\tKwd after a tab, no end");
        d.write("f08.txt", lines("Kwdless words, Kwd. beta", 40) + "\x1a" "after Ctrl-Z Kwd\r\n");
        d.write("f09.txt", "\x90\xe6\x90\xb6 Kwd \x82\xa0 beta\r\n" + lines("nothing", 20));
        d.write("f10.txt", lines("gamma", 50) + "\xe5\x85\x88\xe7\x94\x9f Kwd in a UTF-8 file\n");
        d.write("f11.txt", lines("last file Kwd, gamma, beta", 25));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::vector<std::string> args_for(const std::vector<std::string>& files) {
        std::vector<std::string> args = GetParam();
        args.push_back("Kwd");
        for (const std::string& f : files) args.push_back(dir->path + "/" + f);
        return args;
    }
    static TempDir* dir;
};
TempDir* ManyFiles::dir = nullptr;

// What a run writes after its files on one channel: "Total : N", "No results!", "NO FILES!".
const std::regex run_end_line("(Total : [0-9]+|No results!|NO FILES!)\r\n$");

// Splits the run's end lines off the text; returns them.
std::string cut_run_end(std::string& text) {
    std::string end;
    for (std::smatch m; std::regex_search(text, m, run_end_line);) {
        end = m.str() + end;
        text.resize(text.size() - m.length());
    }
    return end;
}

long total_in(const std::string& end) {
    std::smatch m;
    static const std::regex total("Total : ([0-9]+)");
    return std::regex_search(end, m, total) ? std::stol(m[1]) : 0;
}

TEST_P(ManyFiles, WriteWhatOneWorkerAndTheFilesAloneWrite) {
    const std::vector<std::string> args = args_for(names);
    const Result one = run_in_process(args, dir->path, 1);
    if (GetParam().empty()) {
        ASSERT_GT(one.out.size(), std::size_t(kept_output_start)) << "f05 must write more than starts a file ahead";
    }
    for (const int workers : {4, 0}) {
        const Result many = run_in_process(args, dir->path, workers);
        EXPECT_EQ(many.code, one.code) << workers << " workers";
        EXPECT_TRUE(many.out == one.out) << workers << " workers, stdout\n" << byte_diff(one.out, many.out);
        EXPECT_TRUE(many.err == one.err) << workers << " workers, stderr\n" << byte_diff(one.err, many.err);
        EXPECT_TRUE(many.both == one.both) << workers << " workers, both\n" << byte_diff(one.both, many.both);
    }
    // The files alone, put together, and the totals added.
    std::string out, err;
    long total = 0;
    for (const std::string& name : names) {
        Result alone = run_in_process(args_for({name}), dir->path, 1);
        total += total_in(cut_run_end(alone.out)) + total_in(cut_run_end(alone.err));
        out += alone.out;
        err += alone.err;
    }
    std::string many_out = one.out, many_err = one.err;
    const std::string end = cut_run_end(many_out) + cut_run_end(many_err);
    EXPECT_TRUE(many_out == out) << "stdout\n" << byte_diff(out, many_out);
    EXPECT_TRUE(many_err == err) << "stderr\n" << byte_diff(err, many_err);
    EXPECT_EQ(total_in(end), total);
}

// Two files ahead that each write more than may be kept: one waits for its turn, the other
// (and the files after them) for room.
TEST(ManyFilesKept, BeyondTheBoundWaitForTheirTurn) {
    TempDir d;
    const std::string many_hits = lines("every line a Kwd hit, beta", 120000);
    std::vector<std::string> args = {"Kwd"};
    for (int i = 0; i < 10; ++i) {
        const std::string name = "g" + std::to_string(i) + ".txt";
        d.write(name, i == 2 || i == 3 ? many_hits : i == 1 ? lines("slow Kwd", 20000) : lines("small Kwd", 30));
        args.push_back(d.path + "/" + name);
    }
    const Result one = run_in_process(args, d.path, 1);
    ASSERT_GT(one.out.size(), 2 * kept_output_limit);
    const Result many = run_in_process(args, d.path, 4);
    EXPECT_EQ(many.code, one.code);
    EXPECT_TRUE(many.both == one.both) << byte_diff(one.both, many.both);
}

INSTANTIATE_TEST_SUITE_P(Options, ManyFiles, ::testing::Values(
    std::vector<std::string>{}, std::vector<std::string>{"-f"}, std::vector<std::string>{"-f1"},
    std::vector<std::string>{"-t"}, std::vector<std::string>{"-t1", "-n"}, std::vector<std::string>{"-c"},
    std::vector<std::string>{"-c1"}, std::vector<std::string>{"-c10", "-f1"}, std::vector<std::string>{"-c11", "-t"},
    std::vector<std::string>{"-c20"}, std::vector<std::string>{"-c21"}, std::vector<std::string>{"-c30"},
    std::vector<std::string>{"-c31"}, std::vector<std::string>{"-w"}, std::vector<std::string>{"-w2", "-i"},
    std::vector<std::string>{"-e", "beta"}, std::vector<std::string>{"-w", "-a", "-e1", "gamma", "-c0"},
    std::vector<std::string>{"-t", "-x30"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>>& info) { return case_names::readable(info.param); });

}  // namespace
}  // namespace zad
