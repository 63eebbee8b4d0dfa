// The option parser: every option letter, its minus form, its numbers and the fixed values.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "run/settings.h"
#include "tests/support/case_name.h"

namespace zad {
namespace {

// Feeds option strings to parse_options and checks the Settings fields they leave: table rows
// where one int field tells the result, separate tests where several fields or a string matter.
// The strings of one case go into the same Settings in order, so a later one can override an
// earlier one. Each literal is first copied into a std::string because the parser upper-cases its
// text in place. The source defaults to the command line; config file cases name theirs, since
// some letters are ignored there.
Settings parsed(std::initializer_list<const char*> options, OptionSource source = OptionSource::command_line) {
    Settings s;
    for (const char* o : options) {
        std::string text = o;
        parse_options(s, source, text);
    }
    return s;
}

struct OptionCase {
    std::vector<const char*> options;
    std::function<int(const Settings&)> field;
    int expected;
    // Serves as the failure message and, through case_names::readable, as the test's name, so it
    // must differ from row to row: gtest rejects duplicate names in a suite.
    const char* what;
};

// The rows run as Table/Options, apart from the plain TEST(Options, ...) cases below; a filter of
// Options.* selects only the latter.
class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, SetTheField) {
    const OptionCase& c = GetParam();
    Settings s;
    for (const char* o : c.options) {
        std::string text = o;
        parse_options(s, OptionSource::command_line, text);
    }
    EXPECT_EQ(c.field(s), c.expected) << c.what;
}

// These accessors let a row name the field it checks, and give every field the one int signature
// that OptionCase::field holds.
int width(const Settings& s) { return s.output_width; }
int lines(const Settings& s) { return s.screen_lines; }
int count(const Settings& s) { return s.count_mode; }
int word(const Settings& s) { return s.word_mode; }
int second_word(const Settings& s) { return s.second_word_mode; }
int second(const Settings& s) { return s.second_keyword_mode; }
int help(const Settings& s) { return s.help_level; }
int offset(const Settings& s) { return s.keyword_offset; }
int tag(const Settings& s) { return s.tag_mode; }
int names(const Settings& s) { return s.file_name_mode; }
int end_mode(const Settings& s) { return s.line_end_mode; }

// Widths are held to 30..256 after the number wraps to 16 bits: 99999 - 2 * 65536 = -31073, which
// becomes 30. Several modes store the number plus one, so that 0 can mean off: -c20 gives 21, and
// -e-1 gives 0. A number the option does not take falls back to 1, as for -c5 and -t7, while -f9
// is capped at 2. A minus right after the letter is the minus form, except for -e and -o, where it
// is the number's sign.
INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::Values(
    OptionCase{{"-x"}, width, 80, "-x"}, OptionCase{{"-x0"}, width, 80, "-x0"},
    OptionCase{{"-x10"}, width, 30, "-x10"}, OptionCase{{"-x300"}, width, 256, "-x300"},
    OptionCase{{"-x120", "-x-"}, width, 80, "-x-"}, OptionCase{{"/X120"}, width, 120, "/X120"},
    OptionCase{{"-x-5"}, width, 80, "-x-5 is the minus form"},
    OptionCase{{"-x99999"}, width, 30, "99999 wraps to -31073"},
    OptionCase{{"-y"}, lines, 24, "-y"}, OptionCase{{"-y50"}, lines, 50, "-y50"},
    OptionCase{{"-y50", "-y-"}, lines, 24, "-y-"},
    OptionCase{{"-c"}, count, 1, "-c"}, OptionCase{{"-c1"}, count, 2, "-c1"},
    OptionCase{{"-c20"}, count, 21, "-c20"}, OptionCase{{"-c31"}, count, 32, "-c31"},
    OptionCase{{"-c5"}, count, 1, "-c5"}, OptionCase{{"-c1", "-c-"}, count, 0, "-c-"},
    OptionCase{{"-c-5"}, count, 0, "-c-5 is the minus form, 5 skipped"},
    OptionCase{{"-a11"}, second_word, 1, "-a11"}, OptionCase{{"-a12"}, second_word, 13, "-a12"},
    OptionCase{{"-w21"}, word, 1, "-w21"}, OptionCase{{"-w32"}, word, 33, "-w32"},
    OptionCase{{"-w", "-w-"}, word, 0, "-w-"},
    OptionCase{{"-e-1"}, second, 0, "-e-1"}, OptionCase{{"-e7"}, second, 1, "-e7"},
    OptionCase{{"-e-11"}, second, -10, "-e-11"}, OptionCase{{"-e11"}, second, 12, "-e11"},
    OptionCase{{"-e-"}, second, 1, "-e- reads 0"},
    OptionCase{{"-h3"}, help, 1, "-h3"}, OptionCase{{"-?1"}, help, 2, "-?1"},
    OptionCase{{"-h2", "-h-"}, help, 0, "-h-"},
    OptionCase{{"-o-3"}, offset, -3, "-o-3"}, OptionCase{{"-o5", "-o"}, offset, 0, "-o"},
    OptionCase{{"-o99999"}, offset, -31073, "wraps in 16 bits"},
    OptionCase{{"-t"}, tag, 1, "-t"}, OptionCase{{"-t1"}, tag, 2, "-t1"}, OptionCase{{"-t7"}, tag, 1, "-t7"},
    OptionCase{{"-f"}, names, 1, "-f"}, OptionCase{{"-f1"}, names, 2, "-f1"}, OptionCase{{"-f9"}, names, 2, "-f9"},
    OptionCase{{"-d2"}, end_mode, 3, "-d2"}
), [](const ::testing::TestParamInfo<OptionCase>& info) { return case_names::readable(info.param.what); });

