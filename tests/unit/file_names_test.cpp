// File names: the DOS wildcard match of one name; files held in memory in place of the disk.
#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "tests/fuzz/fuzz_run.h"
#include "tests/support/run_program.h"

namespace zad {
namespace {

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
        // Double-byte characters: one character for "?", compared whole, never split by "*".
        {"?", "\x83\x41", true},
        {"??", "\x83\x41", false},
        {"?.TXT", "\x83\x41.txt", true},
        {"*A", "\x83\x41", false},  // the 41h is the second byte of a character
        {"*\x83\x41", "x\x83\x41", true},
        {"\x83\x41", "\x83\x61", false},  // a second byte is never a letter to fold
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(platform::wildcard_match(c.pattern, c.name), c.matches)
            << visible_bytes(c.pattern) << " on " << visible_bytes(c.name);
}

TEST(WildcardMatch, ManyStarsOnALongNameFinishAtOnce) {
    // Trying every split of the name among the stars would take longer than any run can wait.
    const std::string name(300, 'a');
    std::string stars;
    for (int i = 0; i < 40; ++i) stars += "*a";
    EXPECT_FALSE(platform::wildcard_match(stars + "*b", name));
    EXPECT_TRUE(platform::wildcard_match(stars + "*", name));
    EXPECT_TRUE(platform::wildcard_match(stars + ".*", name));
    EXPECT_FALSE(platform::wildcard_match(stars + "?.", name + ".x"));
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
