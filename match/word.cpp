/*
 * Decides whether a hit stands at word edges by comparing the word classes on either side of its
 * start and end. word_test_in_line first checks that the line alone settles those classes, and
 * only then hands over to word_test. The class tables are separate, for callers that look classes
 * up by code.
 */
#include "match/word.h"

#include <algorithm>

namespace zad {

namespace {

bool boundary_between(Text text, std::ptrdiff_t before, bool dbcs_active) {
    return char_class_at(text, before, dbcs_active) != char_class_at(text, before + 1, dbcs_active);
}

}  // namespace

bool word_test(int mode, Text text, std::ptrdiff_t pos, std::ptrdiff_t length, bool dbcs_active) {
    return (!word_mode_tests_start(mode) || boundary_between(text, pos - 1, dbcs_active)) &&
           (!word_mode_tests_end(mode) || boundary_between(text, pos + length - 1, dbcs_active));
}

const std::uint8_t* double_byte_classes(bool dbcs_active) {
    struct Table {
        std::uint8_t of[65536 + 256];
        explicit Table(bool dbcs) {
            for (unsigned code = 0; code < 65536; ++code) of[code] = std::uint8_t(double_byte_class(std::uint16_t(code), dbcs));
            for (unsigned b = 0; b < 256; ++b) {
                const Byte byte = Byte(b);
                of[65536 + b] = std::uint8_t(char_class_at({&byte, 1}, 0, dbcs));
            }
        }
    };
    if (dbcs_active) {
        static const Table with(true);
        return with.of;
    }
    static const Table without(false);
    return without.of;
}

int word_test_in_line(int mode, Text line, std::ptrdiff_t pos, std::ptrdiff_t length, int keyword_column,
                      bool dbcs_active) {
    // The character after the hit may take two bytes, so pos + length + 1 must lie inside the line
    // too.
    if (pos < 1 || length < 1 || pos + length + 1 >= line.size) return -1;
    // The lowest byte the classes rest on: the byte before the run of lead bytes that ends right
    // before each of the four positions.
    std::ptrdiff_t lowest = pos;
    for (const std::ptrdiff_t at : {pos - 1, pos, pos + length - 1, pos + length}) {
        // A byte that is no lead byte ends a character whatever precedes it, so pairing can be
        // counted from q.
        std::ptrdiff_t q = at;
        while (q > 0 && is_lead_byte(line.data[q - 1])) --q;
        if (q == 0) return -1;  // the run reaches the line's start
        lowest = std::min(lowest, q - 1);
    }
    // Moves lowest to its window index: with keyword_column 20, pos 50 and lowest 31 it is 1, so
    // the answer is -1.
    if (std::ptrdiff_t(keyword_column) - pos + lowest < 2) return -1;
    return word_test(mode, line, pos, length, dbcs_active) ? 1 : 0;
}

}  // namespace zad
