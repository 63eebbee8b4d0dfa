#include "output/reports.h"

#include <string>

#include "files/file_table.h"
#include "match/line_input.h"
#include "platform/io.h"

namespace zad {

namespace {

void write_separator_line(RunState& run, const FileEntry& entry) {
    platform::console_write(run.channels, "-----[ " + entry.shown + " ]-----\r\n");
}

// Count modes 1 and 11 write on the error stream, 2 and 12 on the standard output stream.
void write_count_text(RunState& run, const std::string& text) {
    const int mode = run.settings.count_mode;
    if (mode == 1 || mode == 11) platform::stderr_write(run.channels, text);
    else if (mode == 2 || mode == 12) platform::stdout_write(run.channels, text);
}

}  // namespace

void start_file_reports(RunState& run, FileEntry& entry) {
    const Settings& s = run.settings;
    if (s.tag_mode == 0 && s.file_name_mode == 0) write_separator_line(run, entry);
    if (s.tag_mode == 2) entry.shown = split_path(entry.shown).name;
    if (s.file_name_mode == 1) run.separator_pending = true;
}

void before_concordance_line(RunState& run, const FileEntry& entry) {
    if (run.separator_pending && run.settings.tag_mode == 0 && run.settings.file_name_mode == 1) {
        write_separator_line(run, entry);
        run.separator_pending = false;
    }
}

void finish_file(RunState& run, const FileEntry& entry) {
    clear_ring(run.ring);
    const int mode = run.settings.count_mode;
    if (mode == 1 || mode == 2 || ((mode == 11 || mode == 12) && run.file_hit_count != 0))
        write_count_text(run, entry.shown + " : " + std::to_string(run.file_hit_count) + "\n");
    run.total_count += run.file_hit_count;
    run.file_hit_count = 0;
}

void print_total(RunState& run) {
    write_count_text(run, "Total : " + std::to_string(run.total_count) + "\n");
}

}  // namespace zad
