// The help as a person sees it: zad.hlp, and zad's help requests, run in a real terminal under
// tmux (a private server per test), keys sent, and the screen read back with capture-pane.
// The terminal speaks UTF-8 (LC_ALL=C.UTF-8), so the Shift JIS pages must arrive converted.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/help/help_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_screen.h"

namespace {

// Waits for the command to end and checks that it ended with 0 and left the modes as it found them.
void expect_clean_end(const TmuxScreen& t) {
    ASSERT_TRUE(t.wait_until([&] { return t.finished(); })) << t.screen_dump();
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.file("modes.after"), t.file("modes.before"));
}

const std::string hlp = shell_quoted(ZAD_HLP_BINARY);
const std::string title = "KWIC形式出力の検索TOOL ZAD.EXE ver.1.05' FOR DOS/V";
const std::string rule(79, '=');

// A signal while the viewer waits for a key ends it as Q does: exit 0, terminal modes put back.
TEST(HelpInTerminal, TerminateSignalRestoresTheTerminal) {
    for (int signal_number : {SIGTERM, SIGHUP}) {
        TmuxScreen t(80, 25, "( sh -c 'echo $PPID' > viewer.pid; exec " + hlp + " -H0Y24 )");
        ASSERT_TRUE(t.wait_for_row(24, "less>")) << t.screen_dump();
        const int pid = std::stoi(t.file("viewer.pid"));
        ASSERT_EQ(kill(pid, signal_number), 0);
        expect_clean_end(t);
    }
}

