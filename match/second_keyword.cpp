#include "match/second_keyword.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "match/matcher.h"
#include "match/word.h"

namespace zad {

namespace {

bool within_sentence(int mode) { return is_within_sentence_mode(mode); }

// The byte at position i of the text, or -1 beyond its edges (which equals no byte).
int byte_at(Text t, std::ptrdiff_t i) { return i >= 0 && i < t.size ? t.data[i] : -1; }

// First occurrence of the keyword in the text at or after from (any byte position); -1 when none.
std::ptrdiff_t find_bytes(Text t, std::ptrdiff_t from, std::string_view keyword) {
    if (from >= t.size) return -1;
    const std::ptrdiff_t at = zad::find_bytes(t.data + from, std::size_t(t.size - from), keyword);
    return at < 0 ? -1 : from + at;
}

// t is the searched copy (reversed on the left side); reading is the window in reading order.
bool is_sentence_mark(Side side, Text t, Text reading, std::ptrdiff_t i, bool region_has_question_mark) {
    switch (t.data[i]) {
    case ' ':
        return side == Side::left && byte_at(t, i + 1) == '|' && byte_at(t, i + 2) == ' ';
    case ',':
        return byte_at(t, i - 1) == '"' || byte_at(t, i + 1) == '"';
    case '?':
        return true;
    case '!':
        return !region_has_question_mark;
    case '.':
        if (side == Side::right) return byte_at(t, i + 1) == '"';
        {
            // The bytes that follow the mark are read in reading order: after a double-byte
            // character its first byte, then its second, which the reversed copy holds the other
            // way round. A full stop is never part of a double-byte character, so its place in
            // reading order is the mirror of its place in the reversed copy.
            const std::ptrdiff_t p = t.size - 1 - i;
            const int next = byte_at(reading, p + 1), after_next = byte_at(reading, p + 2);
            return !(next >= 0 && is_alnum(Byte(next))) && after_next != '.';
        }
    default:
        return false;
    }
}

// An occurrence counts only when it covers whole characters of the window: the walk from the
// window's first byte starts a character where it begins and where it ends. (On the left side this
// also makes the reading-order position of an occurrence found in the reversed copy exact.)
bool covers_whole_characters(Text window, std::ptrdiff_t p, std::ptrdiff_t length) {
    BoundaryWalk walk{window};
    return walk.is_boundary(p) && walk.is_boundary(p + length);
}

}  // namespace

bool is_leftward_mode(int mode) { return mode == 2 || mode == 12 || mode == -1 || mode == -10; }

std::ptrdiff_t sentence_end(Side side, Text copy, std::ptrdiff_t region_start, Text reading) {
    const Byte* region = copy.data + region_start;
    const std::size_t region_size = std::size_t(copy.size - region_start);
    const bool has_question_mark = region_size > 0 && std::memchr(region, '?', region_size) != nullptr;
    for (std::ptrdiff_t i = region_start; i < copy.size; ++i)
        if (is_sentence_mark(side, copy, reading, i, has_question_mark)) return i - region_start;
    return copy.size - region_start;
}

std::ptrdiff_t find_second_right(const RunSetup& run, Text text, Text searched, std::ptrdiff_t start, std::ptrdiff_t width) {
    const std::string_view keyword = run.keyword2;
    const std::ptrdiff_t length = std::ptrdiff_t(keyword.size());
    const std::ptrdiff_t limit =
        within_sentence(run.settings.second_keyword_mode) ? start + sentence_end(Side::right, searched, start, searched) : text.size;
    for (std::ptrdiff_t i = find_bytes(searched, start, keyword); i >= 0; i = find_bytes(searched, i + 1, keyword)) {
        if (i >= limit || i >= width) break;
        if (!covers_whole_characters(text, i, length)) continue;
        if (word_test(run.settings.second_word_mode, text, i, length, run.dbcs_active)) return i;
    }
    return -1;
}

bool second_keyword_test(const RunSetup& run, FileScan& scan) {
    const Settings& s = run.settings;
    const int mode = s.second_keyword_mode;
    const std::ptrdiff_t n = std::min<std::ptrdiff_t>(scan.hit_size, std::ptrdiff_t(scan.second_search_copy.size()));
    const Text window{scan.hit_text.data(), n};
    Byte* copy = scan.second_search_copy.data();
    if (n > 0) std::memcpy(copy, window.data, std::size_t(n));
    if (s.ignore_case == 1) upcase_text(copy, n);
    const Text searched{copy, n};
    const std::string_view keyword = run.keyword2;
    const std::ptrdiff_t length = std::ptrdiff_t(keyword.size());
    const std::ptrdiff_t column = run.keyword_column;
    bool found = false;
    scan.keyword2_at = -1;

    if (!is_leftward_mode(mode)) {
        // From the last byte of keyword 1 to the end of the window.
        const std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(column + run.keyword_length - 1, 0, n);
        const std::ptrdiff_t at = find_second_right(run, window, searched, start, run.context_width);
        found = at >= 0;
        if (found) scan.keyword2_at = int(at);
    } else {
        // The reversed copy read from keyword 1's first byte on is the left context, nearest first;
        // keyword 2 arrives reversed too.
        reverse_text(copy, n);
        const std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(n - column - 1, 0, n);
        const std::ptrdiff_t limit = within_sentence(mode) ? start + sentence_end(Side::left, searched, start, window) : n;
        for (std::ptrdiff_t q = find_bytes(searched, start, keyword); q >= 0; q = find_bytes(searched, q + 1, keyword)) {
            if (q >= limit) break;
            const std::ptrdiff_t p = n - q - length;  // where the occurrence begins in reading order
            if (!covers_whole_characters(window, p, length)) continue;
            if (word_test(s.second_word_mode, window, p, length, run.dbcs_active)) {
                found = true;
                scan.keyword2_at = int(p);
                break;
            }
        }
    }
    return second_keyword_passes(mode, found);
}

}  // namespace zad
