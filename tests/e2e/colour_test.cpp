// Keyword colours on a real terminal (tmux): keyword 1 in bold red, the occurrence of keyword 2
// that let the line through in green, nothing else marked, the columns where they are without
// colours; no colours with NO_COLOR or on a terminal that has none; and output redirected from a
// terminal keeps the bytes it has without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/tmux_screen.h"

namespace e2e {
namespace {

// The attributes of one screen cell, as tmux reports them.
struct Cell {
    bool bold = false;
    int foreground = -1;  // -1: the default colour, else 0-7
};

bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

// One captured row (`capture-pane -e`: UTF-8 text with SGR sequences) as its text and the
// attributes of each column; a wide character fills two columns.
struct StyledRow {
    std::string text;
    std::vector<Cell> cells;
};

StyledRow parse_row(const std::string& row) {
    StyledRow out;
    Cell now;
    for (std::size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
            const std::size_t end = row.find_first_of("ABCDHJKmfsu", i + 2);
            if (end == std::string::npos) break;
            if (row[end] == 'm') {
                std::vector<int> params = {0};
                for (std::size_t j = i + 2; j < end; ++j) {
                    if (row[j] == ';') params.push_back(0);
                    else params.back() = params.back() * 10 + (row[j] - '0');
                }
                for (std::size_t k = 0; k < params.size(); ++k) {
                    const int p = params[k];
                    if (p == 0) now = Cell{};
                    else if (p == 1) now.bold = true;
                    else if (p == 22) now.bold = false;
                    else if (p >= 30 && p <= 37) now.foreground = p - 30;
                    else if (p == 39) now.foreground = -1;
                    else if (p == 38 || p == 48) k += (k + 1 < params.size() && params[k + 1] == 5) ? 2 : 4;
                }
            }
            i = end + 1;
            continue;
        }
        const auto b = static_cast<unsigned char>(row[i]);
        const std::size_t size = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = size == 1 ? b : size == 2 ? b & 0x1F : size == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; k < size && i + k < row.size(); ++k) c = c << 6 | (row[i + k] & 0x3F);
        out.text += row.substr(i, size);
        out.cells.insert(out.cells.end(), is_wide(c) ? 2 : 1, now);
        i += size;
    }
    return out;
}

// The screen column at which a UTF-8 piece of the row's text begins, or -1.
int column_of(const std::string& text, const std::string& piece) {
    const std::size_t at = text.find(piece);
    if (at == std::string::npos) return -1;
    return int(parse_row(text.substr(0, at)).cells.size());
}

int width_of(const std::string& piece) { return int(parse_row(piece).cells.size()); }

const std::string sensei_sjis = "\x90\xe6\x90\xb6";  // 先生
const Files fixtures = {
    {"a.txt", "the cat saw the dog and the bird\r\n"},
    {"j.txt", "\x8d\xa1\x93\xfa\x82\xcd" + sensei_sjis + "\x82\xc9\x89\xef\x82\xa4\r\n"},  // 今日は先生に会う
    {"u.txt", "今日は先生に会う\n"},  // the same in UTF-8
};

