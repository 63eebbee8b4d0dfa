#include "match/word_step.h"

#include "match/word.h"

namespace zad {

namespace {

// The word class of a byte below 80h that is a character of its own.
constexpr int byte_class(Byte b) { return is_punct(b) ? 1 : is_alnum(b) ? 0 : 9; }

}  // namespace

WordStepRule word_step_rule(const RunSetup& run) {
    WordStepRule rule;
    const int mode = run.settings.word_mode;
    rule.tests_start = word_mode_tests_start(mode);
    rule.tests_end = word_mode_tests_end(mode);
    rule.decides_pass = run.keyword2.empty();
    rule.length = unsigned(run.keyword_length);
    const int marker_class = byte_class(static_cast<Byte>(run.settings.line_end_marker[0]));
    rule.marker_as_first = marker_class == run.block_search.first_class;
    rule.marker_as_last = marker_class == run.block_search.last_class;
    for (int v = 0; v < 256; ++v) {
        const Byte b = Byte(v);
        std::uint8_t says = 0;
        if (b >= 0x80) {
            says = word_step_high;
        } else {
            const int c = byte_class(b);
            if (c == run.block_search.first_class || (b == '\n' && rule.marker_as_first)) says |= word_step_fails_before;
            if (c == run.block_search.last_class || (b == '\n' && rule.marker_as_last)) says |= word_step_fails_after;
            if (b >= 0x40) says |= word_step_may_be_second;
            if (rule.marker_as_last && (b == '\r' || b == ' ')) says |= word_step_may_end;
        }
        rule.byte_says[v] = says;
        // The same sets as rows of a byte shuffle, for bytes below 80h.
        const auto put = [v](std::uint8_t (&rows)[32], bool in) {
            if (!in || v >= 0x80) return;
            rows[v & 15] |= std::uint8_t(1u << (v >> 4));
            rows[16 + (v & 15)] |= std::uint8_t(1u << (v >> 4));
        };
        put(rule.fails_before_rows, says & word_step_fails_before);
        put(rule.fails_after_rows, says & word_step_fails_after);
    }
    // The classes of the keyword's ends must be known from its own bytes (not -1: a character that
    // goes on past an end of it), and not that of blanks and controls (a line feed, a CR or a blank
    // next to the hit would stand for the marker, or be dropped, or not).
    const auto told = [](int c) { return c >= 0 && c != 9; };
    rule.usable = (rule.tests_start || rule.tests_end) && (!rule.tests_start || told(run.block_search.first_class)) &&
                  (!rule.tests_end || told(run.block_search.last_class)) && run.keyword_length >= 1 &&
                  run.settings.line_end_marker.size() == 1;
    return rule;
}

}  // namespace zad
