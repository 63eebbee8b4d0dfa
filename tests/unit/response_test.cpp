// Response-file helpers and the text-mode reader shared with ZAD.CFG: the default-extension rule,
// the program's directory, splitting a piece into names, and reading pieces as DOS text mode does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/response.h"
#include "platform/fs.h"
#include "platform/text_file.h"
#include "tests/support/run_program.h"

namespace zad {
namespace {

constexpr platform::NameCodeset names = platform::NameCodeset::utf8;

TEST(ResponseDefaultExtension, LooksAtTheFirstDotOfTheWholeText) {
    const std::pair<std::string, std::string> cases[] = {
        {"files", "files.lst"},
        {"files.", "files.lst"},
        {"files.txt", "files.txt"},
        {"files.txt.", "files.txt."},  // the first "." decides
        {"../lists/a", "../lists/a"},
        {"", ".lst"},
        {"/opt/zad/", "/opt/zad/.lst"},
        {"/opt/zad.d/files", "/opt/zad.d/files"},  // a "." in a directory counts
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(with_default_extension(text), expected) << text;
}

TEST(ResponseProgramDirectory, EndsInASeparator) {
    EXPECT_EQ(program_directory("/opt/zad/bin/zad", names), "/opt/zad/bin/");
    EXPECT_EQ(program_directory("/Opt/ZAD", names), "/Opt/");  // the case is kept: the path is only opened
    EXPECT_EQ(program_directory("", names), "");               // the name alone is tried again
    // A program path without a directory part stands for the current directory.
    std::string cwd = platform::current_directory();
    if (!cwd.ends_with('/')) cwd += '/';
    EXPECT_EQ(program_directory("zad", names), cwd);
}

struct SplitCase {
    std::string piece;
    std::vector<std::string> names;
};

TEST(SplitResponsePiece, NamesBetweenWholeCharacterDelimiters) {
    const SplitCase cases[] = {
        {"a.txt,b.txt|c*.txt", {"a.txt", "b.txt", "c*.txt"}},
        {"", {}},
        {" \t,|/ \x81\x40\x81\x43\x81\x5E\x81\x45/", {}},
        {"//", {}},
        {"x\x81\x40y", {"x", "y"}},
        {"\x83\x81\x40y", {"\x83\x81\x40y"}},  // 0x81 is a trail byte here: no full-width space
        {"\x83|y \x83\x40z", {"\x83|y", "\x83\x40z"}},
        {"\x83,y", {"\x83,y"}},
        {"a.txt \x81", {"a.txt", "\x81"}},  // a lead byte at the very end is a character of its own
        {"\x81\x40" "@x -y #z", {"@x", "-y", "#z"}},
        {"nosuch/a.txt", {"nosuch", "a.txt"}},
        {"/a.txt", {"a.txt"}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(split_response_piece(c.piece), c.names) << visible_bytes(c.piece);
}

TEST(SplitResponsePiece, ExistingPathsWithSolidiStayWhole) {
    TempDir dir;
    dir.write("sub/a.txt", "");
    dir.write("other/b.txt", "");
    const std::string sub = dir.path + "/sub";
    using Names = std::vector<std::string>;
    struct Case {
        std::string piece;
        Names names;
    };
    const Case cases[] = {
        {sub + "/a.txt," + sub + "/new.txt", {sub + "/a.txt", sub + "/new.txt"}},
        {sub + "/*.txt " + sub + "/", {sub + "/*.txt", sub + "/"}},
        // A missing directory: the piece is split at every solidus, as a DOS list would be.
        {dir.path + "/nosuch/a.txt", {}},
        {sub + "/gone.txt", {sub + "/gone.txt"}},
        // A file is no directory: a name below it is split; the file itself stays whole.
        {sub + "/a.txt/x", {}},
        {dir.path + "/other/b.txt", {dir.path + "/other/b.txt"}},
        {dir.path + "/other/c.txt", {dir.path + "/other/c.txt"}},
        {dir.path + "/nosuch/b.txt", {}},
    };
    // The pieces of one list share a memo of the last directory asked about: it must give what
    // each piece alone gives, whatever the order of the directories.
    platform::PathTextMemo memo;
    for (const Case& c : cases) {
        const Names alone = split_response_piece(c.piece);
        if (!c.names.empty()) EXPECT_EQ(alone, c.names) << c.piece;
        else EXPECT_GT(alone.size(), 1u) << c.piece;
        EXPECT_EQ(split_response_piece(c.piece, &memo), alone) << c.piece;
    }
}

// All pieces of a file read with the given limit.
std::vector<std::string> pieces_of(const std::string& bytes, std::size_t limit) {
    TempDir dir;
    dir.write("f", bytes);
    platform::TextFile file;
    EXPECT_TRUE(platform::open_text_file(file, dir.path + "/f", names));
    std::vector<std::string> pieces;
    for (std::string piece; platform::read_text_piece(file, piece, limit);) pieces.push_back(piece);
    platform::close_text_file(file);
    return pieces;
}

TEST(ConfigResponseTextFile, ReadsPiecesAsDosTextMode) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(pieces_of("ab\r\ncd", 10), (Pieces{"ab\n", "cd"}));
    EXPECT_EQ(pieces_of("a\rb\r\r\nc\r\r\r\n", 10), (Pieces{"ab\r\n", "c\r\n"}));  // of two CRs the second stays
    EXPECT_EQ(pieces_of("abcdefg\n", 3), (Pieces{"abc", "def", "g\n"}));
    EXPECT_EQ(pieces_of("ab\r\r\r\r\ncd", 3), (Pieces{"ab\r", "\r\n", "cd"}));  // the limit counts kept bytes
    EXPECT_EQ(pieces_of("ab\ncd\x1A" "ef\n", 10), (Pieces{"ab\n", "cd"}));
    EXPECT_EQ(pieces_of("\x1A" "ab\n", 10), (Pieces{}));
    EXPECT_EQ(pieces_of(std::string("a\0b\n", 4), 10), (Pieces{std::string("a\0b\n", 4)}));
    EXPECT_EQ(pieces_of("", 10), (Pieces{}));
    std::string big(200000, 'x');
    EXPECT_EQ(pieces_of(big, 256).size(), 200000u / 256 + 1);  // across many blocks
}

TEST(ConfigResponseTextFile, OpensRegularFilesOnly) {
    TempDir dir;
    dir.write("sub/f", "x");
    platform::TextFile file;
    EXPECT_FALSE(platform::open_text_file(file, dir.path + "/sub", names));
    EXPECT_FALSE(platform::open_text_file(file, dir.path + "/nosuch", names));
    EXPECT_FALSE(platform::open_text_file(file, "", names));
    ASSERT_TRUE(platform::open_text_file(file, dir.path + "/SUB/F", names));  // found in any case
    platform::close_text_file(file);
    EXPECT_EQ(file.fd, -1);
}

}  // namespace
}  // namespace zad
