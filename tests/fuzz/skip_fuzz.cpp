// A libFuzzer target that checks a result, not only the absence of crashes: every faster path of
// the scan (lines passed over far from every possible hit, hits counted in the block, -w and -e
// told from the block, runs of CRs read in one step, word tests told from the line, lines composed
// straight into the output, concordance lines composed from the block's bytes) must
// change nothing. Each input becomes a text of line ends, runs of CRs, NULs, Ctrl-Z, blanks, tabs,
// letters in both cases, long lines and pieces of the keyword (one input in 64 behind nearly 1 MiB
// of plain lines, so that the end of the first block falls in it); zad runs on it once as usual and
// once with RunOptions::read_every_line (the plain way: every line read a byte at a time and
// searched, every window composed), with one of the option sets below (the usual run of half the
// inputs with RunOptions::narrow_steps: the -e count's steps 32 bytes a compare where the
// processor takes 64, and the -w count's look-ups 32 bytes at a time); the two outputs must be
// the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_run.h"

namespace {

// The exit code, the output and the error stream of one run, as one text.
std::string run_on(const std::vector<std::string>& args, const zad::platform::MemoryFiles& files, bool every_line,
                   int dbcs_active, bool narrow_steps = false) {
    zad::RunOptions options;
    options.dbcs_active = dbcs_active;
    options.read_every_line = every_line;
    options.narrow_steps = narrow_steps;
    const fuzz::Output r = fuzz::run_zad(args, files, options, true);
    return std::to_string(r.code) + "\n" + r.out + "\n--\n" + r.err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // "w." ends in the class of the marker /: a hit before blanks fails where its line's text ends.
    static const std::string keywords[] = {"12", "\x90\xe6\x90\xb6", "1\x90\xe6", "\x90\xe6", "Kw", "\x82\x61",
                                           "\x82\xcd", "\x81\x81", "A", "w."};
    // Options before the keyword, and after it (keyword 2 follows its -e).
    struct OptionSet {
        std::vector<std::string> before, after;
    };
    static const OptionSet options[] = {
        {{}, {}}, {{"-d"}, {}}, {{"-x250", "-o100"}, {}}, {{"-d1"}, {}}, {{"-x40", "-o-30"}, {}}, {{"-i"}, {}},
        {{"-i", "-d1"}, {}}, {{"-i", "-x250", "-o100"}, {}}, {{"-c20"}, {}}, {{"-i", "-c20"}, {}}, {{"-w", "-c20"}, {}},
        {{"-w"}, {}}, {{"-n", "-t"}, {}}, {{"-c20"}, {"-e", "1"}}, {{"-w2", "-i", "-n"}, {}}, {{"-l2", "-m7", "-c20"}, {}},
        {{"-x30"}, {}}, {{"-t1", "-o20"}, {}}, {{"-f1", "-n", "-x33", "-o-12"}, {}}, {{"-i", "-d2", "-x256"}, {}},
        // Counting with -w and -e told from the block: each test, side and limit, -a, -i, the
        // blank marker, another keyword column, keywords 2 with a blank, a marker or a lead byte.
        {{"-c20", "-w3", "-d"}, {}}, {{"-c20", "-x60", "-o-20"}, {"-e", "w1"}}, {{"-i", "-c20", "-w"}, {"-e10", "kW"}},
        {{"-a", "-c20"}, {"-e-1", "1"}}, {{"-c20"}, {"-e", "1\\s"}}, {{"-c20", "-w2"}, {"-e-10", "."}},
        {{"-c20", "-d"}, {"-e", "z/"}}, {{"-w", "-c21", "-i"}, {"-e", "\x82\xa0"}}};
    const std::string& keyword = keywords[data[0] % 10];
    const OptionSet& option = options[data[1] % 28];
    const int dbcs_active = (data[1] / 28) & 1;
    // Half the inputs count -e with the steps 32 bytes a compare where the processor takes 64.
    const bool narrow_steps = (data[1] / 56) & 1;
    const std::string half1 = keyword.substr(0, keyword.size() / 2), half2 = keyword.substr(keyword.size() / 2);
    const std::string tokens[] = {"\n", "\r\n", "\r", " ", "\t", std::string(1, '\0'), "\x1a", keyword, half1, half2,
                                  "kW", "\x82\xa0", "aBc", "\r\r\n", "   \r\n", "\x90", "\r\r", "\x83\x41",
                                  std::string(150, 'z'), std::string(200, '\r'), "\x81", "1 ", "w1", "."};
    std::string text;
    for (std::size_t i = 2; i < size; ++i) {
        const unsigned token = data[i] % 24, repeat = 1 + data[i] / 24;
        // Plain runs of lines are what the scan passes over: the high values repeat them.
        for (unsigned r = 0; r < repeat; ++r) text += token < 2 && repeat > 1 ? "plain line" + tokens[token] : tokens[token];
    }
    // One input in 64 puts its text across the end of the first 1 MiB block, behind plain lines
    // that the scan passes over: the block end falls on one of its first 1000 bytes.
    if ((data[1] >> 5) == 7 && data[0] / 10 % 8 == 0) {
        static const std::string plain_lines = [] {
            std::string lines;
            while (lines.size() < (std::size_t(1) << 20)) lines += "plain line\r\n";
            return lines;
        }();
        const std::size_t before_end = 1 + std::size_t(data[0] / 80) * 293;
        text = std::string(plain_lines, plain_lines.size() - ((std::size_t(1) << 20) - before_end)) + text;
    }
    zad::platform::MemoryFiles files = fuzz::memory_files();
    files.files[fuzz::dir + "/a.txt"] = text;
    std::vector<std::string> args = {"zad"};
    args.insert(args.end(), option.before.begin(), option.before.end());
    args.push_back(keyword);
    args.insert(args.end(), option.after.begin(), option.after.end());
    args.push_back("a.txt");
    const std::string usual = run_on(args, files, false, dbcs_active, narrow_steps);
    const std::string every_line = run_on(args, files, true, dbcs_active);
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
        words += "dbcs_active " + std::to_string(dbcs_active) + "\n";
        words += "narrow_steps " + std::to_string(int(narrow_steps)) + "\n";
        fuzz::save_file("skip_fuzz-mismatch.args", words);
        std::fprintf(stderr, "outputs differ; the text is in skip_fuzz-mismatch.txt\n");
        std::abort();
    }
    return 0;
}