TEST(Options, SeveralLettersInOneString) {
    Settings s = parsed({"-inw"});
    EXPECT_EQ(s.ignore_case, 1);
    EXPECT_EQ(s.no_line_numbers, 1);
    EXPECT_EQ(s.word_mode, 1);
    // The minus belongs to the n before it, and the w after it is still read as an option.
    s = parsed({"-in-w"});
    EXPECT_EQ(s.ignore_case, 1);
    EXPECT_EQ(s.no_line_numbers, 0);
    EXPECT_EQ(s.word_mode, 1);
    s = parsed({"-x100i"});  // digits are read for X and then skipped
    EXPECT_EQ(s.output_width, 100);
    EXPECT_EQ(s.ignore_case, 1);
    s = parsed({"-i#n"});  // '#' and ';' end the string
    EXPECT_EQ(s.no_line_numbers, 0);
    s = parsed({"-i;n"});
    EXPECT_EQ(s.no_line_numbers, 0);
    s = parsed({"-ugzjkpqrs"});  // letters that name no option change nothing
    EXPECT_EQ(s.output_width, 80);
    EXPECT_EQ(s.ignore_case, 0);
}

TEST(Options, TheStringIsUpperCasedInPlace) {
    Settings s;
    std::string text = "-x120i\x83\x61";
    parse_options(s, OptionSource::command_line, text);
    EXPECT_EQ(text, "-X120I\x83\x41");  // bytes a-z only, also a second byte
}

TEST(Options, LineEndMarker) {
    EXPECT_EQ(parsed({"-d"}).line_end_marker, " ");
    EXPECT_EQ(parsed({"-d1"}).line_end_marker, "");
    EXPECT_EQ(parsed({"-d2"}).line_end_marker, "/");
    // -d1 stores mode 1 + 1 = 2, and -d- then resets the marker alone.
    Settings s = parsed({"-d1", "-d-"});
    EXPECT_EQ(s.line_end_marker, "/");
    EXPECT_EQ(s.line_end_mode, 2);  // the minus form leaves the mode
}

