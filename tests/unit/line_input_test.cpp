// The byte scans that let whole lines be passed over, against plain loops, with the byte that
// matters at every position and every length around the 16- and 32-byte steps.
#include <gtest/gtest.h>

#include <cstdint>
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
                                  "\r\r", "\r\r\r", "x\rx", "\n\r", "-:0\x8d\x9a\x80\xfd\x1d"};
    for (std::size_t size = 0; size <= 100; ++size) {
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

TEST(LineScans, IrregularBytesInMixedText) {
    // Texts of every length up to a few wide steps, many mixes each, of bytes that share their low
    // or high bits with NUL, Ctrl-Z and CR (a wide step tells those from the rest by their low four
    // bits). Mostly regular pieces (letters, CR LF, runs of CRs, bytes like 2Dh, 3Ah, 30h, 8Dh, 9Ah, 80h,
    // 1Dh); in some rounds an odd piece (NUL, Ctrl-Z, a lone CR) now and then.
    const std::string regular[] = {"b", "b", "b", "b", "\r\n", "\r\r\n", "\r\r", "\n", "-", ":", "0",
                                   "\x8d", "\x9a", "\x80", "\x1d", "\n\r\n"};
    const std::string odd[] = {std::string(1, '\0'), "\x1a", "\r", "b\rb"};
    std::uint32_t state = 12345;
    const auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (std::size_t size = 0; size <= 140; ++size) {
        for (int round = 0; round < 40; ++round) {
            const std::uint32_t odd_rate = round % 4 == 0 ? 0 : 20u << (round % 4);  // one piece in this many
            std::string text;
            while (text.size() < size) {
                const std::uint32_t r = next();
                text += odd_rate != 0 && r % odd_rate == 0 ? odd[r / odd_rate % 4] : regular[r % 16];
            }
            text.resize(size);
            ASSERT_EQ(find_irregular_byte(bytes(text), text.size()), plain_irregular(text))
                << "size " << size << ", round " << round;
        }
    }
}

TEST(LineScans, LineFeedsCounted) {
    // Lengths around the 16- and 64-byte steps and past the 255 steps after which the lanes are
    // summed.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 127u, 4079u, 4080u, 4081u, 4096u, 10000u,
                             16319u, 16320u, 16321u, 16384u, 100003u}) {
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
