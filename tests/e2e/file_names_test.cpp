// End to end: file names walked in the system's codeset. In a UTF-8 (or any other non-Shift-JIS)
// locale a name is UTF-8: "/" and "\" always separate, "?" is one UTF-8 character and every a-z
// is upper-cased; in a Shift JIS locale it is Shift JIS, as on the original system.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

const std::string go = "\xe8\xaa\x9e";              // a UTF-8 character ending in 9Eh, a Shift JIS lead byte
const std::string hyo = "\x95\x5c";                 // a Shift JIS character whose second byte is 5Ch
const std::string kumo = "\xe8\x9c\x98\xe8\x9b\x9b";  // the keyword as typed in UTF-8
const std::string kumo_sjis = "\x92\x77\xe5\x81";     // the same in the Shift JIS text
const std::string text = "the " + kumo_sjis + " web\r\n";
const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"}, shift_jis = {"LC_ALL=ja_JP.SJIS"};

const std::vector<Case> name_cases = {
    {"a pattern in a UTF-8 directory whose last byte is a Shift JIS lead byte", {"-c20", kumo, go + "/*.txt"},
     {{go + "/k.txt", text}, {go + "/k.doc", text}}, "", go + "/K.TXT : 1\r\nTotal : 1\r\n", 0, utf8},
    {"a base-name tag after such a directory", {"-t1", kumo, go + "/k.txt"}, {{go + "/k.txt", text}},
     "K.TXT:      1 | " + blanks(25) + "the " + kumo_sjis + " web\r\n", "", 0, utf8},
    {"the backslash separates in UTF-8", {"-c20", kumo, go + "\\*.txt"}, {{go + "/k.txt", text}},
     "", go + "\\K.TXT : 1\r\nTotal : 1\r\n", 0, utf8},
    {"? is one UTF-8 character", {"-c20", "web", "?.txt"},
     {{go + ".txt", text}, {"a.txt", text}, {"ab.txt", text}, {"\x83\x41.txt", text}},
     "", "A.TXT : 1\r\n" + go + ".TXT : 1\r\nTotal : 2\r\n", 0, utf8},
    {"every a-z of a UTF-8 name is upper-cased", {"-c20", "web", go + "k.txt"}, {{go + "k.txt", text}},
     "", go + "K.TXT : 1\r\nTotal : 1\r\n", 0, utf8},
    {"in a Shift JIS locale 5Ch inside a character does not separate", {"-c20", "web", hyo + "\\*.txt"},
     {{hyo + "/a.txt", text}}, "", hyo + "\\A.TXT : 1\r\nTotal : 1\r\n", 0, shift_jis},
    {"in a Shift JIS locale ? is one Shift JIS character", {"-c20", "web", "?.txt"},
     {{go + ".txt", text}, {"a.txt", text}, {"\x83\x41.txt", text}},
     "", "A.TXT : 1\r\n\x83\x41.TXT : 1\r\nTotal : 2\r\n", 0, shift_jis},
    {"in a Shift JIS locale a second byte is no letter", {"-c20", "web", "\x83\x61" "b.txt"},
     {{"\x83\x61" "b.txt", text}}, "", "\x83\x61" "B.TXT : 1\r\nTotal : 1\r\n", 0, shift_jis},
};

class FileNames : public ::testing::TestWithParam<Case> {};
TEST_P(FileNames, Bytes) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(InTheSystemCodeset, FileNames, ::testing::ValuesIn(name_cases), case_name);

}  // namespace
}  // namespace e2e
