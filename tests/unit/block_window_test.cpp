// The scan that tells where a window can be composed from the block's bytes, against a plain loop,
// with the byte that matters at every position and every length around the 32-byte steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "match/block_window.h"

namespace zad {
namespace {

const Byte* bytes(const std::string& s) { return reinterpret_cast<const Byte*>(s.data()); }

// A NUL, a Ctrl-Z, or a CR that is not the CR of a CR LF (another CR before it, or no line feed
// after it, the last byte included).
std::size_t plain_print_irregular(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\0' || c == '\x1a') return i;
        if (c == '\r' && (i + 1 == s.size() || s[i + 1] != '\n' || (i > 0 && s[i - 1] == '\r'))) return i;
    }
    return s.size();
}

TEST(BlockWindowScan, IrregularBytesAtEveryPlace) {
    // A CR LF and a tab are regular; a lone CR, a run of CRs (also before a line feed), a NUL and
    // a Ctrl-Z are not. Pieces at each place of CR LF text, across the steps.
    const std::string pieces[] = {std::string(1, '\0'), "\x1a", "\r", "\r\r\n", "\r\n", "\t", "\n\r", "x\rx",
                                  "\r\r", "\xe6\r\n", "\x8d\x9a\x1d\x0a"};
    for (std::size_t size = 0; size <= 100; ++size) {
        std::string base;
        while (base.size() < size) base += "ab c\r\n";
        base.resize(size);
        ASSERT_EQ(find_print_irregular(bytes(base), base.size()), plain_print_irregular(base)) << "size " << size;
        for (const std::string& piece : pieces) {
            for (std::size_t at = 0; at <= size; ++at) {
                std::string text = base;
                text.insert(at, piece);
                ASSERT_EQ(find_print_irregular(bytes(text), text.size()), plain_print_irregular(text))
                    << "size " << size << ", piece at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace zad
