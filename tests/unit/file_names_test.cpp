// File names in the system's codeset: the DOS wildcard match of one name, split_path and the
// upper-casing of names; files held in memory in place of the disk.
#include <gtest/gtest.h>

#include <string>

#include "files/file_table.h"
#include "platform/fs.h"
#include "tests/fuzz/fuzz_run.h"
#include "tests/support/run_program.h"

namespace zad {
namespace {

using platform::NameCodeset;
constexpr NameCodeset both[] = {NameCodeset::shift_jis, NameCodeset::utf8};

struct MatchCase {
    std::string pattern, name;
    bool matches;
};

TEST(WildcardMatch, DosRules) {
    const MatchCase cases[] = {
        {"*.TXT", "a.txt", true},
        {"*.txt", "a.doc", false},
        {"A?C", "abc", true},
        {"*.*", "noext", true},  // ".*" at the end also takes a name without a dot
        {"*.*", "a.b.c", true},
        {"a.*", "a", true},
        {"a.*", "ab", false},
        {"*.", "noext", true},  // a single "." at the end: only names without a dot
        {"*.", "x.txt", false},
        {"a*.", "a.", false},
        {"*ab", "aab", true},  // the star must give back what it first took
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"*", "x", true},
        {"**?", "x", true},
        {"?", "", false},
        {"x*", "", false},
    };
    for (NameCodeset names : both)
        for (const MatchCase& c : cases)
            EXPECT_EQ(platform::wildcard_match(c.pattern, c.name, names), c.matches) << c.pattern << " on " << c.name;
}

struct CodesetMatchCase {
    std::string pattern, name;
    bool in_shift_jis, in_utf8;
};

TEST(WildcardMatch, OneCharacterOfTheNamesCodeset) {
    const std::string a_sjis = "\x83\x41", go_utf8 = "\xe8\xaa\x9e", smile_utf8 = "\xf0\x9f\x98\x80";
    const CodesetMatchCase cases[] = {
        {"?", a_sjis, true, false},  // in UTF-8, 83h begins no character: two of one byte
        {"??", a_sjis, false, true},
        {"?.TXT", a_sjis + ".txt", true, false},
        {"*A", a_sjis, false, true},  // in Shift JIS the 41h is the second byte of a character
        {"\x83\x41", "\x83\x61", false, true},  // a second byte is never a letter to fold
        {"*" + a_sjis, "x" + a_sjis, true, true},
        {"?", go_utf8, false, true},
        {"??", go_utf8, true, false},
        {"?", smile_utf8, false, true},
        {"?/", go_utf8 + "/", false, true},
        {go_utf8 + "*.TXT", go_utf8 + "k.txt", false, true},  // in Shift JIS, 9Eh and "k" make one character
    };
    for (const CodesetMatchCase& c : cases) {
        EXPECT_EQ(platform::wildcard_match(c.pattern, c.name, NameCodeset::shift_jis), c.in_shift_jis)
            << visible_bytes(c.pattern) << " on " << visible_bytes(c.name) << " in Shift JIS";
        EXPECT_EQ(platform::wildcard_match(c.pattern, c.name, NameCodeset::utf8), c.in_utf8)
            << visible_bytes(c.pattern) << " on " << visible_bytes(c.name) << " in UTF-8";
    }
}

TEST(WildcardMatch, ManyStarsOnALongNameFinishAtOnce) {
    // Trying every split of the name among the stars would take longer than any run can wait.
    const std::string name(300, 'a');
    std::string stars;
    for (int i = 0; i < 40; ++i) stars += "*a";
    for (NameCodeset names : both) {
        EXPECT_FALSE(platform::wildcard_match(stars + "*b", name, names));
        EXPECT_TRUE(platform::wildcard_match(stars + "*", name, names));
        EXPECT_TRUE(platform::wildcard_match(stars + ".*", name, names));
        EXPECT_FALSE(platform::wildcard_match(stars + "?.", name + ".x", names));
    }
}

struct SplitCase {
    std::string path;
    NameCodeset names;
    std::string upcased, dir, name;  // "{cwd}" in dir: the current directory
};

TEST(SplitPath, SeparatorsAndLettersOfTheNamesCodeset) {
    const std::string go = "\xe8\xaa\x9e", hyo = "\x95\x5c";  // a UTF-8 and a Shift JIS character
    const SplitCase cases[] = {
        // 9Eh is a Shift JIS lead byte, but the solidus after it is no second byte: it separates.
        {go + "/k.txt", NameCodeset::utf8, go + "/K.TXT", go + "/", "K.TXT"},
        {go + "/k.txt", NameCodeset::shift_jis, go + "/K.TXT", go + "/", "K.TXT"},
        {"C:" + go + "\\a", NameCodeset::utf8, "C:" + go + "\\A", "C:" + go + "\\", "A"},
        // The second byte of a Shift JIS character can be 5Ch: in UTF-8 it is a backslash.
        {hyo + "a.txt", NameCodeset::shift_jis, hyo + "A.TXT", "{cwd}", hyo + "A.TXT"},
        {hyo + "a.txt", NameCodeset::utf8, hyo + "A.TXT", hyo, "A.TXT"},
        // Every a-z of a UTF-8 name is a letter; in Shift JIS not the second byte of a character.
        {"\x83\x61" "b.txt", NameCodeset::shift_jis, "\x83\x61" "B.TXT", "{cwd}", "\x83\x61" "B.TXT"},
        {"\x83\x61" "b.txt", NameCodeset::utf8, "\x83\x41" "B.TXT", "{cwd}", "\x83\x41" "B.TXT"},
    };
    for (const SplitCase& c : cases) {
        std::string path = c.path;
        const PathParts parts = split_path(path, c.names);
        const std::string dir = c.dir == "{cwd}" ? platform::current_directory() : c.dir;
        const char* in = c.names == NameCodeset::utf8 ? " in UTF-8" : " in Shift JIS";
        EXPECT_EQ(visible_bytes(path), visible_bytes(c.upcased)) << visible_bytes(c.path) << in;
        EXPECT_EQ(visible_bytes(parts.dir), visible_bytes(dir)) << visible_bytes(c.path) << in;
        EXPECT_EQ(visible_bytes(parts.name), visible_bytes(c.name)) << visible_bytes(c.path) << in;
    }
}

// A name that does not exist as written is looked for in another case: by reading the directory,
// or, in a large directory, by looking at the name's spellings in other cases one by one. Both
// must find the same: the one name that differs only in the case of its letters, and nothing when
// two do. Each case is looked up twice in one of two large directories, taking turns: the first
// lookup looks at spellings, the second (same directory again) reads the directory.
TEST(CaseInsensitiveLookup, SpellingsFindWhatTheDirectoryHolds) {
    TempDir first, second;
    for (const TempDir* dir : {&first, &second}) {
        for (int i = 0; i < 400; ++i) dir->write("filler-" + std::to_string(i) + ".txt", "");
        for (const char* name : {"ab.txt", "cd.txt", "Cd.txt", "\x83\x61" "e.txt"}) dir->write(name, "");
    }
    struct Case {
        std::string lookup;
        NameCodeset names;
        std::string found;  // the name on disk; empty: nothing found
    };
    const Case cases[] = {
        {"AB.TXT", NameCodeset::utf8, "ab.txt"},
        {"aB.tXt", NameCodeset::shift_jis, "ab.txt"},
        {"CD.TXT", NameCodeset::utf8, ""},  // cd.txt and Cd.txt: no single name
        {"ZZ.TXT", NameCodeset::utf8, ""},
        // In Shift JIS the 61h after 83h is the second byte of a character, never a letter.
        {"\x83\x41" "E.TXT", NameCodeset::shift_jis, ""},
        {"\x83\x61" "E.TXT", NameCodeset::shift_jis, "\x83\x61" "e.txt"},
        {"\x83\x41" "E.TXT", NameCodeset::utf8, "\x83\x61" "e.txt"},
    };
    bool in_first = true;
    for (const Case& c : cases) {
        const TempDir& dir = in_first ? first : second;
        in_first = !in_first;
        for (const char* way : {"looking at spellings", "reading the directory"}) {
            std::string os;
            const bool found = platform::find_existing_path(dir.path + "/" + c.lookup, os, c.names);
            EXPECT_EQ(found, !c.found.empty()) << visible_bytes(c.lookup) << ", " << way;
            if (found) {
                EXPECT_EQ(visible_bytes(os), visible_bytes(dir.path + "/" + c.found)) << visible_bytes(c.lookup) << ", " << way;
            }
        }
    }
}

}  // namespace
}  // namespace zad

namespace zad {
namespace {

TEST(MemoryFiles, AWholeRunSeesThemAsTheFileSystem) {
    platform::MemoryFiles files = fuzz::memory_files();
    files.files = {{"/mem/a.txt", "key\r\n"},          {"/mem/sub/b.TXT", "key key\r\n"},
                   {"/mem/ZAD.CFG", "-c21\n"},         {"/mem/l.lst", "sub/*.txt nosuch.txt\n"},
                   {"/mem/.hidden", "key\r\n"},        {"/elsewhere/c.txt", "key\r\n"}};
    const fuzz::Output r =
        fuzz::run_zad({"zad", "key", "A.TXT", "@l", "*.*", "../elsewhere/C.TXT", "sub"}, files, {}, true);
    EXPECT_EQ(r.code, 0);
    // The names of a pattern come in byte order; a missing file and a directory are skipped.
    EXPECT_EQ(r.out, "A.TXT : 1\r\nSUB/B.TXT : 2\r\nZAD.CFG : 0\r\nA.TXT : 1\r\nL.LST : 0\r\n"
                     "../ELSEWHERE/C.TXT : 1\r\nTotal : 5\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(platform::current_directory(), "/mem");  // the file system is back
}

}  // namespace
}  // namespace zad
