#include "match/word_step.h"

#include "match/word.h"

namespace zad {

namespace {

// The word class of a byte below 80h that is a character of its own.
constexpr int byte_class(Byte b) { return is_punct(b) ? 1 : is_alnum(b) ? 0 : 9; }

// The word class of each byte value as a character of its own, as char_class_at gives it.
struct SingleClasses {
    std::uint8_t of[256];
    constexpr SingleClasses() : of() {
        for (int v = 0; v < 256; ++v) {
            const Byte b = Byte(v);
            of[v] = is_punct(b) || (b >= 0xA1 && b <= 0xA5) ? 1 : is_alnum(b) ? 0 : b >= 0xA6 && b <= 0xDF ? 2 : 9;
        }
    }
};
constexpr SingleClasses single_classes;

}  // namespace

WordStepRule word_step_rule(const RunSetup& run) {
    WordStepRule rule;
    const int mode = run.settings.word_mode;
    rule.tests_start = word_mode_tests_start(mode);
    rule.tests_end = word_mode_tests_end(mode);
    rule.decides_pass = run.keyword2.empty();
    rule.length = unsigned(run.keyword_length);
    rule.joined = run.settings.line_end_marker.empty();
    rule.pair_classes = double_byte_classes(run.dbcs_active);
    rule.first_class = run.block_search.first_class;
    rule.last_class = run.block_search.last_class;
    if (!rule.joined) {
        rule.marker_class = byte_class(static_cast<Byte>(run.settings.line_end_marker[0]));
        rule.marker_as_first = rule.marker_class == rule.first_class;
        rule.marker_as_last = rule.marker_class == rule.last_class;
    }
    for (int v = 0; v < 256; ++v) {
        const Byte b = Byte(v);
        rule.single_class[v] = single_classes.of[v];
        std::uint8_t says = 0;
        if (b >= 0x80) {
            says = word_step_high;
        } else {
            const int c = byte_class(b);
            if (c == rule.first_class || (b == '\n' && rule.marker_as_first)) says |= word_step_fails_before;
            if (c == rule.last_class || (b == '\n' && rule.marker_as_last)) says |= word_step_fails_after;
            if (b >= 0x40) says |= word_step_may_be_second;
            if (rule.marker_as_last && (b == '\r' || b == ' ')) says |= word_step_may_end;
            if (rule.joined && (b == '\r' || b == ' ' || b == '\n')) says |= word_step_may_end;
            if (rule.joined && b == '\n') says |= word_step_line_before;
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
    // The tables of the test of each hit.
    for (int v = 0; v < 256; ++v) {
        const Byte b = Byte(v);
        std::uint8_t says = 0;
        if (b == '\n') says |= hit_line_feed | hit_may_end;
        if ((b == '\r' || b == ' ') && (rule.marker_as_last || rule.joined)) says |= hit_may_end;
        if (is_lead_byte(b)) says |= hit_lead;
        if (is_trail_byte(b)) says |= hit_trail;
        if (b >= 0x40) says |= hit_at_40;
        if (b == ' ' || b == '\r' || b == '\n') says |= hit_ends_text;
        rule.hit_says[v] = says;
    }
    for (unsigned x = 0; x < 65536 + 256; ++x) {
        const int c = rule.pair_classes[x];
        if (c == rule.first_class) rule.fails_before_codes[x >> 6] |= std::uint64_t(1) << (x & 63);
        if (c == rule.last_class) rule.fails_after_codes[x >> 6] |= std::uint64_t(1) << (x & 63);
    }
    // The classes of the keyword's ends must be known from its own bytes (not -1: a character that
    // goes on past an end of it), and not that of blanks and controls (a line feed, a CR or a blank
    // next to the hit would stand for the marker, or be dropped, or not).
    const auto told = [](int c) { return c >= 0 && c != 9; };
    rule.usable = (rule.tests_start || rule.tests_end) && (!rule.tests_start || told(rule.first_class)) &&
                  (!rule.tests_end || told(rule.last_class)) && run.keyword_length >= 1 &&
                  run.settings.line_end_marker.size() <= 1;
    rule.high_after_passes = true;
    for (unsigned x = 0x8000; x < 65536 + 256; ++x)
        if ((x < 65536 || x >= 65536 + 0x80) && (rule.fails_after_codes[x >> 6] >> (x & 63) & 1) != 0) rule.high_after_passes = false;
    rule.one_set = rule.tests_start && rule.tests_end && !rule.joined && !rule.marker_as_last &&
                   std::memcmp(rule.fails_before_rows, rule.fails_after_rows, sizeof rule.fails_before_rows) == 0;
    if (rule.one_set)
        for (int v = 0; v < 0x80; ++v)
            if (rule.byte_says[v] & word_step_fails_before) rule.one_set_bytes[v] = 0xFF;
    return rule;
}

}  // namespace zad
