#include "match/block_words.h"

#include <algorithm>
#include <cstring>

#include "match/dbcs.h"
#include "match/block_second.h"
#include "match/matcher.h"
#include "match/word.h"

namespace zad {

namespace {

// The word classes of the bytes below 80h that are characters of their own, looked up.
struct SingleByteClasses {
    unsigned char of[128];
    constexpr SingleByteClasses() : of() {
        for (int b = 0; b < 128; ++b) of[b] = is_punct(Byte(b)) ? 1 : is_alnum(Byte(b)) ? 0 : 9;
    }
};
constexpr SingleByteClasses single_byte_classes;

constexpr int single_byte_class(Byte b) { return single_byte_classes.of[b & 0x7F]; }

// char_class_at, without the character walk where the byte is below 80h and is no second byte:
// below 40h (no second byte is), or after a byte below 80h (no lead byte).
inline int class_at(Text t, std::ptrdiff_t n, bool dbcs_active) {
    const Byte b = t.data[n];
    if (b < 0x80 && (b < 0x40 || n == 0 || t.data[n - 1] < 0x80)) return single_byte_class(b);
    return char_class_at(t, n, dbcs_active);
}

// Whether a byte of a line may be where its text ends as the ring holds it: the line's trailing
// blanks and CR come before its line feed.
constexpr bool may_end_text(Byte b) { return b == ' ' || b == '\r' || b == '\n'; }

Byte marker_of(const RunSetup& run) { return static_cast<Byte>(run.settings.line_end_marker[0]); }

// The line feed that ends the hit's line, found when the hit does not tell it.
std::size_t line_feed_of(const Byte* block, const BlockHit& hit) {
    if (hit.line_feed != 0) return hit.line_feed;
    return std::size_t(static_cast<const Byte*>(std::memchr(block + hit.at, '\n', hit.limit - hit.at)) - block);
}

// The -w test. The hit stands at window index keyword_column (4 or more): the window there is
// the line's bytes, with its character walk in step with the line's own, so the classes of the
// line tell. Before a hit at a line's start stands the marker of the line before.
int word_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit) {
    const int mode = run.settings.word_mode;
    const Byte* block = scan.input.block.data();
    const std::ptrdiff_t length = run.keyword_length;
    const bool dbcs = run.dbcs_active;
    // Where lines join with no marker, the window's character walk goes on from the line before:
    // it is the line's own only after a byte of the line that is no lead byte. So the lead bytes
    // right before the hit must begin after such a byte (and the hit must not begin the line).
    const bool joined = run.settings.line_end_marker.empty();
    if (joined) {
        std::size_t q = hit.at;
        while (q > hit.line_start && is_lead_byte(block[q - 1])) --q;
        if (q == hit.line_start) return -1;
    }
    // The byte after keyword 1 is the line's own, and what follows it cannot make it a blank that
    // ends the text or the first half of a character that does, unless it is a CR or the line feed,
    // or it is a blank or a lead byte followed by a blank, a CR or the line feed. Worked out with
    // no branch on the bytes: which way such tests go is hard to foresee.
    const std::size_t next = hit.at + std::size_t(length);  // the line feed at the latest
    const Byte b = block[next], after_b = block[next + std::size_t(b != '\n')];
    const bool near_end = (b == '\r') | (b == '\n') | (((b == ' ') | (b >= 0x80)) & may_end_text(after_b));
    int first = run.block_search.first_class, last = run.block_search.last_class, after;
    if (!near_end && b < 0x80 && first >= 0 && last >= 0) {
        after = single_byte_class(b);  // the keyword's last character is whole: b is one of its own
    } else {
        // Keyword 1 and the two bytes after it (the second one matters after a lead byte); where
        // the text ends before them, the marker stands after it.
        Text text{block + hit.at, length + 2};
        if (near_end) {
            const std::size_t end = line_text_end(block, hit.line_start, line_feed_of(block, hit));
            if (next + 2 > end && joined) {
                // The next line's text follows at once: told only when the character after the
                // keyword is a byte of the line that pairs with nothing after it.
                if (next >= end || is_lead_byte(b)) return -1;
                text.size = length + 1;
            } else if (next + 2 > end) {
                Byte* local = scan.hit_text.data();
                const std::size_t n = end - hit.at;
                std::memcpy(local, block + hit.at, n);
                local[n] = marker_of(run);
                text = {local, std::ptrdiff_t(n + 1)};
            }
        }
        first = class_at(text, 0, dbcs);
        last = class_at(text, length - 1, dbcs);
        after = class_at(text, length, dbcs);
    }
    int passes = 1;
    if (word_mode_tests_start(mode)) {
        int before;
        if (hit.at == hit.line_start) {
            // (Where lines join, the hit was left above.)
            if (hit.at == 0 || block[hit.at - 1] != '\n') return -1;  // the line before is not in the block
            before = single_byte_class(marker_of(run));
        } else {
            // The byte before the hit is a character of its own when it is below 40h, or below 80h
            // and first in its line or after a byte below 80h.
            const std::size_t d = hit.at - hit.line_start;
            const Byte c = block[hit.at - 1], c_before = block[hit.at - 1 - std::size_t(d > 1)];
            // (Where lines join, a first byte of the line that may be a second byte is not.)
            if (((c < 0x40) | ((c | c_before) < 0x80)) && !(joined && d == 1 && is_trail_byte(c))) {
                before = single_byte_class(c);
            } else {
                // Where lines join, the walk to the character before the hit must also begin in
                // the line (the lead bytes before it after a byte of the line that is none).
                if (joined && is_trail_byte(c)) {
                    std::size_t q = hit.at - 1;
                    while (q > hit.line_start && is_lead_byte(block[q - 1])) --q;
                    if (q == hit.line_start) return -1;
                }
                before = char_class_at({block + hit.line_start, std::ptrdiff_t(d) + 1}, std::ptrdiff_t(d) - 1, dbcs);
            }
        }
        passes &= int(before != first);
    }
    if (word_mode_tests_end(mode)) passes &= int(last != after);
    return passes;
}

// The start of the line `lines` lines before the line that starts at x; from when fewer lie in
// [from, x).
std::size_t lines_before(const Byte* block, std::size_t from, std::size_t x, int lines) {
    std::size_t at = x;
    for (int i = 0; i < lines && at > from; ++i) {
        const void* lf = at - 1 > from ? memrchr(block + from, '\n', at - 1 - from) : nullptr;
        at = lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : from;
    }
    return at;
}

// The start of the line `lines` lines after the line that starts at x; to when fewer lie in [x, to).
std::size_t lines_after(const Byte* block, std::size_t x, std::size_t to, int lines) {
    std::size_t at = x;
    for (int i = 0; i < lines && at < to; ++i) {
        const void* lf = std::memchr(block + at, '\n', to - at);
        at = lf ? std::size_t(static_cast<const Byte*>(lf) - block) + 1 : to;
    }
    return at;
}

// The fewest lines worth counting in the block: fewer cost more to read again as context.
constexpr int fewest_lines_counted = 12;

}  // namespace

