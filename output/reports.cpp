/*
 * Writes the text that surrounds a file's hits: a separator line with its name, its count line,
 * and the total of the run. start_file_reports comes first for a file and either writes the
 * separator or leaves it pending in the scan; before_concordance_line then writes a pending one
 * once, and finish_file ends the file. Both count texts go through one helper that picks the
 * stream.
 */
#include "output/reports.h"

#include <string>

#include "files/file_table.h"
#include "match/line_input.h"

namespace zad {

namespace {

void write_separator_line(FileOutput& out, const FileEntry& entry) {
    out_console(out, "-----[ " + entry.shown + " ]-----\r\n");
}

// Count modes 1 and 11 write on the error stream, 2 and 12 on the standard output stream.
void write_count_text(const RunSetup& run, FileOutput& out, const std::string& text) {
    const int mode = run.settings.count_mode;
    if (mode == 1 || mode == 11) out_stderr(out, text);
    else if (mode == 2 || mode == 12) out_stdout(out, text);
}

}  // namespace

void start_file_reports(const RunSetup& run, FileScan& scan, FileEntry& entry) {
    const Settings& s = run.settings;
    if (s.tag_mode == 0 && s.file_name_mode == 0) write_separator_line(scan.output, entry);
    // finish_file prints entry.shown, so the count line carries the base name too.
    if (s.tag_mode == 2) entry.shown = split_path(entry.shown, run.names).name;
    if (s.file_name_mode == 1) scan.separator_pending = true;
}

void before_concordance_line(const RunSetup& run, FileScan& scan, const FileEntry& entry) {
    if (scan.separator_pending && run.settings.tag_mode == 0 && run.settings.file_name_mode == 1) {
        write_separator_line(scan.output, entry);
        scan.separator_pending = false;
    }
}

void finish_file(const RunSetup& run, FileScan& scan, const FileEntry& entry) {
    clear_ring(scan.ring);
    const int mode = run.settings.count_mode;
    // Modes 1 and 2 report a file with 0 hits as well; 11 and 12 leave it out.
    if (mode == 1 || mode == 2 || ((mode == 11 || mode == 12) && scan.file_hit_count != 0))
        write_count_text(run, scan.output, entry.shown + " : " + std::to_string(scan.file_hit_count) + "\n");
}

void print_total(const RunSetup& run, FileOutput& out, std::int64_t total_count) {
    write_count_text(run, out, "Total : " + std::to_string(total_count) + "\n");
}

}  // namespace zad
