// A libFuzzer target that checks a result: a UTF-8 text gives the lines of its Shift JIS twin.
// Each input becomes a text of tokens, each a character (or line end, blank, tab, NUL, Ctrl-Z)
// written once in UTF-8 and once in Shift JIS; zad runs on both files with the same keyword and
// options, and what it writes for the UTF-8 file must be what it writes for the Shift JIS file
// with the lines read back into UTF-8. The UTF-8 file may begin with a byte order mark, which
// changes nothing. Then the UTF-8 text with characters only UTF-8 holds in place of three tokens
// (one CP932 lacks, one of a code two characters share, an invalid byte) is searched as usual and
// reading every line (RunOptions::read_every_line), which must give the same bytes: this covers
// the hits counted in the file's own bytes, which the first check reaches with -c21. In one input
// of eight (the top three bits of the first byte set) each Ａ token of that text is instead the
// next 97 of 2,000 characters CP932 lacks, so that the text reaches the 1,880 user-defined codes
// and the geta mark (lines passed over must not change which character is the first past it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/cp932_unicode.h"
#include "platform/encoding.h"
#include "tests/fuzz/fuzz_run.h"

namespace {

// One token in both encodings.
struct Token {
    std::string utf8, sjis;
};

const Token tokens[16] = {
    {"\n", "\n"},   {"\r\n", "\r\n"}, {"\r", "\r"},  {" ", " "},
    {"\t", "\t"},   {std::string(1, '\0'), std::string(1, '\0')}, {"\x1a", "\x1a"},
    {"先", "\x90\xe6"}, {"生", "\x90\xb6"}, {"ｱ", "\xb1"}, {"あ", "\x82\xa0"}, {"。", "\x81\x42"},
    {"Ab", "Ab"},   {"　", "\x81\x40"}, {"ー", "\x81\x5b"}, {"Ａ", "\x82\x60"},
};

// The keyword as Shift JIS bytes, which every locale takes as they are.
const std::string keywords[] = {"\x90\xe6\x90\xb6", "\x90\xb6", "\xb1\x82\xa0", "Ab", "\x81\x42\x90\xe6", "\x81\x5b"};
const std::vector<std::string> options[] = {{}, {"-w"}, {"-n", "-x40"}, {"-i", "-x250", "-o100"}, {"-m3"},
                                            {"-d1", "-o-10"}, {"-c21"}, {"-t1", "-f"}};

// What the tokens Ａ, ー and 　 (15, 14, 13) become in the text only UTF-8 holds.
const std::string utf8_only[3] = {"𠮷", "—", "\xff"};
// The keywords for that text, typed in UTF-8: the first two take their codes from the keywords.
const std::string utf8_only_keywords[4] = {"𠮷", "—先", "\x81\x5c", "先生"};
// The same for the text that reaches the limit: the geta mark, a keyword naming the file's second
// user-defined code by number (Shift JIS bytes), the first of the many characters.
const std::string limit_keywords[4] = {"先生", "生〓", "\x90\xe6\xf0\x41", "Ā"};

// 2,000 distinct characters CP932 lacks in UTF-8: two-byte ones, then four-byte ones.
const std::vector<std::string>& many_characters() {
    static const std::vector<std::string> all = [] {
        const zad::Cp932Tables& tables = zad::platform::cp932_tables();
        std::vector<std::string> out;
        for (char32_t c = 0x100; c < 0x800 && out.size() < 1000; ++c)
            if (tables.kind[c] == zad::MapKind::none) zad::append_utf8(out.emplace_back(), c);
        for (char32_t c = 0x20000; out.size() < 2000; ++c) zad::append_utf8(out.emplace_back(), c);
        return out;
    }();
    return all;
}

std::string run_on(const std::vector<std::string>& args, const std::string& text, bool every_line = false) {
    zad::platform::MemoryFiles files = fuzz::memory_files();
    files.files[fuzz::dir + "/a.txt"] = text;
    zad::RunOptions options;
    options.dbcs_active = 1;
    options.read_every_line = every_line;
    const fuzz::Output r = fuzz::run_zad(args, files, options, true);
    return std::to_string(r.code) + "\n" + r.out + "\n--\n" + r.err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string& keyword = keywords[data[0] % 6];
    const std::vector<std::string>& option = options[(data[1] & 0x7F) % 8];
    const bool limit = (data[0] >> 5) == 7;
    std::size_t next_many = 0;
    std::string utf8 = data[1] & 0x80 ? "\xEF\xBB\xBF" : "", sjis, only = utf8;
    for (std::size_t i = 2; i < size; ++i) {
        const int token = data[i] & 15;
        const Token& t = tokens[token];
        for (unsigned r = 0; r <= unsigned(data[i] >> 6); ++r) {
            utf8 += t.utf8, sjis += t.sjis;
            if (limit && token == 15) {
                for (int k = 0; k < 97; ++k, next_many = (next_many + 1) % many_characters().size())
                    only += many_characters()[next_many];
            } else {
                only += token >= 13 ? utf8_only[15 - token] : t.utf8;
            }
        }
    }
    std::vector<std::string> args = {"zad"};
    args.insert(args.end(), option.begin(), option.end());
    args.push_back(keyword);
    args.push_back("a.txt");
    const std::string from_sjis = run_on(args, sjis), from_utf8 = run_on(args, utf8);
    // A SIGINT or SIGTERM meant for the fuzzer ends a run as interrupted: nothing to compare.
    const std::string interrupted = "Interrupted!";
    if (from_sjis.find(interrupted) != std::string::npos || from_utf8.find(interrupted) != std::string::npos) return 0;
    std::string expected;
    zad::cp932_to_utf8(zad::platform::cp932_tables(), nullptr, from_sjis, expected);
    if (from_utf8 != expected) {
        // The case is written into the working directory, where the fuzzer runs.
        fuzz::save_file("utf8_fuzz-mismatch.txt", utf8);
        fuzz::save_file("utf8_fuzz-mismatch.expected", expected);
        fuzz::save_file("utf8_fuzz-mismatch.utf8", from_utf8);
        std::fprintf(stderr, "utf8_fuzz: the UTF-8 file gives other lines than its Shift JIS twin\n");
        std::abort();
    }
    args[args.size() - 2] = (limit ? limit_keywords : utf8_only_keywords)[(data[0] >> 3) % 4];
    const std::string usual = run_on(args, only), plain = run_on(args, only, true);
    if (usual.find(interrupted) != std::string::npos || plain.find(interrupted) != std::string::npos) return 0;
    if (usual != plain) {
        fuzz::save_file("utf8_fuzz-mismatch.txt", only);
        fuzz::save_file("utf8_fuzz-mismatch.expected", plain);
        fuzz::save_file("utf8_fuzz-mismatch.utf8", usual);
        std::fprintf(stderr, "utf8_fuzz: the faster paths give other bytes than reading every line\n");
        std::abort();
    }
    return 0;
}
