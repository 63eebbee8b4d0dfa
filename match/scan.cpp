#include "match/scan.h"

#include <cstring>

#include "match/block_window.h"
#include "match/keyword.h"
#include "match/line_input.h"
#include "match/utf8_block.h"
#include "match/second_keyword.h"
#include "match/word.h"
#include "output/layout.h"
#include "output/reports.h"
#include "platform/fs.h"

namespace zad {

namespace {

// Closes the file however the scan ends (an interrupt ends it from inside a read).
struct OpenFile {
    int fd;
    ~OpenFile() { platform::close_file(fd); }
};

// How far a hit's window reaches into the text around it (common/text_decoder.h): keyword_column
// bytes before the hit and the rest of the context width from it on, when the lines are searched
// as read (the prefilter: no line preparation) and the keyword column lies in the window.
WindowReach window_reach(const RunSetup& run, bool window_unused) {
    if (window_unused) return {0, 0};
    if (run.keyword_column < 1 || run.keyword_column > run.context_width) return {};
    return {run.keyword_column, run.context_width - run.keyword_column};
}

}  // namespace

void scan_file(const RunSetup& run, FileScan& scan, FileEntry& entry) {
    scan.opened = false;
    scan.file_hit_count = 0;
    scan.separator_pending = false;
    if (check_layout_fits(run, scan, entry)) return;
    OpenFile file{platform::open_regular_file(entry.open_name, run.names)};
    if (file.fd < 0) return;
    scan.opened = true;
    start_file_reports(run, scan, entry);
    start_input(scan, file.fd);
    // UTF-8 files start with the keywords' codes; with the block prefilter, lines far from every
    // possible hit are passed over unconverted.
    // Counting only, with no test that reads the window: the window is never looked at.
    const bool count_only = run.line_format >= 20 && run.keyword2.empty();
    const bool window_unused = count_only && run.settings.word_mode == 0;
    start_decoding(scan.input.decoder, &run.keyword_area, run.block_search.prefilter ? &run.keyword1 : nullptr,
                   run.block_search.folded, utf8_bytes_countable(run), window_reach(run, window_unused), file.fd);
    while (read_next_line(run, scan)) {
        LineSearch search;
        start_line_search(run, scan, search);
        for (int d = next_hit(run, scan, search); d >= 0; d = next_hit(run, scan, search)) {
            if (window_unused) {
                scan.file_hit_count += 1;
                continue;
            }
            // Most hits' word test needs no window: a hit that fails is dropped before one is
            // composed, and a count with no keyword 2 needs none for a hit that passes.
            if (run.settings.word_mode != 0 && run.block_search.prefilter_allowed) {
                const RingEntry& line = scan.ring[5];
                const int quick = word_test_in_line(run.settings.word_mode, {line.text, line.size}, d,
                                                    run.keyword_length, run.keyword_column, run.dbcs_active);
                if (quick == 0) continue;
                if (quick == 1 && count_only) {
                    scan.file_hit_count += 1;
                    continue;
                }
            }
            compose_concordance_line(run, scan, d);
            // A dropped hit is neither printed nor counted, and brings out no pending separator.
            const Text window{scan.hit_text.data(), scan.hit_size};
            if (!word_test(run.settings.word_mode, window, run.keyword_column, run.keyword_length, run.dbcs_active))
                continue;
            if (!run.keyword2.empty() && !second_keyword_test(run, scan)) continue;
            before_concordance_line(run, scan, entry);
            print_concordance_line(run, scan, scan.ring[5].line_number, entry);
            scan.file_hit_count += 1;
        }
        advance_ring(scan.ring);
        print_from_block(run, scan, entry);
    }
    // A failing disk is never a quiet "No results!": the file ended at the error, which is said
    // in its place among the file's output.
    if (scan.input.read_error != 0)
        out_stderr(scan.output, "zad: cannot read " + entry.open_name + ": " + std::strerror(scan.input.read_error) + "\n");
    finish_file(run, scan, entry);
}

}  // namespace zad
