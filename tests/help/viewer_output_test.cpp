// The built zad.hlp without a terminal: keys on standard input, the exact bytes of its error
// stream compared. With no screen the size is 80 x 25 (24 text rows) and nothing but the text
// reaches the error stream, which stays Shift JIS whatever the locale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/help/help_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/run_program.h"

namespace {

const std::string page_up = "\x1b[5~";
const std::string page_down = "\x1b[6~";
const std::string up_csi = "\x1b[A";
const std::string up_ss3 = "\x1bOA";

struct OutputCase {
    std::string name;
    std::vector<std::string> args;
    std::string keys;
    std::string expected;
};

std::vector<OutputCase> cases() {
    using E = ExpectedOutput;
    std::vector<OutputCase> c;
    c.push_back({"QuitAtFirstPrompt", {"-H0Y24"}, "q", E().lines(0, 24).prompt(24).quit().bytes});
    c.push_back({"EndOfInputActsAsQ", {"-H0Y24"}, "", E().lines(0, 24).prompt(24).quit().bytes});
    {
        // Five keys bring lines 25 to 29, the sixth the closing blank, and the viewer ends.
        E e;
        e.lines(0, 24).prompt(24).one_line(24);
        for (int i = 25; i <= 29; ++i) e.prompt(23).one_line(i);
        c.push_back({"OtherKeysScrollToTheEnd", {"-H0Y24"}, "  \r\x03\x1b[B" "x" "never read", e.bytes});
    }
    c.push_back({"PageThreeFitsAndEndsAtOnce", {"-H2Y24"}, "q", E().on_page(3).lines(0, 20).bytes});
    // T at the first screen does nothing; B shows lines 6 to 29; the next key ends the page.
    c.push_back({"TopThenBottom", {"-H0Y24"}, "TB ",
                 E().lines(0, 24).prompt(24).prompt(23).lines(5, 29).prompt(0).one_line(29).bytes});
    {
        // Page 2: PageUp at the first screen does nothing, PageDown goes on a screenful, PageUp
        // comes back to the top; Up in both key forms, once scrolling back and once doing nothing;
        // then B starts a fill (line 54 on) that reaches the end of the page.
        E e;
        e.on_page(2).lines(0, 24).prompt(24);
        e.prompt(23);                      // PageUp: nothing
        e.lines(24, 48).prompt(0);         // PageDown
        e.lines(0, 24).prompt(0);          // PageUp: back to the top
        e.one_line(24).prompt(23);         // space
        e.lines(0, 1).text("\rless>");     // Up: the line that comes back at the top
        e.prompt(23);                      // Up again: nothing (next line is 24)
        e.prompt(23).lines(53, 63);        // B
        c.push_back({"PagingOnPageTwo", {"-H1Y24"},
                     page_up + page_down + page_up + " " + up_ss3 + up_csi + "B", e.bytes});
    }
    {
        // PageUp goes back two text heights from the next line: to the top when that leaves
        // line 0 or 1, else to that line.
        E e;
        e.on_page(2).lines(0, 24).prompt(24);
        e.lines(24, 48).prompt(0).one_line(48).prompt(23);  // PageDown, space: next line 49
        e.lines(0, 24).prompt(0);                           // PageUp: 49 - 48 = 1, the top
        e.lines(24, 48).prompt(0).one_line(48).prompt(23).one_line(49).prompt(23);
        e.lines(2, 26).prompt(0).quit();                    // PageUp: 50 - 48 = 2
        c.push_back({"PageUpByTwoTextHeights", {"-H1Y24"},
                     page_down + " " + page_up + page_down + "  " + page_up + "q", e.bytes});
    }
    {
        // The bell rings once at start, not again when the pages change; 2 and 3 switch pages.
        E e;
        e.text("\a").lines(0, 24).prompt(24).text("         \r");
        e.on_page(2).lines(0, 24).prompt(0).text("         \r");
        e.on_page(3).lines(0, 20);
        c.push_back({"BeepOnceAndPageSwitch", {"-H0Y24B"}, "23", e.bytes});
    }
    {
        // Fills write the Y lines while PageDown counts with the screen's text height: from line
        // 10 the bottom (29) is less than 24 lines away, so the screen starts at line 6.
        E e;
        e.lines(0, 10).prompt(24).lines(5, 15).prompt(0).quit();
        c.push_back({"FillOfYLinesPageDownByScreen", {"-H0Y10"}, page_down + "q", e.bytes});
    }
    {
        // Page 3 with 5-line fills: B and PageDown would start 4 lines before the first line;
        // they start at the first line instead.
        E e;
        e.on_page(3).lines(0, 5).prompt(24).lines(0, 5).prompt(0).quit();
        c.push_back({"BottomNeverBeforeFirstLine", {"-H2Y5"}, "bq", e.bytes});
        E f;
        f.on_page(3).lines(0, 5).prompt(24).lines(0, 5).prompt(0).quit();
        c.push_back({"PageDownNeverBeforeFirstLine", {"-H2Y5"}, page_down + "q", f.bytes});
    }
    {
        // A lone ESC at the end of the input is a key of its own.
        E e;
        e.lines(0, 24).prompt(24).one_line(24).prompt(23).quit();
        c.push_back({"LoneEscIsAKey", {"-H0Y24"}, "\x1b", e.bytes});
    }
    return c;
}

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class ViewerOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ViewerOutput, WritesExactBytesOnTheErrorStream) {
    const OutputCase& c = GetParam();
    ProgramRun run;
    run.program = ZAD_HLP_BINARY;
    run.args = c.args;
    run.stdin_bytes = c.keys;
    run.env = {"LC_ALL=C.UTF-8", "TERM=xterm"};  // not a terminal: neither converts nor controls
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.expected) << byte_diff(c.expected, result.err);
}

INSTANTIATE_TEST_SUITE_P(Keys, ViewerOutput, ::testing::ValuesIn(cases()), case_names::ByName());

}  // namespace
