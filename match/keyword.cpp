#include "match/keyword.h"

#include <cstring>

#include "match/block_second.h"
#include "match/block_words.h"

namespace zad {

void unescape_keyword(std::string& k) {
    std::size_t read = 0, write = 0;
    const std::size_t n = k.size();
    while (read < n) {
        const Byte b = static_cast<Byte>(k[read]);
        if (is_lead_byte(b)) {
            k[write++] = k[read++];
            if (read < n) k[write++] = k[read++];
        } else if (b == '\\' && read + 1 < n && k[read + 1] == '\\') {
            k[write++] = '\\';
            read += 2;
        } else if (b == '\\' && read + 1 < n && k[read + 1] == 's') {
            k[write++] = ' ';
            read += 2;
        } else if (b == '\\') {
            read += 1;  // the next byte is read as an ordinary byte
        } else {
            k[write++] = k[read++];
        }
    }
    k.resize(write);
}

void make_keyword_head(RunSetup& run) {
    const std::string& k = run.keyword1;
    const std::size_t blank = k.find(' ');  // a blank is never part of a double-byte character
    if (blank != std::string::npos) {
        run.keyword_head = k.substr(0, blank);
        run.keyword_head_set = true;
    } else if (!k.empty() && is_lead_byte(static_cast<Byte>(k[0]))) {
        run.keyword_head = k.substr(0, 2);
        run.keyword_head_set = true;
        // Lines of double-byte text join without a separator, so that a word split between two
        // lines is found and shown whole.
        run.settings.line_end_mode = 2;
        run.settings.line_end_marker.clear();
    }
}

void prepare_keyword_search(RunSetup& run) {
    auto matcher = std::make_shared<KeywordMatcher>();
    prepare_matcher(*matcher, run.keyword1);
    // When line preparation changes no byte that keyword 1 could match, the file's own bytes tell
    // which lines to search. A blank in the keyword could come from a tab or a marker, a "/" from
    // the marker; a double-byte head needs no marker (the lines join directly).
    // Under -i the file's bytes are read with every a-z as A-Z, which finds every place where the
    // upper-cased copy of a line can hold the keyword.
    BlockSearch& in = run.block_search;
    in.prefilter = in.prefilter_allowed && run.settings.line_prep == 0 && !run.keyword1.empty() &&
                   run.keyword1.find_first_of(std::string_view(" /\t\r\n\0", 6)) == std::string::npos;
    in.folded = run.settings.ignore_case != 0;
    in.raw_keyword = in.folded ? folded(run.keyword1) : run.keyword1;
    in.raw_head = in.folded ? folded(run.keyword_head) : run.keyword_head;
    prepare_search(matcher->raw_keyword, run.keyword1, in.folded);
    prepare_search(matcher->raw_head, run.keyword_head, in.folded);
    matcher->second_bytes.assign(run.keyword1.size(), '\0');
    for (std::size_t k = 0; k < run.keyword1.size(); ++k)
        if (is_lead_byte(static_cast<Byte>(run.keyword1[k])) && k + 1 < run.keyword1.size()) matcher->second_bytes[++k] = 1;
    // Counting only, with no test that reads the window: hits are counted in the block itself.
    in.tests_in_block = block_tests_possible(run);
    in.second_in_raw_bytes = in.tests_in_block && block_second_in_raw_bytes(run);
    block_keyword_classes(run, in.first_class, in.last_class);
    run.word_step = nullptr;
    if (in.tests_in_block && run.settings.word_mode != 0) run.word_step = std::make_shared<const WordStepRule>(word_step_rule(run));
    in.count_in_block = in.prefilter && run.line_format >= 20 &&
                        ((run.settings.word_mode == 0 && run.keyword2.empty()) || in.tests_in_block);
    in.line_numbers_shown = run.line_format == 0 || run.line_format == 10;
    // (A keyword with a double-byte head is printed from the block up to the first line it may
    // run on from.)
    in.print_in_block = in.prefilter && run.line_format < 20 && run.settings.word_mode == 0 && run.keyword2.empty() &&
                        run.keyword_column >= 0;
    run.keyword_matcher = std::move(matcher);
}

int find_keyword(BoundaryWalk& walk, int from, const KeywordMatcher& keyword) {
    // An empty keyword (a lone backslash) finds nothing.
    for (std::ptrdiff_t p = from;; ++p) {
        p = match_bytes(keyword, walk.text.data, walk.text.size, p);
        if (p < 0) return -1;
        if (walk.is_boundary(p)) return int(p);
    }
}

int find_across_line_end(const RunSetup& run, FileScan& scan, Text line, int from) {
    if (run.keyword1.empty()) return -1;
    const int part_size = int(line.size) - from;
    const Byte* part = line.data + from;
    // The head must begin within the last keyword_length bytes of the part; it is looked for
    // before anything is copied, since most lines end without it.
    int head_at = -1;
    const std::string_view head = run.keyword_head;
    const int window_start = part_size > run.keyword_length ? part_size - run.keyword_length : 0;
    if (head.empty()) {
        head_at = window_start;
    } else if (part_size - window_start >= int(head.size())) {
        const void* found = memmem(part + window_start, std::size_t(part_size - window_start),
                                   head.data(), head.size());
        if (found) head_at = int(static_cast<const Byte*>(found) - part);
    }
    if (head_at < 0) return -1;
    Byte* buffer = scan.context_buffer.data();
    std::memcpy(buffer, part, std::size_t(part_size));
    if (run.settings.line_end_mode != 2 && part_size > 0 && buffer[part_size - 1] == '/')
        buffer[part_size - 1] = ' ';
    const RingEntry& next = scan.ring[6];
    std::memcpy(buffer + part_size, next.text, std::size_t(next.size));
    const int joined = part_size + next.size;
    if (run.settings.ignore_case) upcase_text(buffer, joined);
    BoundaryWalk walk{{buffer, joined}};
    const int at = find_keyword(walk, head_at, *run.keyword_matcher);
    if (at < 0 || at >= part_size) return -1;  // one in the next line is found there
    return from + at;
}

void start_line_search(const RunSetup& run, FileScan& scan, LineSearch& search) {
    const RingEntry& current = scan.ring[5];
    // A line that cannot hold keyword 1, which cannot run on into the next line either, needs
    // no search and no upper-cased copy (a line read again as context neither).
    if (!current.may_match && !(run.keyword_head_set && current.may_join)) {
        search.done = true;
        return;
    }
    if (run.settings.ignore_case) {
        std::memcpy(scan.search_copy.data(), current.text, std::size_t(current.size));
        upcase_text(scan.search_copy.data(), current.size);
        search.line = {scan.search_copy.data(), current.size};
    } else {
        search.line = {current.text, current.size};  // the same bytes: no copy needed
    }
    search.walk = BoundaryWalk{search.line};
    search.position = 0;
    search.done = run.keyword1.empty() || current.size == 0;
    search.in_line = current.may_match;
}

int next_hit(const RunSetup& run, FileScan& scan, LineSearch& search) {
    if (search.done) return -1;
    int hit = search.in_line ? find_keyword(search.walk, search.position, *run.keyword_matcher) : -1;
    if (hit < 0 && run.keyword_head_set) hit = find_across_line_end(run, scan, search.line, search.position);
    if (hit < 0) {
        search.done = true;
        return -1;
    }
    // The search goes on after the first character of this occurrence.
    search.position = hit + char_length_at(search.line.data, search.line.size, hit);
    return hit;
}

}  // namespace zad
