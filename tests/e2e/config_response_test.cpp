// End to end: response files ("@name") and ZAD.CFG, with the built zad linked (or copied) into a
// program directory of its own and run from another working directory, so that "beside the
// program" and "in the current directory" are both exercised. Most cases count hits with -c21,
// which puts one "NAME : N" line per opened file and the total on standard output: that shows
// which files a list brought into the table, in their order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A directory tree removed with everything in it. Its path holds no ".", because a "." anywhere
// in the program's path changes which response-file names are tried beside the program.
struct Tree {
    std::string path;
    Tree() {
        std::string base = fs::temp_directory_path().string();
        if (base.find('.') != std::string::npos) base = "/tmp";
        std::string pattern = base + "/zadrc-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Tree() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
        fs::remove_all(path, ec);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// "{prog}" and "{work}" stand for the program's directory and the working directory, "{PROG}"
// and "{WORK}" for the same in upper case, as zad shows names.
std::string expanded(std::string text, const std::string& prog, const std::string& work) {
    auto upper = [](std::string s) {
        for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    };
    const std::pair<std::string, std::string> marks[] = {
        {"{prog}", prog}, {"{work}", work}, {"{PROG}", upper(prog)}, {"{WORK}", upper(work)}};
    for (const auto& [mark, value] : marks)
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

// A name ending in "/" makes a directory; a file named zad.hlp is made executable (a stand-in
// help viewer); placeholders in the bytes are expanded.
void write_files(const std::string& dir, const Files& files, const std::string& prog, const std::string& work) {
    for (const auto& [name, bytes] : files) {
        const fs::path path = fs::path(dir) / name;
        if (name.ends_with("/")) {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        const std::string text = expanded(bytes, prog, work);
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        if (path.filename() == "zad.hlp") chmod(path.c_str(), 0755);
    }
}

// The built zad in dir/zad: a hard link where the file system allows one, else a copy. Either
// way /proc/self/exe names dir/zad, so dir is "the program's directory" of the run.
std::string install_zad(const std::string& dir) {
    fs::create_directories(dir);
    const std::string zad = dir + "/zad";
    std::error_code ec;
    fs::create_hard_link(ZAD_BINARY, zad, ec);
    if (ec) fs::copy_file(ZAD_BINARY, zad);
    return zad;
}

// A stand-in help viewer: shows the option string it was given.
const std::string viewer = "#!/bin/sh\nprintf 'viewer %s' \"$1\"\n";

// The count lines of -c21 for the opened files, in order, and the total.
std::string counts(const std::vector<std::pair<std::string, int>>& files) {
    std::string text;
    long total = 0;
    for (const auto& [name, n] : files) {
        text += name + " : " + std::to_string(n) + "\r\n";
        total += n;
    }
    return text + "Total : " + std::to_string(total) + "\r\n";
}

struct Run {
    std::string name;
    Files prog;                     // files beside the program
    Files work;                     // files in the working directory
    std::vector<std::string> args;  // after argv[0]; placeholders expanded
    std::string out;                // placeholders expanded
    std::string err = "";
    int exit_code = 0;
    std::string prog_sub = "";      // where zad is inside the program tree ("" = its top)
    std::vector<std::string> env = {};  // added to the environment (LC_ALL=C otherwise)
};

void PrintTo(const Run& c, std::ostream* os) { *os << c.name; }

std::string run_name(const ::testing::TestParamInfo<Run>& info) { return case_names::readable(info.param.name); }

void run_in_two_directories(const Run& c) {
    Tree prog_tree, work_tree;
    const std::string prog = c.prog_sub.empty() ? prog_tree.path : prog_tree.path + "/" + c.prog_sub;
    const std::string work = work_tree.path;
    const std::string zad = install_zad(prog);
    write_files(prog, c.prog, prog, work);
    write_files(work, c.work, prog, work);
    ProgramRun run{zad, {}, work, c.env, "", ""};
    for (const std::string& a : c.args) run.args.push_back(expanded(a, prog, work));
    const ProgramResult r = run_program(run);
    const std::string out = expanded(c.out, prog, work), err = expanded(c.err, prog, work);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(r.out == out) << "stdout\n" << byte_diff(out, r.out);
    EXPECT_TRUE(r.err == err) << "stderr\n" << byte_diff(err, r.err);
}

class ConfigAndResponse : public ::testing::TestWithParam<Run> {};
TEST_P(ConfigAndResponse, Bytes) { run_in_two_directories(GetParam()); }

const std::string key = "KEY\n";

// Which of the four candidate names is read: the name as typed, the name with the default-extension
// rule, the program's directory followed by the name, and that whole path with the rule.
const std::vector<Run> candidate_cases = {
    {"as typed before the default extension", {{"files", "three.txt"}},
     {{"files", "one.txt"}, {"files.lst", "two.txt"}, {"one.txt", key}, {"two.txt", key}, {"three.txt", key}},
     {"-c21", "KEY", "@files"}, counts({{"ONE.TXT", 1}})},
    {"default extension before the program's directory", {{"files", "three.txt"}},
     {{"files.lst", "two.txt"}, {"two.txt", key}, {"three.txt", key}},
     {"-c21", "KEY", "@files"}, counts({{"TWO.TXT", 1}})},
    {"program's directory as typed before its default extension",
     {{"files", "one.txt"}, {"files.lst", "two.txt"}}, {{"one.txt", key}, {"two.txt", key}},
     {"-c21", "KEY", "@files"}, counts({{"ONE.TXT", 1}})},
    {"program's directory with the default extension", {{"files.lst", "two.txt"}}, {{"two.txt", key}},
     {"-c21", "KEY", "@files"}, counts({{"TWO.TXT", 1}})},
    {"a name ending in a dot gets lst", {}, {{"files.lst", "one.txt"}, {"one.txt", key}},
     {"-c21", "KEY", "@files."}, counts({{"ONE.TXT", 1}})},
    {"a name with an extension gets no other", {{"files.txt", "two.txt"}},
     {{"files.txt.lst", "one.txt"}, {"one.txt", key}, {"two.txt", key}},
     {"-c21", "KEY", "@files.txt"}, counts({{"TWO.TXT", 1}})},
    {"a first dot at the start keeps the name", {{"a.lst", "one.txt"}}, {{"a.lst", "one.txt"}, {"one.txt", key}, {"two.txt", key}},
     {"-c21", "KEY", "@./a", "two.txt"}, counts({{"TWO.TXT", 1}})},
    {"a relative directory in the name, with either separator", {},
     {{"lists/a.lst", "one.txt"}, {"lists/b.lst", "two.txt"}, {"one.txt", key}, {"two.txt", key}},
     {"-c21", "KEY", "@lists/a", "@lists\\b"}, counts({{"ONE.TXT", 1}, {"TWO.TXT", 1}})},
    {"the empty name tries .lst", {}, {{".lst", "one.txt"}, {"one.txt", key}},
     {"-c21", "KEY", "@"}, counts({{"ONE.TXT", 1}})},
    {"the empty name tries .lst beside the program", {{".lst", "two.txt"}}, {{"two.txt", key}},
     {"-c21", "KEY", "@"}, counts({{"TWO.TXT", 1}})},
    {"a dot in the program's directory: no extension beside the program", {{"files.lst", "one.txt"}},
     {{"one.txt", key}, {"two.txt", key}}, {"-c21", "KEY", "@files", "two.txt"}, counts({{"TWO.TXT", 1}}), "", 0, "bin.d"},
    {"a dot in the program's directory: the name as typed beside it", {{"files", "one.txt"}},
     {{"one.txt", key}}, {"-c21", "KEY", "@files"}, counts({{"ONE.TXT", 1}}), "", 0, "bin.d"},
    {"names are found in any case", {{"OTHER.LST", "two.txt"}}, {{"FILES.LST", "one.txt"}, {"one.txt", key}, {"two.txt", key}},
     {"-c21", "KEY", "@files", "@Other"}, counts({{"ONE.TXT", 1}, {"TWO.TXT", 1}})},
    {"an absolute name", {}, {{"lists/l.lst", "one.txt"}, {"one.txt", key}},
     {"-c21", "KEY", "@{work}/lists/l"}, counts({{"ONE.TXT", 1}})},
    {"a missing list adds nothing", {}, {{"two.txt", key}}, {"-c21", "KEY", "@nosuch", "two.txt"}, counts({{"TWO.TXT", 1}})},
    {"a directory is no list", {}, {{"sub/", ""}, {"two.txt", key}}, {"-c21", "KEY", "@sub", "two.txt"},
     counts({{"TWO.TXT", 1}})},
    {"a directory is passed over for the next candidate", {}, {{"sub/", ""}, {"sub.lst", "one.txt"}, {"one.txt", key}},
     {"-c21", "KEY", "@sub"}, counts({{"ONE.TXT", 1}})},
    {"a list in place of its argument", {}, {{"l.lst", "b.txt c.txt"}, {"a.txt", key}, {"b.txt", key}, {"c.txt", key}, {"d.txt", key}},
     {"-c21", "KEY", "a.txt", "@l", "d.txt"}, counts({{"A.TXT", 1}, {"B.TXT", 1}, {"C.TXT", 1}, {"D.TXT", 1}})},
};
INSTANTIATE_TEST_SUITE_P(ResponseCandidates, ConfigAndResponse, ::testing::ValuesIn(candidate_cases), run_name);

Files files_with_key(std::initializer_list<const char*> names) {
    Files files;
    for (const char* n : names) files.push_back({n, key});
    return files;
}

Files with(Files files, const Files& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

const std::string blanks_254(254, ' '), blanks_256(256, ' ');

// How a list is read and split into names.
const std::vector<Run> reading_cases = {
    {"the nine delimiters", {},
     with(files_with_key({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.txt", "i.txt", "j.txt"}),
          {{"l.lst", "a.txt/b.txt c.txt,d.txt|e.txt\tf.txt\x81\x40g.txt\x81\x43h.txt\x81\x5Ei.txt\x81\x45j.txt\n"}}),
     {"-c21", "KEY", "@l"},
     counts({{"A.TXT", 1}, {"B.TXT", 1}, {"C.TXT", 1}, {"D.TXT", 1}, {"E.TXT", 1}, {"F.TXT", 1}, {"G.TXT", 1},
             {"H.TXT", 1}, {"I.TXT", 1}, {"J.TXT", 1}})},
    {"names in order, a wildcard expanded in place", {},
     with(files_with_key({"a.txt", "b.txt", "c2.txt", "c1.txt"}), {{"l.lst", "a.txt,b.txt|c*.txt\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"A.TXT", 1}, {"B.TXT", 1}, {"C1.TXT", 1}, {"C2.TXT", 1}})},
    {"runs of delimiters and delimiters at both ends", {},
     with(files_with_key({"a.txt", "b.txt"}), {{"l.lst", " ,,|\t\x81\x40\x81\x45" "a.txt /, \x81\x43\x81\x5E b.txt\t\t\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"A.TXT", 1}, {"B.TXT", 1}})},
    {"delimiters are whole characters", {},
     with(files_with_key({"\x83\x7Cx.txt", "\x83\x40y.txt", "\x83\x81\x40z.txt", "\x83 w.txt", "\x82\x43v.txt"}),
          {{"l.lst", "\x83\x7Cx.txt \x83\x40y.txt \x83\x81\x40z.txt \x83 w.txt \x82\x43v.txt\n"}}),
     {"-c21", "KEY", "@l"},
     counts({{"\x83\x7CX.TXT", 1}, {"\x83\x40Y.TXT", 1}, {"\x83\x81@Z.TXT", 1}, {"\x83 W.TXT", 1}, {"\x82\x43V.TXT", 1}})},
    {"comments start at the first byte only", {},
     with(files_with_key({"a.txt", "b.txt", "#c.txt", "d.txt", "#e.txt"}),
          {{"l.lst", "#a.txt\n;b.txt\n #c.txt\nd.txt #e.txt\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"#C.TXT", 1}, {"D.TXT", 1}, {"#E.TXT", 1}})},
    {"lines without names and a last line without a line feed", {},
     with(files_with_key({"a.txt"}), {{"l.lst", "\n\n   \n,|/\n//\n\t\x81\x40\n;x\na.txt"}}),
     {"-c21", "KEY", "@l"}, counts({{"A.TXT", 1}})},
    {"a list of delimiters alone brings no file", {{"zad.hlp", viewer}}, {{"l.lst", "/\n //\n / , /\n"}},
     {"KEY", "@l"}, "viewer -H0Y24"},
    {"CR LF lines, and a lone CR is dropped", {},
     with(files_with_key({"a.txt", "bc.txt", "b"}), {{"l.lst", "a.txt\r\nb\rc.txt\r\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"A.TXT", 1}, {"BC.TXT", 1}})},
    {"Ctrl-Z ends the list", {}, with(files_with_key({"a.txt", "b.txt"}), {{"l.lst", "a.txt\n\x1A" "b.txt\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"A.TXT", 1}})},
    {"a NUL byte ends the text of its line", {},
     with(files_with_key({"a.txt", "b.txt", "c.txt"}), {{"l.lst", std::string("a.txt\0b.txt\nc.txt\n", 18)}}),
     {"-c21", "KEY", "@l"}, counts({{"A.TXT", 1}, {"C.TXT", 1}})},
    {"256-byte pieces: a name across the mark is two, a second piece can be a comment", {},
     with(files_with_key({"ab", "cd", "abcd", "d.txt", "e.txt"}),
          {{"l.lst", blanks_254 + "abcd\n" + blanks_256 + "#x d.txt\n" + "e.txt\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"AB", 1}, {"CD", 1}, {"E.TXT", 1}})},
    {"names beginning with - or @ are files", {},
     {{"-i", key}, {"@other", key}, {"other", "x.txt"}, {"x.txt", key}, {"y.txt", "key\n"},
      {"l.lst", "-i\n@other\ny.txt\n"}},
     {"-c21", "KEY", "@l"}, counts({{"-I", 1}, {"@OTHER", 1}, {"Y.TXT", 0}})},
    {"a list that names itself", {}, {{"self.lst", "@self.lst\nself.lst\n"}}, {"-c21", "self", "@self"},
     counts({{"SELF.LST", 2}})},
    {"a wildcard after a directory", {},
     with(files_with_key({"sub/p.txt", "sub/q.txt", "sub/r.doc", "x.dat"}), {{"l.lst", "sub/*.txt\n*.dat\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"SUB/P.TXT", 1}, {"SUB/Q.TXT", 1}, {"X.DAT", 1}})},
    {"ls and find output, absolute paths", {},
     with(files_with_key({"sub/p.txt", "sub/q.txt", "a.txt"}),
          {{"l.lst", "sub/p.txt\nsub/q.txt\n./a.txt\n./sub/p.txt\n{work}/a.txt\n"}}),
     {"-c21", "KEY", "@l"},
     counts({{"SUB/P.TXT", 1}, {"SUB/Q.TXT", 1}, {"./A.TXT", 1}, {"./SUB/P.TXT", 1}, {"{WORK}/A.TXT", 1}})},
    {"a piece with / that is no path is split at it", {},
     with(files_with_key({"a.txt", "b.txt"}), {{"l.lst", "nosuch/a.txt\na.txt/b.txt\n/b.txt\n"}}),
     {"-c21", "KEY", "@l"}, counts({{"A.TXT", 1}, {"A.TXT", 1}, {"B.TXT", 1}, {"B.TXT", 1}})},
    {"an existing directory and a new name stay one name", {},
     with(files_with_key({"a.txt", "b.txt"}), {{"sub/", ""}, {"l.lst", "sub/a.txt\n"}}),
     {"-c21", "KEY", "@l", "b.txt"}, counts({{"B.TXT", 1}})},
    {"a long name in a list and after @", {},
     with(files_with_key({"a.txt"}), {{"l.lst", std::string(5000, 'n') + "/" + std::string(5000, 'm') + "\na.txt\n"}}),
     {"-c21", "KEY", "@" + std::string(5000, 'x'), "@l"}, counts({{"A.TXT", 1}})},
};
INSTANTIATE_TEST_SUITE_P(ResponseReading, ConfigAndResponse, ::testing::ValuesIn(reading_cases), run_name);

// One hit on a line "KEY" read from a.txt, at the default width: the keyword in column 34 of the
// 70 context columns, or in column 39 of 80 without line numbers (-n).
const std::string hit_line = blanks(33) + "KEY/";
const std::string plain = separator("A.TXT") + numbered(1, hit_line);
const std::string unnumbered = separator("A.TXT") + blanks(38) + "KEY/\r\n";
const std::string missed = separator("A.TXT") + "No results!\r\n";
const Files a_txt = {{"a.txt", key}};

// Every bytes value but Ctrl-Z, and no line that begins with "-" or "/".
std::string binary_bytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != 0x1A) bytes += char(b);
    return bytes;
}

const std::vector<Run> config_cases = {
    {"beside the program", {{"ZAD.CFG", "-n\n"}}, a_txt, {"KEY", "a.txt"}, unnumbered},
    {"in the working directory, in any case", {}, with(a_txt, {{"zad.cfg", "-n\n"}}), {"KEY", "a.txt"}, unnumbered},
    {"beside the program in any case", {{"Zad.Cfg", "-n\n"}}, a_txt, {"KEY", "a.txt"}, unnumbered},
    {"both files, the program's directory last", {{"ZAD.CFG", "-i-\n"}}, with(a_txt, {{"ZAD.CFG", "-i\n"}}),
     {"key", "a.txt"}, missed, "", 3},
    {"both files are read", {{"ZAD.CFG", "-n\n"}}, with(a_txt, {{"ZAD.CFG", "-i\n"}}), {"key", "a.txt"}, unnumbered},
    {"the command line comes after both", {{"ZAD.CFG", "-i-\n"}}, with(a_txt, {{"ZAD.CFG", "-i\n"}}),
     {"key", "a.txt", "-i"}, plain},
    {"a line that begins with a blank is ignored", {{"ZAD.CFG", " -n\n\t-n\nx -n\n"}}, a_txt, {"KEY", "a.txt"}, plain},
    {"-x 120: a blank before the number", {{"ZAD.CFG", "-x 120\n"}}, a_txt, {"KEY", "a.txt"},
     separator("A.TXT") + numbered(1, blanks(53) + "KEY/")},
    {"the solidus begins an option line too", {{"ZAD.CFG", "/x\t120\n"}}, a_txt, {"KEY", "a.txt"},
     separator("A.TXT") + numbered(1, blanks(53) + "KEY/")},
    {"-f -3 turns the separator lines off", {{"ZAD.CFG", "-f -3\n"}}, a_txt, {"KEY", "a.txt"}, numbered(1, hit_line)},
    {"-y -5 reaches the help viewer", {{"ZAD.CFG", "-y -5\n"}, {"zad.hlp", viewer}}, {}, {}, "viewer -H0Y-5"},
    {"-e, -h, -? and -v do nothing there", {{"ZAD.CFG", "-e\n-h\n-?1\n-v\n/h /v /e\n-ehv?\n"}, {"zad.hlp", viewer}},
     a_txt, {"-c21", "KEY", "a.txt"}, counts({{"A.TXT", 1}})},
    {"a comment after the options", {{"ZAD.CFG", "-i ; n\n-x100#n\n"}}, a_txt, {"key", "a.txt"},
     separator("A.TXT") + numbered(1, blanks(43) + "KEY/")},
    {"the example file", {{"ZAD.CFG", "-i\n-x120 -n ; remark\nfree text -t\n"}}, a_txt, {"key", "a.txt"},
     separator("A.TXT") + blanks(58) + "KEY/\r\n"},
    {"a last line without a line feed", {{"ZAD.CFG", "-i\n-n"}}, a_txt, {"key", "a.txt"}, unnumbered},
    {"CR LF lines", {{"ZAD.CFG", "-i\r\n-n\r\n"}}, a_txt, {"key", "a.txt"}, unnumbered},
    {"Ctrl-Z ends the file", {{"ZAD.CFG", "-i\n\x1A-n\n"}}, a_txt, {"key", "a.txt"}, plain},
    {"258 characters are one line", {{"ZAD.CFG", "-" + std::string(256, ' ') + "n\n"}}, a_txt, {"KEY", "a.txt"},
     unnumbered},
    {"the 259th character begins a line of its own", {{"ZAD.CFG", "-" + std::string(257, ' ') + "n\n"}}, a_txt,
     {"KEY", "a.txt"}, plain},
    {"the rest of a long line is an option line when it begins with -",
     {{"ZAD.CFG", "x" + std::string(257, ' ') + "-n\n"}}, a_txt, {"KEY", "a.txt"}, unnumbered},
    {"a line of 100,000 bytes", {{"ZAD.CFG", "-i" + std::string(100000, ' ') + "\n-n\n"}}, a_txt,
     {"key", "a.txt"}, unnumbered},
    {"a binary file", {{"ZAD.CFG", binary_bytes() + "\n-n\n"}}, a_txt, {"KEY", "a.txt"}, unnumbered},
    {"an empty file", {{"ZAD.CFG", ""}}, with(a_txt, {{"ZAD.CFG", ""}}), {"KEY", "a.txt"}, plain},
    {"a directory of that name is passed over", {{"ZAD.CFG", "-n\n"}}, with(a_txt, {{"ZAD.CFG/", ""}}),
     {"KEY", "a.txt"}, unnumbered},
    // The program's directory is found in the names' codeset: a UTF-8 directory name whose last
    // byte is a Shift JIS lead byte keeps its "/", a Shift JIS one in a Shift JIS locale its 5Ch.
    {"beside a program under a UTF-8 directory", {{"ZAD.CFG", "-n\n"}}, a_txt, {"KEY", "a.txt"}, unnumbered, "", 0,
     "\xe8\xaa\x9e", {"LC_ALL=C.UTF-8"}},
    {"beside a program under a Shift JIS directory in a Shift JIS locale", {{"ZAD.CFG", "-n\n"}}, a_txt,
     {"KEY", "a.txt"}, unnumbered, "", 0, "\x95\x5c", {"LC_ALL=ja_JP.SJIS"}},
};
INSTANTIATE_TEST_SUITE_P(ConfigFile, ConfigAndResponse, ::testing::ValuesIn(config_cases), run_name);

TEST(ConfigFile, TheProgramsDirectoryAsTheWorkingDirectory) {
    Tree prog;
    const std::string zad = install_zad(prog.path);
    write_files(prog.path, {{"ZAD.CFG", "-n\n"}, {"a.txt", key}, {"l.lst", "a.txt\n"}}, prog.path, prog.path);
    const ProgramResult r = run_program({zad, {"KEY", "@l"}, prog.path, {}, "", ""});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, unnumbered);
}

// The program's directory is the one that holds the executable itself: a symbolic link to zad
// finds ZAD.CFG and lists beside its target, not beside the link.
TEST(ConfigFile, ASymbolicLinkLeadsToTheProgramsOwnDirectory) {
    Tree prog, links, work;
    const std::string zad = install_zad(prog.path);
    fs::create_symlink(zad, links.path + "/zad");
    write_files(prog.path, {{"ZAD.CFG", "-n\n"}, {"l.lst", "a.txt\n"}}, prog.path, work.path);
    write_files(links.path, {{"ZAD.CFG", "-i\n"}, {"m.lst", "a.txt\n"}}, prog.path, work.path);
    write_files(work.path, a_txt, prog.path, work.path);
    const ProgramResult r = run_program({links.path + "/zad", {"KEY", "@l", "@m"}, work.path, {}, "", ""});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, unnumbered);
}

TEST(ConfigResponseBadInput, FifosAreNeitherListsNorConfigurationFiles) {
    Tree prog, work;
    const std::string zad = install_zad(prog.path);
    write_files(work.path, a_txt, prog.path, work.path);
    ASSERT_EQ(mkfifo((work.path + "/ZAD.CFG").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((prog.path + "/ZAD.CFG").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((work.path + "/l.lst").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult r = run_program({zad, {"KEY", "@l", "@l.lst", "a.txt"}, work.path, {}, "", ""});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(r.err, "");
}

TEST(ConfigResponseBadInput, UnreadableListAndConfigurationFile) {
    Tree prog, work;
    const std::string zad = install_zad(prog.path);
    write_files(work.path, with(a_txt, {{"ZAD.CFG", "-n\n"}, {"l.lst", "nosuch.txt\n"}}), prog.path, work.path);
    write_files(prog.path, {{"l.lst", "a.txt\n"}}, prog.path, work.path);
    chmod((work.path + "/ZAD.CFG").c_str(), 0);
    chmod((work.path + "/l.lst").c_str(), 0);
    ProgramRun run{zad, {"KEY", "@l"}, work.path, {}, "", ""};
    if (geteuid() == 0) {
        // Root reads any file: run zad as nobody instead.
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root can read any file";
        chmod(prog.path.c_str(), 0755);
        chmod(work.path.c_str(), 0755);
        run.args.insert(run.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", zad});
        run.program = "/usr/bin/setpriv";
    }
    // The unreadable list in the working directory is passed over for the one beside the program.
    const ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(r.err, "");
}

// The program itself, as a list and as ZAD.CFG: arbitrary bytes, long runs without line feeds.
TEST(ConfigResponseBadInput, TheExecutableAsListAndConfigurationFile) {
    Tree prog, work;
    const std::string zad = install_zad(prog.path);
    fs::copy_file(ZAD_BINARY, work.path + "/ZAD.CFG");
    fs::copy_file(ZAD_BINARY, work.path + "/bin.lst");
    write_files(work.path, a_txt, prog.path, work.path);
    const ProgramResult r = run_program({zad, {"-c21", "KEY", "@bin", "a.txt"}, work.path, {}, "", ""});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.exit_code << "\n" << visible_bytes(r.err.substr(0, 400));
}

// A list of 100,000 names: the table takes the first 4096, the rest of the list is still read
// (its names counted for the full table's message), the run stays quick, and options after the
// list still count; a file argument after it adds nothing and ends the reading of the arguments
// (-i is never seen).
TEST(ResponseTableFull, AListOf100000Names) {
    Tree prog, work;
    const std::string zad = install_zad(prog.path);
    // Odd lines name a.txt; even lines a missing file in a directory, then a.txt.
    std::string list;
    std::vector<bool> opened;  // per entry, in table order
    for (int i = 0; i < 100000; ++i) {
        if (i % 2) {
            list += "a.txt\n";
            opened.push_back(true);
        } else {
            list += "sub/x" + std::to_string(i) + ".txt a.txt\n";
            opened.insert(opened.end(), {false, true});
        }
    }
    write_files(work.path, {{"big.lst", list}, {"a.txt", "KEY\nkey\n"}, {"b.txt", "KEY\n"}, {"sub/", ""}}, prog.path,
                work.path);
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult r = run_program({zad, {"KEY", "@big", "-c21", "b.txt", "-i"}, work.path, {}, "", ""});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    std::string expected;
    int total = 0;
    for (int i = 0; i < 4096; ++i)
        if (opened[std::size_t(i)]) expected += "A.TXT : 1\r\n", ++total;
    expected += "Total : " + std::to_string(total) + "\r\n";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out == expected) << byte_diff(expected, r.out);
    // 150,000 names in the list and b.txt, less the 4096 in the table; -i is no name.
    EXPECT_EQ(r.err, "zad: the file table is full: 145905 names were not searched; run zad once per 4096 names, "
                     "e.g. one response file each (see man zad)\r\n");
}

// Lists written by the usual tools, run through a shell in the working directory.
TEST(ResponseFile, ListsMadeByLsAndFind) {
    Tree prog, work;
    const std::string zad = install_zad(prog.path);
    write_files(work.path, with(files_with_key({"en/b.txt", "en/a.txt", "ja/c.txt"}), {{"en/notes.doc", key}}),
                prog.path, work.path);
    const std::string script = "ls en/*.txt > ls.lst && find . -name '*.txt' | sort > find.lst && "
                               "ls -d \"$PWD\"/ja/*.txt > abs.lst && exec " + zad + " -c21 KEY @ls @find @abs.lst";
    const ProgramResult r = run_program({"/bin/sh", {"-c", script}, work.path, {}, "", ""});
    const std::string upper_work = expanded("{WORK}", prog.path, work.path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, counts({{"EN/A.TXT", 1}, {"EN/B.TXT", 1}, {"./EN/A.TXT", 1}, {"./EN/B.TXT", 1},
                             {"./JA/C.TXT", 1}, {upper_work + "/JA/C.TXT", 1}}));
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace e2e
