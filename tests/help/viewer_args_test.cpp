// The viewer's start-up: its option argument read into the page, the fill and the beep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/viewer.h"
#include "tests/support/case_name.h"

namespace {

struct ArgsCase {
    std::vector<std::string> args;
    int page;
    int fill_lines;
    bool beep;
};

void PrintTo(const ArgsCase& c, std::ostream* os) {
    if (c.args.empty()) *os << "no arguments";
    for (const std::string& a : c.args) *os << '[' << a << ']';
}

class ViewerArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ViewerArguments, SetPageFillAndBeep) {
    const ArgsCase& c = GetParam();
    zad::help::Viewer viewer;
    zad::help::start_viewer(viewer, {80, 25}, c.args);
    EXPECT_EQ(viewer.page_number, c.page);
    EXPECT_EQ(viewer.fill_lines, c.fill_lines);
    EXPECT_EQ(viewer.beep_on, c.beep);
    EXPECT_EQ(viewer.body_height, 24);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewerArguments,
    ::testing::Values(
        // What the search program passes.
        ArgsCase{{"-H0Y24"}, 1, 24, false}, ArgsCase{{"-H1Y50B"}, 2, 50, true},
        ArgsCase{{"-H2Y24"}, 3, 24, false}, ArgsCase{{"-H1Y-5"}, 2, 24, false},
        // No argument, and pages out of range.
        ArgsCase{{}, 1, 24, false}, ArgsCase{{"-H5"}, 1, 24, false}, ArgsCase{{"-H-3"}, 1, 24, false},
        ArgsCase{{"-H-"}, 1, 24, false}, ArgsCase{{"-H"}, 1, 24, false}, ArgsCase{{"-H99999"}, 1, 24, false},
        // Y: 0, negative (minus form or after a blank) and missing give the screen's text height.
        ArgsCase{{"-Y0"}, 1, 24, false}, ArgsCase{{"-Y-"}, 1, 24, false}, ArgsCase{{"-Y -7"}, 1, 24, false},
        ArgsCase{{"-Y+7"}, 1, 7, false}, ArgsCase{{"-Y 7"}, 1, 7, false},
        // Lower case, "?" for H, letters anywhere, other characters passed over.
        ArgsCase{{"-h1y10b"}, 2, 10, true}, ArgsCase{{"-?2"}, 3, 24, false},
        ArgsCase{{"-xH1zY9q"}, 2, 9, false}, ArgsCase{{"-HY5"}, 1, 5, false},
        // B- switches the beep off again; later letters and arguments win.
        ArgsCase{{"-BB-"}, 1, 24, false}, ArgsCase{{"-B", "-H2", "-H1"}, 2, 24, true},
        // Only arguments beginning with "-" count, and an empty argument ends the reading.
        ArgsCase{{"H2", "/H2"}, 1, 24, false}, ArgsCase{{"-H1", "", "-H2B"}, 2, 24, false}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return case_names::readable(info.param.args); });

TEST(ViewerStartUp, TextAreaIsTheScreenAboveItsBottomRow) {
    zad::help::Viewer viewer;
    zad::help::start_viewer(viewer, {132, 50}, {"-H0"});
    EXPECT_EQ(viewer.body_height, 49);
    EXPECT_EQ(viewer.fill_lines, 49);
    EXPECT_EQ(viewer.screen_width, 132);
    // A one-row terminal still has a row of text.
    zad::help::start_viewer(viewer, {80, 1}, {});
    EXPECT_EQ(viewer.body_height, 1);
}

}  // namespace
