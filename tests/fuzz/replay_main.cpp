// Replays a fuzz target's inputs without libFuzzer: every file of the directories (or the files)
// named on the command line, in name order, goes once through LLVMFuzzerTestOneInput, as
// libFuzzer replays a corpus. A failed check aborts, as in the fuzzer. Linked with each target in
// the ordinary builds, so the committed corpora run in every test run (and under the sanitizers
// of the sanitizer build).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path named = argv[i];
        if (fs::is_directory(named)) {
            for (const fs::directory_entry& e : fs::directory_iterator(named))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(named)) {
            inputs.push_back(named);
        } else {
            std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu inputs replayed in %.2f s (%.0f inputs/s)\n", inputs.size(), seconds,
                double(inputs.size()) / std::max(seconds, 1e-9));
    return 0;
}
