// A libFuzzer target: the whole run, in-process, on fuzzed options, keywords, file names and file
// bytes, with every file held in memory (tests/fuzz/fuzz_run.h). The input is split at its NUL
// bytes into sections:
//   1. the arguments, separated by blanks (at most 11; "e" when there is none): options,
//      keywords, file specifications, @lists;
//   2. the bytes of /mem/a.txt;  3. those of /mem/b.txt;
//   4. when present: /mem/ZAD.CFG;  5. when present: /mem/l.lst (a response file).
// /mem/a.txt and /mem/b.txt are always named after the arguments; the same bytes as a.txt also lie
// under names that the name walk must get right (a directory in UTF-8, one in Shift JIS ending in
// a 5Ch byte, a subdirectory). The input's length picks dbcs_active (bit 0), whether names are
// walked as Shift JIS or as UTF-8 (bit 1), and one worker or three (bits 2-4 all set).
// Output is thrown away: what the fuzzer looks for is a crash, a sanitizer report or a hang.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_run.h"

namespace {

std::vector<std::string_view> sections(std::string_view input) {
    std::vector<std::string_view> parts;
    for (std::size_t at; parts.size() < 4 && (at = input.find('\0')) != std::string_view::npos;) {
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    parts.push_back(input);
    return parts;
}

std::vector<std::string> arguments(std::string_view words) {
    std::vector<std::string> args = {"zad"};
    std::size_t at = 0;
    while (at < words.size() && args.size() < 12) {
        std::size_t end = words.find(' ', at);
        if (end == std::string_view::npos) end = words.size();
        if (end > at) args.emplace_back(words.substr(at, end - at));
        at = end + 1;
    }
    if (args.size() < 2) args.emplace_back("e");
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = sections({reinterpret_cast<const char*>(data), size});
    auto part = [&](std::size_t i) { return std::string(i < parts.size() ? parts[i] : std::string_view()); };
    zad::platform::MemoryFiles files = fuzz::memory_files();
    const std::string& d = fuzz::dir;
    files.files[d + "/a.txt"] = part(1);
    files.files[d + "/b.txt"] = part(2);
    files.files[d + "/sub/C.TXT"] = part(1);
    files.files[d + "/\xe8\xaa\x9e/k.txt"] = part(1);      // a UTF-8 name whose last byte is a Shift JIS lead byte
    files.files[d + "/\x95\x5c/k.txt"] = part(1);          // a Shift JIS name whose second byte is 5Ch
    if (parts.size() > 3) files.files[d + "/ZAD.CFG"] = part(3);
    if (parts.size() > 4) files.files[d + "/l.lst"] = part(4);

    std::vector<std::string> args = arguments(parts[0]);
    args.push_back(d + "/a.txt");
    args.push_back(d + "/b.txt");
    zad::RunOptions options;
    options.dbcs_active = size % 2;
    options.names_shift_jis = (size >> 1) % 2;
    // Workers cost threads and buffers of their own at each run: one input in eight has three.
    options.workers = (size >> 2) % 8 == 7 ? 3 : 1;
    fuzz::run_zad(args, files, options, false);
    return 0;
}
