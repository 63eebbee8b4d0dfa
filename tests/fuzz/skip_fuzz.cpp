// A libFuzzer target that checks a result, not only the absence of crashes: the lines that the
// scan passes over (far from every possible hit) must change nothing. Each input becomes a text
// of line ends, CRs, NULs, Ctrl-Z, blanks, tabs, letters in both cases and pieces of the keyword;
// zad runs on it once as usual and once with RunOptions::read_every_line, which reads and
// searches every line, with or without -i; the two outputs must be the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

// Runs zad with its output in a file; returns the output and the error stream, with the exit code.
std::string run_into_files(const std::vector<std::string>& args, const std::string& dir, bool every_line) {
    const std::string out = dir + "/out", err = dir + "/err";
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    zad::RunOptions options;
    options.out_fd = out_fd;
    options.err_fd = err_fd;
    options.program_path = dir + "/zad";
    options.dbcs_active = 1;
    options.read_every_line = every_line;
    const int code = zad::run_zad(args, options);
    close(out_fd);
    close(err_fd);
    return std::to_string(code) + "\n" + fuzz::read_file(out) + "\n--\n" + fuzz::read_file(err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::string keywords[] = {"12", "\x90\xe6\x90\xb6", "1\x90\xe6", "\x90\xe6", "Kw", "\x82\x61"};
    static const std::vector<std::string> options[] = {{}, {"-d"}, {"-x250", "-o100"}, {"-d1"}, {"-x40", "-o-30"},
                                                       {"-i"}, {"-i", "-d1"}, {"-i", "-x250", "-o100"}};
    const std::string& keyword = keywords[data[0] % 6];
    const std::vector<std::string>& option = options[data[1] % 8];
    const std::string half1 = keyword.substr(0, keyword.size() / 2), half2 = keyword.substr(keyword.size() / 2);
    const std::string tokens[] = {"\n", "\r\n", "\r", " ", "\t", std::string(1, '\0'), "\x1a", keyword, half1, half2,
                                  "kW", "\x82\xa0", "aBc", "\r\r\n", "   \r\n", "\x90"};
    std::string text;
    for (std::size_t i = 2; i < size; ++i) {
        const unsigned token = data[i] & 15, repeat = 1 + (data[i] >> 4);
        // Plain runs of lines are what the scan passes over: high nibbles repeat them.
        for (unsigned r = 0; r < repeat; ++r) text += token < 2 && repeat > 1 ? "plain line" + tokens[token] : tokens[token];
    }
    const std::string dir = fuzz::work_directory("zadskipfuzz");
    fuzz::write_file(dir + "/a.txt", text);
    std::vector<std::string> args = {"zad"};
    args.insert(args.end(), option.begin(), option.end());
    args.push_back(keyword);
    args.push_back(dir + "/a.txt");
    const std::string usual = run_into_files(args, dir, false);
    const std::string every_line = run_into_files(args, dir, true);
    // A SIGINT or SIGTERM meant for the fuzzer (its time is up, or it is being stopped) reaches
    // zad's own handler while a run is on and ends that run as interrupted: nothing to compare.
    const std::string interrupted = "Interrupted!";
    if (usual.find(interrupted) != std::string::npos || every_line.find(interrupted) != std::string::npos) return 0;
    if (usual != every_line) {
        fuzz::write_file(dir + "/mismatch.txt", text);
        fuzz::write_file(dir + "/mismatch.usual", usual);
        fuzz::write_file(dir + "/mismatch.every_line", every_line);
        std::string words;
        for (const std::string& a : args) words += a + "\n";
        fuzz::write_file(dir + "/mismatch.args", words);
        std::fprintf(stderr, "outputs differ; the text is in %s/mismatch.txt\n", dir.c_str());
        std::abort();
    }
    return 0;
}
