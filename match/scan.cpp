#include "match/scan.h"

#include "match/keyword.h"
#include "match/line_input.h"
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

}  // namespace

void scan_file(RunState& run, FileEntry& entry) {
    if (check_layout_fits(run, entry)) return;
    OpenFile file{platform::open_regular_file(entry.open_name)};
    if (file.fd < 0) return;
    run.files_opened += 1;
    start_file_reports(run, entry);
    start_input(run, file.fd);
    // Counting only, with no test that reads the window: the window is never looked at.
    const bool window_unused = run.line_format >= 20 && run.settings.word_mode == 0 && run.keyword2.empty();
    while (read_next_line(run)) {
        LineSearch search;
        start_line_search(run, search);
        for (int d = next_hit(run, search); d >= 0; d = next_hit(run, search)) {
            if (window_unused) {
                run.file_hit_count += 1;
                continue;
            }
            compose_concordance_line(run, d);
            // A dropped hit is neither printed nor counted, and brings out no pending separator.
            const Text window{run.hit_text.data(), run.hit_size};
            if (!word_test(run.settings.word_mode, window, run.keyword_column, run.keyword_length, run.dbcs_active))
                continue;
            if (!run.keyword2.empty() && !second_keyword_test(run)) continue;
            before_concordance_line(run, entry);
            print_concordance_line(run, run.ring[5].line_number, entry);
            run.file_hit_count += 1;
        }
        advance_ring(run.ring);
    }
    finish_file(run, entry);
}

}  // namespace zad
