#include "match/word.h"

namespace zad {

namespace {

bool boundary_between(Text text, std::ptrdiff_t before, bool dbcs_active) {
    return char_class_at(text, before, dbcs_active) != char_class_at(text, before + 1, dbcs_active);
}

}  // namespace

bool word_test(int mode, Text text, std::ptrdiff_t pos, std::ptrdiff_t length, bool dbcs_active) {
    const auto at_start = [&] { return boundary_between(text, pos - 1, dbcs_active); };
    const auto at_end = [&] { return boundary_between(text, pos + length - 1, dbcs_active); };
    switch (mode) {
    case 1: case 11: case 21: case 31:
        return at_start() && at_end();
    case 2:
        return at_start();
    case 3: case 13: case 23: case 33:
        return at_end();
    default:
        return true;
    }
}

}  // namespace zad
