// A libFuzzer target: the whole run, in-process, on fuzzed options, keywords and file bytes.
// The input is split at its first two NUL bytes: option and keyword arguments (separated by
// blanks), then the bytes of a first file, then those of a second one. Output goes to /dev/null;
// what the fuzzer looks for is a crash, a sanitizer report or a hang.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\0');
    const std::string_view words = input.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    const std::size_t second = rest.find('\0');
    const std::string dir = fuzz::work_directory("zadfuzz");
    fuzz::write_file(dir + "/a.txt", rest.substr(0, second));
    fuzz::write_file(dir + "/b.txt", second == std::string_view::npos ? std::string_view() : rest.substr(second + 1));

    std::vector<std::string> args = {"zad"};
    std::size_t at = 0;
    while (at < words.size() && args.size() < 12) {
        std::size_t end = words.find(' ', at);
        if (end == std::string_view::npos) end = words.size();
        if (end > at) args.emplace_back(words.substr(at, end - at));
        at = end + 1;
    }
    if (args.size() < 2) args.emplace_back("e");
    args.push_back(dir + "/a.txt");
    args.push_back(dir + "/b.txt");

    static const int null_fd = open("/dev/null", O_WRONLY);
    zad::RunOptions options;
    options.out_fd = null_fd;
    options.err_fd = null_fd;
    options.program_path = dir + "/zad";  // no viewer beside it: help requests print the banner
    options.dbcs_active = size % 2;
    zad::run_zad(args, options);
    return 0;
}
