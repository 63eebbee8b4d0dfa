// The byte scans that let whole lines be passed over, against plain loops, with the byte that
// matters at every position and every length around the 16-byte steps.
#include <gtest/gtest.h>

#include <string>

#include "match/line_input.h"

namespace zad {
namespace {

const Byte* bytes(const std::string& s) { return reinterpret_cast<const Byte*>(s.data()); }

std::size_t plain_irregular(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\0' || c == '\x1a') return i;
        const bool cr_before = i > 0 && s[i - 1] == '\r';
        const bool after_ok = i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r');
        if (c == '\r' && !cr_before && !after_ok) return i;
    }
    return s.size();
}

TEST(LineScans, IrregularBytesAtEveryPlace) {
    // Each piece put at each place of a text of CR LF lines: the text read differs from the
    // bytes only where a NUL, a Ctrl-Z or a lone CR stands; a CR LF, a run of CRs, a tab or a
    // blank is regular.
    const std::string pieces[] = {std::string(1, '\0'), "\x1a", "\r", "\r\r\n", "\r\n", "\t", " \n", "\xe6\r",
                                  "\r\r", "\r\r\r", "x\rx"};
    for (std::size_t size = 0; size <= 70; ++size) {
        std::string base;
        while (base.size() < size) base += "ab c\r\n";
        base.resize(size);
        if (!base.empty() && base.back() == '\r') base.back() = 'x';  // a CR at the end is irregular
        ASSERT_EQ(find_irregular_byte(bytes(base), base.size()), plain_irregular(base)) << "size " << size;
        for (const std::string& piece : pieces) {
            for (std::size_t at = 0; at <= size; ++at) {
                std::string text = base;
                text.insert(at, piece);
                ASSERT_EQ(find_irregular_byte(bytes(text), text.size()), plain_irregular(text))
                    << "size " << size << ", piece at " << at;
            }
        }
    }
}

TEST(LineScans, LineFeedsCounted) {
    // Lengths around the 16-byte steps and past the 255 steps after which the lanes are summed.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 4079u, 4080u, 4081u, 4096u, 10000u, 100003u}) {
        std::string text(size, 'a');
        std::size_t expected = 0;
        for (std::size_t i = 0; i < size; ++i)
            if (i % 3 == 0 || i % 16 == 15) text[i] = '\n';
        for (char c : text) expected += c == '\n';
        EXPECT_EQ(count_line_feeds(bytes(text), text.size()), expected) << "size " << size;
        const std::string all(size, '\n');
        EXPECT_EQ(count_line_feeds(bytes(all), all.size()), size);
    }
}

}  // namespace
}  // namespace zad