struct ColourCase {
    const char* name;
    std::string command;   // after `zad`, run in the fixture directory
    std::string env;       // assignments before it
    std::string keyword1;  // as shown (UTF-8); empty: nothing may be marked
    std::string keyword2;  // as shown; empty: keyword 2 is not marked
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

// Runs the command in an 80x24 pane and returns the styled row of its first concordance line.
StyledRow concordance_row(const std::string& command) {
    TmuxScreen t;
    for (const auto& [name, bytes] : fixtures) t.dir.write(name, bytes);
    t.start(80, 24, "", command);
    EXPECT_TRUE(t.wait_until([&] { return t.finished(); })) << t.screen_dump();
    std::istringstream screen(t.tmux({"capture-pane", "-p", "-e", "-t", "zad"}).out);
    for (std::string row; std::getline(screen, row);)
        if (row.starts_with("      1 | ")) return parse_row(row);
    ADD_FAILURE() << "no concordance line on the screen:\n" << t.screen_dump();
    return {};
}

class KeywordColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(KeywordColour, MarksTheKeywordCellsOnly) {
    if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
    const ColourCase& c = GetParam();
    const std::string zad = shell_quoted(ZAD_BINARY) + " " + c.command;
    const StyledRow row = concordance_row(c.env + " " + zad);
    const StyledRow plain = concordance_row("NO_COLOR=1 " + zad);
    ASSERT_FALSE(row.cells.empty());
    EXPECT_EQ(row.text, plain.text) << "the colours move no column";
    const int k1 = c.keyword1.empty() ? -1 : column_of(row.text, c.keyword1);
    const int k2 = c.keyword2.empty() ? -1 : column_of(row.text, c.keyword2);
    if (!c.keyword1.empty()) {
        ASSERT_GE(k1, 0) << row.text;
    }
    if (!c.keyword2.empty()) {
        ASSERT_GE(k2, 0) << row.text;
    }
    for (int col = 0; col < int(row.cells.size()); ++col) {
        const Cell& cell = row.cells[std::size_t(col)];
        const bool in1 = k1 >= 0 && col >= k1 && col < k1 + width_of(c.keyword1);
        const bool in2 = k2 >= 0 && col >= k2 && col < k2 + width_of(c.keyword2);
        if (in1) {
            EXPECT_TRUE(cell.bold && cell.foreground == 1) << "keyword 1 at column " << col << ": " << row.text;
        } else if (in2) {
            EXPECT_TRUE(!cell.bold && cell.foreground == 2) << "keyword 2 at column " << col << ": " << row.text;
        } else {
            EXPECT_TRUE(!cell.bold && cell.foreground == -1) << "column " << col << " is marked: " << row.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeywordColour, ::testing::Values(
    ColourCase{"keyword 1", "cat a.txt", "", "cat", ""},
    ColourCase{"keyword 2 to the right", "cat a.txt -e dog", "", "cat", "dog"},
    ColourCase{"keyword 2 to the left", "bird a.txt -e1 cat", "", "bird", "cat"},
    ColourCase{"keyword 2 that must be absent is not marked", "cat a.txt -e-1 cow", "", "cat", ""},
    ColourCase{"ignore case", "-i CAT a.txt -e DOG", "", "cat", "dog"},
    ColourCase{"Japanese converted for the terminal", "先生 j.txt", "", "先生", ""},
    ColourCase{"a UTF-8 file", "先生 u.txt -e1 今日", "", "先生", "今日"},
    ColourCase{"an empty NO_COLOR leaves the colours on", "cat a.txt", "NO_COLOR=", "cat", ""},
    ColourCase{"NO_COLOR set", "cat a.txt -e dog", "NO_COLOR=1", "", ""},
    ColourCase{"a terminal without colours", "cat a.txt -e dog", "TERM=vt100", "", ""}
), case_names::ByName());

// From a terminal, output into a file or a pipe has exactly the bytes it has without a terminal.
TEST(KeywordColour, RedirectedOutputKeepsItsBytes) {
    if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
    TempDir plain;
    for (const auto& [name, bytes] : fixtures) plain.write(name, bytes);
    for (const std::string args : {"cat a.txt -e dog", "bird a.txt -e1 cat", "-f1 先生 j.txt"}) {
        std::vector<std::string> argv;
        std::istringstream words(args);
        for (std::string w; words >> w;) argv.push_back(w);
        const ProgramResult expected = run_program({ZAD_BINARY, argv, plain.path, {"LC_ALL=C.UTF-8"}, "", ""});
        ASSERT_EQ(expected.exit_code, 0) << args;
        TmuxScreen t;
        for (const auto& [name, bytes] : fixtures) t.dir.write(name, bytes);
        const std::string zad = shell_quoted(ZAD_BINARY) + " " + args;
        t.start(80, 24, "", zad + " > file.out; " + zad + " | cat > pipe.out");
        ASSERT_TRUE(t.wait_until([&] { return t.finished(); })) << t.screen_dump();
        EXPECT_TRUE(t.file("file.out") == expected.out) << args << "\n" << byte_diff(expected.out, t.file("file.out"));
        EXPECT_TRUE(t.file("pipe.out") == expected.out) << args << "\n" << byte_diff(expected.out, t.file("pipe.out"));
    }
}

}  // namespace
}  // namespace e2e
