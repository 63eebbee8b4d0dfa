// Keys as the terminal sends them, turned into the BIOS character and scan codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"

namespace {

using zad::platform::decode_key;

struct KeyCase {
    std::string bytes;
    bool no_more_bytes;
    bool complete;
    unsigned char character;
    unsigned char scan;
    std::size_t used;
};

// The bytes in hex, and whether more may come: names the case in test listings.
std::string case_name(const KeyCase& c) {
    static const char digits[] = "0123456789abcdef";
    std::string name;
    for (unsigned char b : c.bytes.substr(0, 12)) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    if (c.bytes.size() > 12) name += "_and_" + std::to_string(c.bytes.size() - 12) + "_more";
    return name + (c.no_more_bytes ? "_end" : "");
}

void PrintTo(const KeyCase& c, std::ostream* os) { *os << case_name(c); }

class DecodeKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodeKey, GivesTheBiosKey) {
    const KeyCase& c = GetParam();
    const auto d = decode_key(c.bytes, c.no_more_bytes);
    ASSERT_EQ(d.complete, c.complete);
    if (!c.complete) return;
    EXPECT_EQ(d.key.character, c.character);
    EXPECT_EQ(d.key.scan, c.scan);
    EXPECT_EQ(d.used, c.used);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeKey,
    ::testing::Values(
        // Both forms of the arrows, the page keys, and modifiers that do not change the key.
        KeyCase{"\x1b[A", false, true, 0, 0x48, 3}, KeyCase{"\x1bOA", false, true, 0, 0x48, 3},
        KeyCase{"\x1b[B", false, true, 0, 0x50, 3}, KeyCase{"\x1bOB", false, true, 0, 0x50, 3},
        KeyCase{"\x1b[5~", false, true, 0, 0x49, 4}, KeyCase{"\x1b[6~", false, true, 0, 0x51, 4},
        KeyCase{"\x1b[1;5A", false, true, 0, 0x48, 6}, KeyCase{"\x1b[6;2~q", false, true, 0, 0x51, 6},
        KeyCase{"\x1bOH", false, true, 0, 0x47, 3}, KeyCase{"\x1b[4~", false, true, 0, 0x4F, 4},
        KeyCase{"\x1bOP", false, true, 0, 0x3B, 3}, KeyCase{"\x1b[15~", false, true, 0, 0x3F, 5},
        KeyCase{"\x1b[24~", false, true, 0, 0x86, 5},
        // A finished sequence that names no known key is still one key.
        KeyCase{"\x1b[99~", false, true, 0, 0, 5}, KeyCase{"\x1bOz", false, true, 0, 0, 3},
        // Ordinary bytes, Ctrl-C included, are keys of their own.
        KeyCase{"q", false, true, 'q', 0, 1}, KeyCase{"\x03", false, true, 3, 0, 1},
        KeyCase{std::string(1, '\0'), false, true, 0, 0, 1}, KeyCase{"\x82\xa0", false, true, 0x82, 0, 1},
        // ESC before an ordinary byte is the ESC key, and the byte comes next.
        KeyCase{"\x1bq", false, true, 0x1B, 0, 1}, KeyCase{"\x1b\x1b[A", false, true, 0x1B, 0, 1},
        // Unfinished: wait for more, or, with no more bytes to come, take what there is.
        KeyCase{"\x1b", false, false, 0, 0, 0}, KeyCase{"\x1b", true, true, 0x1B, 0, 1},
        KeyCase{"\x1bO", false, false, 0, 0, 0}, KeyCase{"\x1bO", true, true, 0x1B, 0, 1},
        KeyCase{"\x1b[5", false, false, 0, 0, 0}, KeyCase{"\x1b[5", true, true, 0, 0, 3},
        // A control byte inside breaks the sequence: ESC alone, the rest read again.
        KeyCase{"\x1b[\r", false, true, 0x1B, 0, 1},
        // An endless parameter run is cut at 32 bytes.
        KeyCase{"\x1b[" + std::string(60, '1'), false, true, 0, 0, 32}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return "bytes_" + case_name(info.param); });

}  // namespace