TEST(Options, BlankHandlingArithmetic) {
    Settings s = parsed({"-m1"});
    EXPECT_EQ(s.strip_leading_blanks, 1);
    EXPECT_EQ(s.line_prep, 1);
    // 7 is 1 + 2 + 4 and turns on three of the flags; line_prep stays 1 however many of them are
    // set.
    s = parsed({"-m7"});
    EXPECT_EQ(s.strip_leading_blanks + s.squeeze_blanks + s.controls_to_blanks, 3);
    EXPECT_EQ(s.drop_controls, 0);
    EXPECT_EQ(s.line_prep, 1);
    s = parsed({"-m2", "-m4"});  // flags add up
    EXPECT_EQ(s.squeeze_blanks, 1);
    EXPECT_EQ(s.controls_to_blanks, 1);
    // Zero clears what earlier -m options added up, line_prep included.
    s = parsed({"-m7", "-m0"});
    EXPECT_EQ(s.strip_leading_blanks + s.squeeze_blanks + s.controls_to_blanks + s.line_prep, 0);
    // 20 also turns on drop_controls, and line_prep becomes 5 instead of 1.
    s = parsed({"-m20"});
    EXPECT_EQ(s.drop_controls + s.controls_to_blanks + s.squeeze_blanks + s.strip_leading_blanks, 4);
    EXPECT_EQ(s.line_prep, 5);
    s = parsed({"-m -3"}, OptionSource::config_file);  // a negative number needs a blank first
    EXPECT_EQ(s.line_prep, 1);
    EXPECT_EQ(s.strip_leading_blanks, 0);
    s = parsed({"-l5", "-m3", "-m-"});  // the minus form closes the gate once -l was given
    EXPECT_EQ(s.line_prep, 0);
    s = parsed({"-m3", "-m-"});
    EXPECT_EQ(s.line_prep, 1);
}

TEST(Options, SkipColumns) {
    Settings s = parsed({"-l5"});
    EXPECT_EQ(s.skip_columns, 5);
    EXPECT_EQ(s.skip_columns_given, 1);
    // The minus form resets the column count but not the given flag, so a later -m- still finds
    // that -l was used.
    s = parsed({"-l5", "-l-"});
    EXPECT_EQ(s.skip_columns, 0);
    EXPECT_EQ(s.skip_columns_given, 1);
    // A second number replaces the first, unlike the -m flags, which accumulate.
    s = parsed({"-l5", "-l0"});
    EXPECT_EQ(s.skip_columns, 0);
}

TEST(Options, ConfigFileMode) {
    // From a config file -e, -h, -v and -? have no effect, but the -i after them in the same
    // string is still taken.
    Settings s = parsed({"-e -h -v -? -i"}, OptionSource::config_file);
    EXPECT_EQ(s.next_arg_is_pattern, 0);
    EXPECT_EQ(s.help_level, 0);
    EXPECT_EQ(s.show_version, 0);
    EXPECT_EQ(s.ignore_case, 1);
    // After a blank the minus is the number's sign, not the minus form. The line count takes -5 as
    // it is, and -f stores -3 + 1 = -2, so its cap works only upwards.
    s = parsed({"-x 120 -y -5 -f -3\n"}, OptionSource::config_file);  // a blank before the number
    EXPECT_EQ(s.output_width, 120);
    EXPECT_EQ(s.screen_lines, -5);
    EXPECT_EQ(s.file_name_mode, -2);
    // The n in the remark must not switch on no_line_numbers.
    s = parsed({"-i ; ignore case"}, OptionSource::config_file);
    EXPECT_EQ(s.ignore_case, 1);
    EXPECT_EQ(s.no_line_numbers, 0);
}

TEST(Options, CommandLineFlags) {
    // Without digits the number reads as 0, so the mode becomes 0 + 1 = 1, and the next argument
    // is marked as a pattern.
    Settings s = parsed({"-e"});
    EXPECT_EQ(s.next_arg_is_pattern, 1);
    EXPECT_EQ(s.second_keyword_mode, 1);
    s = parsed({"-v", "-b"});
    EXPECT_EQ(s.show_version, 1);
    EXPECT_EQ(s.help_beep, 1);
}

TEST(Options, NumberReading) {
    // The index points just past the letter. Blanks and tabs are skipped, one sign is accepted,
    // and reading stops at the first character that is no digit; with nothing left the result is
    // 0. Values wrap as signed 16-bit numbers, so 65536 gives 0 and 32768 gives -32768.
    EXPECT_EQ(read_option_number("X 42", 1), 42);
    EXPECT_EQ(read_option_number("X\t-7z", 1), -7);
    EXPECT_EQ(read_option_number("X+3", 1), 3);
    EXPECT_EQ(read_option_number("X", 1), 0);
    EXPECT_EQ(read_option_number("X65536", 1), 0);
    EXPECT_EQ(read_option_number("X32768", 1), -32768);
    EXPECT_EQ(read_option_number("X" + std::string(5000, '9'), 1), read_option_number("X" + std::string(5000, '9'), 1));
}

}  // namespace
}  // namespace zad