// Any other signal whose default ends the viewer gives the terminal back first, then ends it so.
TEST(HelpInTerminal, EndingSignalGivesTheTerminalBackFirst) {
    for (int signal_number : {SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(signal_number);
        TmuxScreen t(80, 25, "ulimit -c 0; ( sh -c 'echo $PPID' > viewer.pid; exec " + hlp + " -H0Y24 )");
        ASSERT_TRUE(t.wait_for_row(24, "less>")) << t.screen_dump();
        ASSERT_EQ(kill(std::stoi(t.file("viewer.pid")), signal_number), 0);
        ASSERT_TRUE(t.wait_until([&] { return t.finished(); })) << t.screen_dump();
        EXPECT_EQ(t.file("status"), std::to_string(128 + signal_number) + "\n");
        EXPECT_EQ(t.file("modes.after"), t.file("modes.before"));
    }
}

// Keys come from the person at the terminal, whatever standard input is: text piped in is not
// read as keystrokes (it would page on and quit), and a closed standard input changes nothing.
TEST(HelpInTerminal, KeysComeFromTheTerminalWhateverStandardInputIs) {
    const std::string keys = "printf '          q' | ";
    for (const std::string& command : {keys + hlp + " -H0Y24", keys + shell_quoted(ZAD_BINARY), hlp + " -H0Y24 <&-"}) {
        SCOPED_TRACE(command);
        TmuxScreen t(80, 25, command);
        ASSERT_TRUE(t.wait_for_row(24, "less>")) << t.screen_dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time to read the pipe, were it read
        EXPECT_FALSE(t.finished()) << t.screen_dump();
        EXPECT_TRUE(t.rows()[0].starts_with(title)) << t.screen_dump();
        t.send({"q"});
        expect_clean_end(t);
    }
}

TEST(HelpInTerminal, FirstPageScrollBackAndQuit) {
    TmuxScreen t(80, 25, hlp + " -H0Y24");
    ASSERT_TRUE(t.wait_for_row(24, "less>")) << t.screen_dump();
    auto rows = t.rows();
    EXPECT_TRUE(rows[0].starts_with(title)) << rows[0];
    EXPECT_EQ(rows[1], rule);
    EXPECT_EQ(rows[2], "【オプション】");
    EXPECT_EQ(rows[3], "  -i : 大文字・小文字を同一視します      -w : 単語の区切りを認識します");
    EXPECT_EQ(rows[16], ">ZAD [option] 検索ﾊﾟﾀｰﾝ [-e [検索ﾊﾟﾀｰﾝ]] 検索対象ﾌｧｲﾙ [@files[.[lst]]]");
    EXPECT_EQ(rows[23], "　・-hオプション指定時は検索パターン・検索対象ファイル・他のオプション指定は一");
    EXPECT_EQ(rows[24], "less>");

    // A key writes the next line at the bottom; the screen moves up by one row.
    t.send({"Space"});
    ASSERT_TRUE(t.wait_for_row(23, "　　切無視します")) << t.screen_dump();
    ASSERT_TRUE(t.wait_for_row(24, "less>")) << t.screen_dump();
    EXPECT_EQ(t.rows()[0], rule);

    // Up brings the first line back at the top and keeps the prompt.
    t.send({"Up"});
    ASSERT_TRUE(t.wait_for_row(0, title)) << t.screen_dump();
    rows = t.rows();
    EXPECT_EQ(rows[1], rule);
    EXPECT_EQ(rows[23], "　・-hオプション指定時は検索パターン・検索対象ファイル・他のオプション指定は一");
    EXPECT_EQ(rows[24], "less>");

    t.send({"q"});
    expect_clean_end(t);
}

TEST(HelpInTerminal, PageDownAndTop) {
    TmuxScreen t(80, 25, hlp + " -H1Y24");
    ASSERT_TRUE(t.wait_for_row(24, "less>")) << t.screen_dump();
    t.send({"NPage"});
    ASSERT_TRUE(t.wait_for_row(0, "   以上はマッチした場合出力します。")) << t.screen_dump();
    EXPECT_EQ(t.rows()[23], "    -t or -t0　: ファイル名を入力そのまま行頭に出力します");
    t.send({"t"});
    ASSERT_TRUE(t.wait_for_row(0, title)) << t.screen_dump();
    EXPECT_EQ(t.rows()[23], "    -e11 : 第1キーワードの前から探します(簡易文末判定あり)");
    t.send({"q"});
    expect_clean_end(t);
}

TEST(HelpInTerminal, KeyPageFitsAndEndsAtOnce) {
    TmuxScreen t(80, 25, hlp + " -H2Y24");
    expect_clean_end(t);
    const auto rows = t.rows();
    EXPECT_TRUE(rows[0].starts_with(title));
    EXPECT_EQ(rows[2], "【ヘルプのヘルプ】");
    EXPECT_EQ(rows[3], "　ヘルプ画面では\"less>\"が表示されていれば以下のキーが有効です。");
    // The arrow takes one column on this terminal: a blank keeps the two columns it has in Shift JIS.
    EXPECT_EQ(rows[4], "　　↑ ：上方向へ１行逆スクロールします");
    EXPECT_EQ(rows[14], "　　その他のキー：画面を１行スクロールします");
    for (const std::string& row : rows) EXPECT_FALSE(row.starts_with("less>"));
}

// With the error stream in a file the text stays Shift JIS, byte for byte, and the screen
// control goes to the terminal alone; the terminal's size still decides the layout.
struct RedirectCase {
    std::string name;
    int width;
    ExpectedOutput expected;
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class RedirectedHelp : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectedHelp, ErrorStreamHoldsShiftJisAndNoControlSequences) {
    const RedirectCase& c = GetParam();
    TmuxScreen t(c.width, 25, hlp + " -H0Y24 2>help.out");
    ASSERT_TRUE(t.wait_until([&] { return t.file("help.out").find("less>") != std::string::npos; }))
        << t.screen_dump();
    t.send({"q"});
    expect_clean_end(t);
    const std::string out = t.file("help.out");
    EXPECT_EQ(out, c.expected.bytes) << byte_diff(c.expected.bytes, out);
    // The text area was cleared on the terminal itself.
    const auto rows = t.rows();
    for (std::size_t i = 0; i < 24 && i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << "row " << i;
}

ExpectedOutput with_margin(int margin) {
    ExpectedOutput e;
    e.margin = margin;
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, RedirectedHelp,
    ::testing::Values(RedirectCase{"Width80", 80, ExpectedOutput().lines(0, 24).prompt(24).quit()},
                      // (132 - 80) / 2 blanks before every line.
                      RedirectCase{"Width132", 132, with_margin(26).lines(0, 24).prompt(24).quit()},
                      // Below 80 columns a fill writes half the lines.
                      RedirectCase{"Width40", 40, ExpectedOutput().lines(0, 12).prompt(24).quit()}),
    case_names::ByName());

// zad itself: a help request, or a command line without keyword or file, puts the viewer in its
// place with the argument built from the options.
struct LaunchCase {
    std::string args;
    std::size_t row;       // a row that shows which page, at which fill
    std::string row_text;  // the row's beginning
    bool prompt;           // "less>" at the bottom, else the page ended by itself
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << (c.args.empty() ? "no arguments" : c.args); }

class ZadHelp : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(ZadHelp, StartsTheViewer) {
    const LaunchCase& c = GetParam();
    TmuxScreen t(80, 25, shell_quoted(ZAD_BINARY) + " " + c.args);
    if (c.prompt) {
        ASSERT_TRUE(t.wait_for_row(24, "less>")) << t.screen_dump();
        EXPECT_TRUE(t.rows()[c.row].starts_with(c.row_text)) << t.screen_dump();
        t.send({"q"});
        expect_clean_end(t);
    } else {
        expect_clean_end(t);
        EXPECT_TRUE(t.rows()[c.row].starts_with(c.row_text)) << t.screen_dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Launch, ZadHelp,
    ::testing::Values(
        LaunchCase{"", 2, "【オプション】", true}, LaunchCase{"-h", 0, title, true},
        LaunchCase{"-h2", 2, "【ヘルプのヘルプ】", false},
        LaunchCase{"先生", 2, "【オプション】", true},
        // Page 2 in fills of 50 lines on a 25-row screen: lines 27 to 50 stay above the prompt.
        LaunchCase{"-h1 -y50 -b", 23, "  -v : ヴァージョンを表示して終了します。", true}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) {
        return info.param.args.empty() ? std::string("no_arguments") : case_names::readable(info.param.args);
    });

}  // namespace
