// A libFuzzer target that checks a result, not only the absence of crashes: the lines that the
// scan passes over (far from every possible hit) must change nothing. Each input becomes a text
// of line ends, CRs, NULs, Ctrl-Z, blanks, tabs, letters in both cases and pieces of the keyword;
// zad runs on it once as usual and once with RunOptions::read_every_line, which reads and
// searches every line, with or without -i; the two outputs must be the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_run.h"

namespace {

// The exit code, the output and the error stream of one run, as one text.
std::string run_on(const std::vector<std::string>& args, const zad::platform::MemoryFiles& files, bool every_line) {
    zad::RunOptions options;
    options.dbcs_active = 1;
    options.read_every_line = every_line;
    const fuzz::Output r = fuzz::run_zad(args, files, options, true);
    return std::to_string(r.code) + "\n" + r.out + "\n--\n" + r.err;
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
    zad::platform::MemoryFiles files = fuzz::memory_files();
    files.files[fuzz::dir + "/a.txt"] = text;
    std::vector<std::string> args = {"zad"};
    args.insert(args.end(), option.begin(), option.end());
    args.push_back(keyword);
    args.push_back("a.txt");
    const std::string usual = run_on(args, files, false);
    const std::string every_line = run_on(args, files, true);
    // A SIGINT or SIGTERM meant for the fuzzer (its time is up, or it is being stopped) reaches
    // zad's own handler while a run is on and ends that run as interrupted: nothing to compare.
    const std::string interrupted = "Interrupted!";
    if (usual.find(interrupted) != std::string::npos || every_line.find(interrupted) != std::string::npos) return 0;
    if (usual != every_line) {
        // The case is written into the working directory, where the fuzzer runs.
        fuzz::save_file("skip_fuzz-mismatch.txt", text);
        fuzz::save_file("skip_fuzz-mismatch.usual", usual);
        fuzz::save_file("skip_fuzz-mismatch.every_line", every_line);
        std::string words;
        for (const std::string& a : args) words += a + "\n";
        fuzz::save_file("skip_fuzz-mismatch.args", words);
        std::fprintf(stderr, "outputs differ; the text is in skip_fuzz-mismatch.txt\n");
        std::abort();
    }
    return 0;
}