bool block_tests_possible(const RunSetup& run) {
    const Settings& s = run.settings;
    if (!run.block_search.prefilter || run.line_format < 20) return false;
    if (s.word_mode == 0 && run.keyword2.empty()) return false;  // nothing to test
    // Lines that join with no marker, as for a keyword with a double-byte head, are told for -w
    // alone: a hit whose test reaches the line before or after it is left to the ring. (Under -d1
    // a keyword of single-byte text meets line ends so often that the ring reads every line.)
    if (s.line_end_marker.empty()) return run.keyword_head_set && run.keyword2.empty() && run.keyword_column >= 4 &&
                                          run.keyword_column + run.keyword_length < run.context_width;
    if (run.keyword_head_set) return false;
    // The marker must be a byte that no character walk pairs with the byte before it.
    if (s.line_end_marker.size() != 1 || static_cast<Byte>(s.line_end_marker[0]) >= 0x40) return false;
    if (run.keyword_column < 4 || run.keyword_column + run.keyword_length >= run.context_width) return false;
    return run.keyword2.empty() || block_second_possible(run);
}

std::size_t line_text_end(const Byte* block, std::size_t start, std::size_t feed) {
    std::size_t end = feed;
    if (end > start && block[end - 1] == '\r') {
        if (end - 1 > start && block[end - 2] == '\r') return end;
        end -= 1;
    }
    while (end > start && block[end - 1] == ' ') --end;
    return end;
}

void block_keyword_classes(const RunSetup& run, int& first, int& last) {
    first = last = -1;
    const Text key = text_of(run.keyword1);
    if (key.size == 0) return;
    // A character of the keyword's own walk that is whole in it: not a lead byte at its end.
    const auto whole = [&](std::ptrdiff_t p) { return !(is_lead_byte(key.data[p]) && !ends_double_byte_at(key, p) && p + 1 == key.size); };
    if (whole(0)) first = char_class_at(key, 0, run.dbcs_active);
    if (whole(key.size - 1)) last = char_class_at(key, key.size - 1, run.dbcs_active);
}

