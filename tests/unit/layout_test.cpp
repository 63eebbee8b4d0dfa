// The layout arithmetic and the composition and cut of a concordance window.
#include <gtest/gtest.h>

#include <string>

#include "output/layout.h"

namespace zad {
namespace {

struct WidthCase {
    bool tags, no_numbers;
    int longest_name;
    int tag_width, line_number_width, context_width, keyword_column, line_format;
};

class Widths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(Widths, ForAFourByteKeyword) {
    const WidthCase& c = GetParam();
    RunSetup run;
    run.keyword1 = "WORD";
    run.settings.tag_mode = c.tags ? 1 : 0;
    run.settings.no_line_numbers = c.no_numbers ? 1 : 0;
    if (c.tags) run.files.entries.push_back({std::string(std::size_t(c.longest_name), 'N'), ""});
    compute_layout(run);
    EXPECT_EQ(run.tag_width, c.tag_width);
    EXPECT_EQ(run.line_number_width, c.line_number_width);
    EXPECT_EQ(run.context_width, c.context_width);
    EXPECT_EQ(run.keyword_column, c.keyword_column);
    EXPECT_EQ(run.line_format, c.line_format);
}

INSTANTIATE_TEST_SUITE_P(Table, Widths, ::testing::Values(
    WidthCase{false, false, 0, 0, 10, 70, 33, 0},
    WidthCase{false, true, 0, 0, 0, 80, 38, 1},
    WidthCase{true, false, 12, 13, 10, 57, 27, 10},
    WidthCase{true, true, 12, 15, 0, 65, 31, 11}),
    [](const ::testing::TestParamInfo<WidthCase>& info) {
        return std::string(info.param.tags ? "tags" : "no_tags") + (info.param.no_numbers ? "_no_numbers" : "_numbers");
    });

TEST(Layout, KeywordColumn) {
    EXPECT_EQ(keyword_column_for(70, 4, 0), 33);
    EXPECT_EQ(keyword_column_for(70, 5, 0), 33);  // 32 bytes on each side
    EXPECT_EQ(keyword_column_for(70, 4, 10), 43);
    EXPECT_EQ(keyword_column_for(70, 4, -10), 23);
    EXPECT_EQ(keyword_column_for(20, 30, 0), -5);  // rounds down below zero
}

TEST(Layout, BaseNameTagWidth) {
    RunSetup run;
    run.keyword1 = "K";
    run.settings.tag_mode = 2;
    run.files.entries.push_back({"some/dir/long-name.txt", ""});
    run.files.entries.push_back({"x.txt", ""});
    compute_layout(run);
    EXPECT_EQ(run.tag_width, 13 + 1);
    EXPECT_EQ(run.files.entries[0].shown, "some/dir/long-name.txt");  // the table keeps its text
}

TEST(Layout, CutNeverSplitsADoubleByteCharacter) {
    const std::string ascii(100, 'a');
    EXPECT_EQ(shown_length(text_of(ascii), 70), 69);
    EXPECT_EQ(shown_length(text_of(std::string(30, 'a')), 70), 30);
    std::string split = std::string(68, 'a') + "\x82\xA0" + "bb";  // a character at bytes 68-69
    EXPECT_EQ(shown_length(text_of(split), 70), 68);
    std::string whole = std::string(67, 'a') + "\x82\xA0" + "bb";  // ends exactly at byte 68
    EXPECT_EQ(shown_length(text_of(whole), 70), 69);
}

// A run record with a ring that holds the given lines, line 5 being the current one.
struct RingFixture {
    RunSetup run;
    FileScan scan;
    explicit RingFixture(std::initializer_list<std::pair<int, std::string>> lines, int context_width, int keyword_column) {
        allocate_ring(scan.ring);
        for (const auto& [index, text] : lines) {
            RingEntry& e = scan.ring[index];
            std::copy(text.begin(), text.end(), e.text);
            e.size = int(text.size());
        }
        scan.hit_text.assign(hit_text_room, 0);
        run.context_width = context_width;
        run.keyword_column = keyword_column;
    }
    std::string hit() const { return std::string(scan.hit_text.begin(), scan.hit_text.begin() + scan.hit_size); }
};

TEST(Compose, TheWorkedExample) {
    RingFixture f({{4, "Concordance programs list every occurrence/"},
                   {5, "of a KWIC keyword in its context./"},
                   {6, "Lines continue here./"}}, 70, 33);
    compose_concordance_line(f.run, f.scan, 5);
    EXPECT_EQ(f.hit(), "grams list every occurrence/of a KWIC keyword in its context./Lines continue here./");
    EXPECT_EQ(f.hit().substr(33, 4), "KWIC");
}

TEST(Compose, BlanksWhereTheEarlierLinesRunOut) {
    RingFixture f({{5, "ab KEY cd/"}}, 70, 10);
    compose_concordance_line(f.run, f.scan, 3);
    EXPECT_EQ(f.hit(), std::string(7, ' ') + "ab KEY cd/");
}

TEST(Compose, LeftEdgeOnADoubleByteCharacter) {
    // The lead-in byte is the first byte of a character: its second byte becomes a blank.
    RingFixture first({{5, "\x82\xA0\x82\xA2KEY"}}, 70, 2);
    compose_concordance_line(first.run, first.scan, 4);
    EXPECT_EQ(first.hit(), "\x82 KEY");
    RingFixture second({{5, "x\x82\xA0KEY"}}, 70, 3);
    compose_concordance_line(second.run, second.scan, 3);
    EXPECT_EQ(second.hit(), "x\x82\xA0KEY");  // lead-in 'x': nothing changes
    RingFixture third({{5, "\x82\xA0" "abKEY"}}, 70, 3);
    compose_concordance_line(third.run, third.scan, 4);
    EXPECT_EQ(third.hit(), " abKEY");  // lead-in is a second byte: a blank, never shown
    RingFixture fourth({{5, "\x82\xA0" "bKEY"}}, 70, 3);
    compose_concordance_line(fourth.run, fourth.scan, 3);
    EXPECT_EQ(fourth.hit(), "\x82 bKEY");
}

TEST(Compose, KeywordColumnLeftOfTheWindow) {
    // A column below zero starts the window past the keyword, running on into the next lines.
    RingFixture f({{5, "abcKEYdef/"}, {6, "next line/"}}, 70, -4);
    compose_concordance_line(f.run, f.scan, 3);
    EXPECT_EQ(f.hit(), "ef/next line/");
    RingFixture far({{5, "abcKEYdef/"}}, 70, -30000);
    compose_concordance_line(far.run, far.scan, 3);
    EXPECT_EQ(far.hit(), "");
}

TEST(Compose, LargeKeywordColumnStillHoldsTheKeyword) {
    // The shown columns are all blanks, but the tests of the hit see the keyword and its neighbours.
    RingFixture f({{5, "KEY/"}}, 70, 30033);
    f.run.keyword_length = 3;
    compose_concordance_line(f.run, f.scan, 0);
    EXPECT_EQ(f.hit(), std::string(30033, ' ') + "KEY/");
}

}  // namespace
}  // namespace zad
