// End to end: the concordance of the built zad on small fixture files, byte for byte.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

// The three lines of the layout's worked example, with CR LF line ends.
const std::string example =
    "Concordance programs list every occurrence\r\nof a KWIC keyword in its context.\r\nLines continue here.\r\n";
// The text printed for the KWIC hit behind the line number: 69 columns, which with the 10 of the
// number field ("      2 | ") make the 79 of the row without numbers. The columns before the
// keyword are half of what the keyword leaves, rounded down: (69 - 4) / 2 = 32, so 32 columns
// precede KWIC and 33 follow it. A keyword of three bytes gets (69 - 3) / 2 = 33, which is where
// the blanks(33) before KEY come from. There is no line end here, because numbered() is given the
// bare text; the -n row, which does without numbered(), writes its own.
const std::string example_line = "rams list every occurrence/of a KWIC keyword in its context./Lines co";

// A row holds its name, the arguments, the files to create, the expected standard output and error
// stream, and the exit status (3 when nothing was found). Blanks in front of a short text keep the
// keyword in its column: "x KEY y" needs 33 - 2 = 31, and -o10 makes that 41, -o-10 makes it 21.
// Tags take columns from the text: "A.TXT:" leaves 69 - 6 = 63. The NUL row passes the length 15
// because a plain literal would end at the NUL. The -m numbers add up: 3 is 1 and 2, 12 is 4 and
// 8. Under -l2 the line "ab" becomes empty but still prints its marker.
const std::vector<Case> concordance_cases = {
    {"worked example", {"KWIC", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + numbered(2, example_line), "", 0},
    {"LF line ends give the same lines", {"KWIC", "a.txt"},
     {{"a.txt", "Concordance programs list every occurrence\nof a KWIC keyword in its context.\nLines continue here.\n"}},
     separator("A.TXT") + numbered(2, example_line), "", 0},
    {"no line numbers", {"-n", "KWIC", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + " programs list every occurrence/of a KWIC keyword in its context./Lines continu\r\n", "", 0},
    {"tags line up the names", {"-t", "KWIC", "a.txt", "sub/bb.txt"}, {{"a.txt", example}, {"sub/bb.txt", example}},
     "     A.TXT:      2 | list every occurrence/of a KWIC keyword in its context./Li\r\n"
     "SUB/BB.TXT:      2 | list every occurrence/of a KWIC keyword in its context./Li\r\n", "", 0},
    {"base-name tags", {"-t1", "KWIC", "sub/a.txt"}, {{"sub/a.txt", example}},
     "A.TXT:      2 | s list every occurrence/of a KWIC keyword in its context./Lines\r\n", "", 0},
    {"tags without line numbers", {"-tn", "KWIC", "a.txt"}, {{"a.txt", example}},
     "A.TXT | grams list every occurrence/of a KWIC keyword in its context./Lines con\r\n", "", 0},
    {"ignore case keeps the file's case", {"-i", "kwic", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + numbered(2, example_line), "", 0},
    {"options after the files still apply", {"kwic", "a.txt", "-i"}, {{"a.txt", example}},
     separator("A.TXT") + numbered(2, example_line), "", 0},
    {"upper-case keyword without -i finds nothing in lower case", {"Kwic", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + "No results!\r\n", "", 3},
    {"two hits in a line, overlapping", {"aa", "o.txt"}, {{"o.txt", "aaaa\r\n"}},
     separator("O.TXT") + numbered(1, blanks(33) + "aaaa/") + numbered(1, blanks(32) + "aaaa/") +
         numbered(1, blanks(31) + "aaaa/"), "", 0},
    {"tab, trailing blanks, last line without a line end", {"KEY", "c.txt"}, {{"c.txt", "one\tKEY  \nKEY end"}},
     separator("C.TXT") + numbered(1, blanks(29) + "one KEY/KEY end") + numbered(2, blanks(25) + "one KEY/KEY end"), "", 0},
    {"Ctrl-Z ends the file", {"KEY", "z.txt"}, {{"z.txt", "KEY one\r\n\x1AKEY two\r\n"}},
     separator("Z.TXT") + numbered(1, blanks(33) + "KEY one/"), "", 0},
    {"a NUL byte ends the text of its line", {"KEY", "n.txt"}, {{"n.txt", std::string("aa\0KEY\r\nKEY b\r\n", 15)}},
     separator("N.TXT") + numbered(2, blanks(30) + "aa/KEY b/"), "", 0},
    {"two carriage returns keep the second", {"KEY", "r.txt"}, {{"r.txt", "KEY\r\r\nx\r\n"}},
     separator("R.TXT") + numbered(1, blanks(33) + "KEY\r/x/"), "", 0},
    {"blank marker", {"-d", "KEY", "a.txt"}, {{"a.txt", "x\r\nKEY\r\ny\r\n"}},
     separator("A.TXT") + numbered(2, blanks(31) + "x KEY y "), "", 0},
    {"no marker", {"-d1", "KEY", "a.txt"}, {{"a.txt", "x\r\nKEY\r\ny\r\n"}},
     separator("A.TXT") + numbered(2, blanks(32) + "xKEYy"), "", 0},
    {"-d- restores the marker", {"-d1", "-d-", "KEY", "a.txt"}, {{"a.txt", "x\r\nKEY\r\ny\r\n"}},
     separator("A.TXT") + numbered(2, blanks(31) + "x/KEY/y/"), "", 0},
    {"offset right", {"-o10", "KEY", "a.txt"}, {{"a.txt", "x KEY y\r\n"}},
     separator("A.TXT") + numbered(1, blanks(41) + "x KEY y/"), "", 0},
    {"offset left", {"-o-10", "KEY", "a.txt"}, {{"a.txt", "x KEY y\r\n"}},
     separator("A.TXT") + numbered(1, blanks(21) + "x KEY y/"), "", 0},
    {"huge offset right shows only blanks", {"-o30000", "KEY", "a.txt"}, {{"a.txt", "x KEY y\r\n"}},
     separator("A.TXT") + numbered(1, blanks(69)), "", 0},
    {"huge offset left shows nothing", {"-o-30000", "KEY", "a.txt"}, {{"a.txt", "x KEY y\r\n"}},
     separator("A.TXT") + numbered(1, ""), "", 0},
    {"narrowest width", {"-x10", "KWIC", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + numbered(2, "e/of a KWIC keyword"), "", 0},
    {"huge width number wraps to the narrowest", {"-x99999", "KWIC", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + numbered(2, "e/of a KWIC keyword"), "", 0},
    {"keyword longer than any line", {"KEYKEYKEYKEYKEY", "a.txt"}, {{"a.txt", "KEYKEY\r\n"}},
     separator("A.TXT") + "No results!\r\n", "", 3},
    {"keyword with -e before it", {"-e", "-abc", "a.txt"}, {{"a.txt", "x -abc\r\n"}},
     separator("A.TXT") + numbered(1, blanks(30) + "x -abc/"), "", 0},
    {"line of blank-handling options", {"-m2", "KEY", "m.txt"}, {{"m.txt", "xx  KEY\t\tz \r\n"}},
     separator("M.TXT") + numbered(1, blanks(30) + "xx KEY z/"), "", 0},
    {"leading full-width space stripped", {"-m1", "KEY", "m.txt"}, {{"m.txt", "\x81\x40 KEY\r\n"}},
     separator("M.TXT") + numbered(1, blanks(33) + "KEY/"), "", 0},
    {"controls to blanks", {"-m4", "KEY", "m.txt"}, {{"m.txt", "a\x0cKEY\r\n"}},
     separator("M.TXT") + numbered(1, blanks(31) + "a KEY/"), "", 0},
    {"controls dropped", {"-m8", "KEY", "m.txt"}, {{"m.txt", "a\x0c\x0cKEY\r\n"}},
     separator("M.TXT") + numbered(1, blanks(32) + "aKEY/"), "", 0},
    {"controls to blanks wins over dropping", {"-m12", "KEY", "m.txt"}, {{"m.txt", "a\x0cKEY\r\n"}},
     separator("M.TXT") + numbered(1, blanks(31) + "a KEY/"), "", 0},
    {"skipped columns need -m", {"-l2", "KEY", "m.txt"}, {{"m.txt", "xxKEY\r\n"}},
     separator("M.TXT") + numbered(1, blanks(31) + "xxKEY/"), "", 0},
    {"skipped columns", {"-m3", "-l2", "KEY", "m.txt"}, {{"m.txt", "xxKEY\r\nab\r\n"}},
     separator("M.TXT") + numbered(1, blanks(33) + "KEY//"), "", 0},
};

// Widths count bytes, so a double-byte character fills two columns. Literals are split after \x41
// because the A that follows would be read as another hex digit. An escaped backslash counts as
// one byte when the hit is placed: (69 - 1) / 2 = 34, made of 32 blanks and the character before
// it. At the right edge 33 + 3 + 32 = 68 columns are used, and the one left cannot hold a whole
// character, so the line ends short. At the left edge, 33 b's put the window's start just past the
// character; with 32 it falls on the second byte, printed as a blank so that KEY keeps its column.
const std::vector<Case> double_byte_cases = {
    // ア A ア A: the letter A is also the second byte of the katakana character.
    {"a single-byte keyword is not found inside a character", {"A", "j.txt"}, {{"j.txt", "\x83\x41" "A\x83\x41" "A\r\n"}},
     separator("J.TXT") + numbered(1, blanks(32) + "\x83\x41" "A\x83\x41" "A/") +
         numbered(1, blanks(29) + "\x83\x41" "A\x83\x41" "A/"), "", 0},
    // ソ \ x: two backslashes search one backslash, never the second byte of ソ.
    {"an escaped backslash is not found inside a character", {"\\\\", "j.txt"}, {{"j.txt", "\x83\x5C\\x\r\n"}},
     separator("J.TXT") + numbered(1, blanks(32) + "\x83\x5C\\x/"), "", 0},
    {"a lone backslash finds nothing", {"\\", "j.txt"}, {{"j.txt", "a\\b\r\n"}},
     separator("J.TXT") + "No results!\r\n", "", 3},
    // この言 / 葉は: a keyword that begins with a double-byte character joins the lines.
    {"a double-byte keyword across a line end", {"\x8c\xbe\x97\x74", "j.txt"},
     {{"j.txt", "\x82\xb1\x82\xcc\x8c\xbe\r\n\x97\x74\x82\xcd\r\n"}},
     separator("J.TXT") + numbered(1, blanks(28) + "\x82\xb1\x82\xcc\x8c\xbe\x97\x74\x82\xcd"), "", 0},
    {"a double-byte keyword switches the marker off even with -d", {"-d", "\x97\x74", "j.txt"},
     {{"j.txt", "x\r\n\x97\x74\r\ny\r\n"}},
     separator("J.TXT") + numbered(2, blanks(32) + "x\x97\x74y"), "", 0},
    {"a line over 999 bytes with a character across byte 999", {"KEY", "l.txt"},
     {{"l.txt", std::string(998, 'a') + "\x82\xA0KEY\r\nKEY2\r\n"}},
     separator("L.TXT") + numbered(1, std::string(31, 'a') + "\x82\xA0KEY/KEY2/") +
         numbered(2, std::string(27, 'a') + "\x82\xA0KEY/KEY2/"), "", 0},
    {"the right edge never splits a character", {"KEY", "e.txt"},
     {{"e.txt", "KEY" + std::string(32, 'b') + "\x82\xA0zz\r\n"}},
     separator("E.TXT") + numbered(1, blanks(33) + "KEY" + std::string(32, 'b')), "", 0},
    {"the left edge never starts with half a character", {"KEY", "e.txt"},
     {{"e.txt", "\x82\xA0" + std::string(33, 'b') + "KEY\r\n"}},
     separator("E.TXT") + numbered(1, std::string(33, 'b') + "KEY/"), "", 0},
    {"the left edge on a first byte shows a blank", {"KEY", "e.txt"},
     {{"e.txt", "\x82\xA0" + std::string(32, 'b') + "KEY\r\n"}},
     separator("E.TXT") + numbered(1, " " + std::string(32, 'b') + "KEY/"), "", 0},
};

// A blank in the keyword can match the place where two lines meet, because the marker stands
// there, whether it is shown as a solidus or, under -d, as a blank. With -d1 nothing stands
// between the lines, so "at" and "once" touch and the keyword with a blank is not found. The hit
// is reported under the line where it begins, and the marker fills the blank's column, so the
// seven bytes of "at once" are centred as usual: (69 - 7) / 2 = 31, which is 23 blanks and "we
// left ". Unlike a keyword that begins with a double-byte character, "atonce" does not join lines.
const std::vector<Case> across_line_end_cases = {
    {"a keyword with a blank across a line end", {"at once", "b.txt"}, {{"b.txt", "we left at\r\nonce and ran\r\n"}},
     separator("B.TXT") + numbered(1, blanks(23) + "we left at/once and ran/"), "", 0},
    {"the escaped blank", {"at\\sonce", "b.txt"}, {{"b.txt", "we left at\r\nonce and ran\r\n"}},
     separator("B.TXT") + numbered(1, blanks(23) + "we left at/once and ran/"), "", 0},
    {"the escaped blank under -i", {"-i", "AT\\sonce", "b.txt"}, {{"b.txt", "we left at\r\nOnce and ran\r\n"}},
     separator("B.TXT") + numbered(1, blanks(23) + "we left at/Once and ran/"), "", 0},
    {"across a line end with a blank marker", {"-d", "at once", "b.txt"}, {{"b.txt", "we left at\r\nonce and ran\r\n"}},
     separator("B.TXT") + numbered(1, blanks(23) + "we left at once and ran "), "", 0},
    {"no marker joins the words", {"-d1", "at once", "b.txt"}, {{"b.txt", "we left at\r\nonce and ran\r\n"}},
     separator("B.TXT") + "No results!\r\n", "", 3},
    {"a keyword without a blank is never found across", {"atonce", "b.txt"}, {{"b.txt", "at\r\nonce\r\n"}},
     separator("B.TXT") + "No results!\r\n", "", 3},
    {"the last line has no next line", {"at once", "b.txt"}, {{"b.txt", "we left at"}},
     separator("B.TXT") + "No results!\r\n", "", 3},
};

// The digits of -c act separately: a last digit of 1 sends the counts to standard output instead
// of the error stream, a tens digit of 1 leaves out files without hits, 2 prints counts without
// concordance lines, and 3 does both. The total is printed even when it is 0, but not when no file
// could be opened. Counts are of hits, not lines: "e" occurs 5 + 2 + 4 = 11 times in the three
// lines of the example. With -x30 a keyword of 16 bytes fits and one of 17 is refused; when every
// file is refused, the run ends like one without files, with status 2.
const std::vector<Case> report_cases = {
    {"counts on the screen", {"-c", "KWIC", "a.txt", "b.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     separator("A.TXT") + numbered(2, example_line) + separator("B.TXT"), "A.TXT : 1\r\nB.TXT : 0\r\nTotal : 1\r\n", 0},
    {"counts on standard output", {"-c1", "KWIC", "a.txt", "b.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     separator("A.TXT") + numbered(2, example_line) + "A.TXT : 1\r\n" + separator("B.TXT") + "B.TXT : 0\r\nTotal : 1\r\n", "", 0},
    {"counts of files with hits", {"-c10", "KWIC", "a.txt", "b.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     separator("A.TXT") + numbered(2, example_line) + separator("B.TXT"), "A.TXT : 1\r\nTotal : 1\r\n", 0},
    {"counts of files with hits on standard output", {"-c11", "KWIC", "b.txt", "a.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     separator("B.TXT") + separator("A.TXT") + numbered(2, example_line) + "A.TXT : 1\r\nTotal : 1\r\n", "", 0},
    {"count only", {"-c20", "e", "a.txt", "b.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     "", "A.TXT : 11\r\nB.TXT : 1\r\nTotal : 12\r\n", 0},
    {"count only on standard output", {"-c21", "e", "a.txt", "b.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     "A.TXT : 11\r\nB.TXT : 1\r\nTotal : 12\r\n", "", 0},
    {"count only, files with hits", {"-c30", "KWIC", "a.txt", "b.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     "", "A.TXT : 1\r\nTotal : 1\r\n", 0},
    {"count only, files with hits, standard output", {"-c31", "zzz", "a.txt"}, {{"a.txt", example}},
     "Total : 0\r\nNo results!\r\n", "", 3},
    {"counts without hits", {"-c", "zzz", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + "No results!\r\n", "A.TXT : 0\r\nTotal : 0\r\n", 3},
    {"an empty file is opened and counted", {"-c", "KEY", "e.txt"}, {{"e.txt", ""}},
     separator("E.TXT") + "No results!\r\n", "E.TXT : 0\r\nTotal : 0\r\n", 3},
    {"separator only for files with hits", {"-f", "KWIC", "b.txt", "a.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     separator("A.TXT") + numbered(2, example_line), "", 0},
    {"no separators", {"-f1", "KWIC", "b.txt", "a.txt"}, {{"a.txt", example}, {"b.txt", "none\r\n"}},
     numbered(2, example_line), "", 0},
    {"base-name tags in the count lines", {"-t1", "-c", "KWIC", "sub/a.txt"}, {{"sub/a.txt", example}},
     "A.TXT:      2 | s list every occurrence/of a KWIC keyword in its context./Lines\r\n", "A.TXT : 1\r\nTotal : 1\r\n", 0},
    {"a missing file among others is skipped silently", {"KWIC", "missing.txt", "a.txt"}, {{"a.txt", example}},
     separator("A.TXT") + numbered(2, example_line), "", 0},
    {"no file could be opened", {"-c", "KWIC", "missing.txt", "other.txt"}, {},
     "NO FILES!\r\n", "", 2},
    {"a directory named as a file", {"KWIC", "sub"}, {{"sub/", ""}}, "NO FILES!\r\n", "", 2},
    {"too much info for the width", {"-x30", "12345678901234567", "a.txt", "b.txt"}, {{"a.txt", example}, {"b.txt", ""}},
     "NO FILES!\r\n", "A.TXT: Too much info to display!\r\nB.TXT: Too much info to display!\r\n", 2},
    {"the widest keyword that fits", {"-x30", "1234567890123456", "a.txt"}, {{"a.txt", "1234567890123456\r\n"}},
     separator("A.TXT") + numbered(1, " 1234567890123456/"), "", 0},
    {"count only still refuses a long tag", {"-c20", "-t", "-x30", "1234567890123456789", "a.txt"}, {{"a.txt", example}},
     "NO FILES!\r\n", "A.TXT: Too much info to display!\r\n", 2},
};

// Expected names are in upper case, but matches are sorted by their names on disk: A2.TXT comes
// before a.txt because 'A' (0x41) is below 'a' (0x61), while sorting the printed names would put
// A.TXT first, '.' being below '2'. Fixture names ending in a solidus are directories. The
// separator and drive typed by the user stay in the printed name, as in SUB\X.TXT and C:A.TXT,
// though the file is found under sub/ or the working directory. In the /I row the file holds only
// a capital E, so the count of 1 proves that the option was taken. A file matched twice is
// searched and counted twice.
const std::vector<Case> file_argument_cases = {
    {"wildcards in byte order, hidden files and directories skipped", {"-c20", "e", "*.txt"},
     {{"b.txt", "e"}, {"a.txt", "e"}, {"A2.TXT", "e"}, {".hidden.txt", "e"}, {"d.txt/", ""}},
     "", "A2.TXT : 1\r\nA.TXT : 1\r\nB.TXT : 1\r\nTotal : 3\r\n", 0},
    {"a pattern in a directory keeps its prefix", {"-c20", "e", "sub\\*.t?t"}, {{"sub/x.txt", "e"}, {"sub/y.doc", "e"}},
     "", "SUB\\X.TXT : 1\r\nTotal : 1\r\n", 0},
    {"a pattern with the solidus", {"-c20", "e", "Sub/*"}, {{"sub/x.txt", "e"}, {"sub/y", "e"}},
     "", "SUB/X.TXT : 1\r\nSUB/Y : 1\r\nTotal : 2\r\n", 0},
    {"names without an extension", {"-c20", "e", "*."}, {{"x.txt", "e"}, {"noext", "e"}},
     "", "NOEXT : 1\r\nTotal : 1\r\n", 0},
    {"a pattern that matches nothing adds nothing", {"-c20", "e", "*.zzz", "x.txt"}, {{"x.txt", "e"}},
     "", "X.TXT : 1\r\nTotal : 1\r\n", 0},
    {"a name in another case", {"-c20", "e", "LOWER.TXT"}, {{"lower.txt", "e"}}, "", "LOWER.TXT : 1\r\nTotal : 1\r\n", 0},
    {"the C: drive", {"-c20", "e", "C:a.txt", "c:sub\\b.txt"}, {{"a.txt", "e"}, {"sub/b.txt", "e"}},
     "", "C:A.TXT : 1\r\nC:SUB\\B.TXT : 1\r\nTotal : 2\r\n", 0},
    {"other drives name nothing", {"e", "A:a.txt", "d:*.txt"}, {{"a.txt", "e"}}, "NO FILES!\r\n", "", 2},
    {"an absolute path is a file, not an option", {"-c20", "e", "{dir}/a.txt"}, {{"a.txt", "e"}},
     "", "{DIR}/A.TXT : 1\r\nTotal : 1\r\n", 0},
    {"options begin with the solidus too", {"/c20", "e", "/I", "a.txt"}, {{"a.txt", "E"}},
     "", "A.TXT : 1\r\nTotal : 1\r\n", 0},
    {"the same pattern twice enters every match twice", {"-c20", "e", "*.txt", "*.txt"}, {{"a.txt", "e"}},
     "", "A.TXT : 1\r\nA.TXT : 1\r\nTotal : 2\r\n", 0},
};

// The tables above feed this one fixture, which adds no state of its own, so rows do not depend on
// each other and may run in any order. The tables copy the example strings while they are being
// initialised; namespace-scope objects of one source file are initialised from top to bottom, so
// example and example_line must stay above the tables that use them.
class Concordance : public ::testing::TestWithParam<Case> {};
// One body serves the rows of all five tables; each row is registered as a test of its own, so a
// mismatch in one does not keep the others from running.
TEST_P(Concordance, Bytes) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Lines, Concordance, ::testing::ValuesIn(concordance_cases), case_name);
INSTANTIATE_TEST_SUITE_P(DoubleByte, Concordance, ::testing::ValuesIn(double_byte_cases), case_name);
INSTANTIATE_TEST_SUITE_P(AcrossLineEnd, Concordance, ::testing::ValuesIn(across_line_end_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Reports, Concordance, ::testing::ValuesIn(report_cases), case_name);
INSTANTIATE_TEST_SUITE_P(FileArguments, Concordance, ::testing::ValuesIn(file_argument_cases), case_name);

}  // namespace
}  // namespace e2e