int block_hit_passes(const RunSetup& run, FileScan& scan, const BlockHit& hit) {
    if (run.settings.word_mode != 0) {
        const int word = word_passes(run, scan, hit);
        if (word <= 0) return word;
    }
    if (!run.keyword2.empty()) return block_second_passes(run, scan, hit);
    return 1;
}

int test_block_hit(void* context, std::size_t at, std::size_t line_start, std::size_t line_feed) {
    BlockHitTests& t = *static_cast<BlockHitTests*>(context);
    // The word test alone needs the line's end only near it, and tells a hit in a line longer
    // than a chunk too (the chunks join with nothing between them; the count takes the hits
    // across their ends).
    if (t.run->keyword2.empty()) return block_hit_passes(*t.run, *t.scan, {at, line_start, line_feed, t.limit});
    if (line_feed == 0) {
        if (t.line_start != line_start) {  // found once for the hits of a line
            const Byte* block = t.scan->input.block.data();
            const void* lf = std::memchr(block + at, '\n', t.limit - at);
            if (!lf) return -1;
            t.line_start = line_start;
            t.line_feed = std::size_t(static_cast<const Byte*>(lf) - block);
        }
        line_feed = t.line_feed;
    }
    if (line_feed + 1 - line_start > std::size_t(chunk_limit)) return -1;  // read in pieces
    return block_hit_passes(*t.run, *t.scan, {at, line_start, line_feed, t.limit});
}

bool block_steps_in_plain_text(const RunSetup& run) {
    return run.settings.word_mode == 0 && run.block_search.second_in_raw_bytes && block_second_steps_possible();
}

std::uint64_t test_block_step(void* context, const Byte* block, std::size_t, std::size_t i, std::uint64_t hits,
                              std::uint64_t& passed) {
    BlockHitTests& t = *static_cast<BlockHitTests*>(context);
    passed = 0;
    // -w is told hit by hit.
    if (t.run->settings.word_mode != 0) return hits;
    return block_second_step(t.second, block, i, hits, passed);
}

HitTest block_hit_test(BlockHitTests& tests) {
    HitTest test{&test_block_hit, &tests};
    if (tests.run->settings.word_mode == 0) {
        test.step = &test_block_step;  // which takes no -w
        test.plain_steps = block_steps_in_plain_text(*tests.run);
        if (!tests.run->keyword2.empty()) {
            tests.second.rule = second_step_rule(*tests.run);
            tests.second.limit = tests.limit;
            tests.second.end = tests.scan->input.end;
            tests.second.wide = tests.run->block_search.wide_steps_allowed && second_step_wide_possible();
            if (test.plain_steps) test.second = &tests.second;
        }
    } else {
        const WordStepRule* words = tests.run->word_step.get();
        if (words && words->usable) test.words = words;
        // With -e too, the hits that pass -w in a step are tested for -e at once.
        if (test.words && !tests.run->keyword2.empty() && tests.run->block_search.second_in_raw_bytes) {
            tests.second.rule = second_step_rule(*tests.run);
            tests.second.limit = tests.limit;
            tests.second.end = tests.scan->input.end;
            tests.second.wide = tests.run->block_search.wide_steps_allowed && second_step_wide_possible();
            test.second = &tests.second;
        }
    }
    return test;
}

bool block_counting_allowed(LineInput& in) {
    if (in.pos == in.jump_from) {
        in.pos = in.jump_to;
        in.jump_from = std::size_t(-1);
    }
    return in.pos >= in.context_until && in.pos >= in.ring_until;
}

bool reread_as_context(FileScan& scan, std::size_t from, std::size_t stop) {
    LineInput& in = scan.input;
    if (stop <= from) return true;
    const Byte* block = in.block.data();
    // Fewer lines than the context would take: the ring reads them all, and searches them.
    if (lines_after(block, from, stop, fewest_lines_counted) == stop) {
        in.ring_until = stop;
        return false;
    }
    // A line the ring still searches needs the five lines after it: one that may hold a hit, or
    // one that keyword 1 may run on from into the next line (its hit's window goes on there too).
    bool pending = false;
    for (int i = 5; i <= 9; ++i)
        pending = pending || (scan.ring[i].size != 0 && (scan.ring[i].may_match || scan.ring[i].may_join));
    const std::size_t after_end = pending ? lines_after(block, from, stop, 5) : from;
    const std::size_t before_start = std::max(after_end, lines_before(block, from, stop, 5));
    in.context_until = stop;
    in.pos = pending ? from : before_start;
    in.jump_from = in.jump_to = std::size_t(-1);
    if (pending && before_start > after_end) {
        in.jump_from = after_end;
        in.jump_to = before_start;
    }
    return true;
}

}  // namespace zad
