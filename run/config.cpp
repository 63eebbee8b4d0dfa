/*
 * Passes the option lines of up to two ZAD.CFG files to parse_options, one file after the other,
 * all into the same run.setup.settings.
 */
#include "run/config.h"

#include <string>

#include "files/response.h"
#include "platform/text_file.h"
#include "run/settings.h"

namespace zad {

namespace {

void read_config_file(RunState& run, const std::string& path) {
    platform::TextFile file;
    if (!platform::open_text_file(file, path, run.setup.names)) return;
    std::string line;
    while (platform::read_text_piece(file, line, config_line_limit)) {
        // For an empty string line[0] is the terminating null, so no length check is needed; an
        // option after a leading space is ignored.
        if (line[0] == '-' || line[0] == '/') parse_options(run.setup.settings, OptionSource::config_file, line);
    }
    platform::close_text_file(file);
}

}  // namespace

void read_config_files(RunState& run) {
    read_config_file(run, "ZAD.CFG");
    // With no program path the current directory is tried a second time.
    read_config_file(run, program_directory(run.setup.program_path, run.setup.names) + "ZAD.CFG");
}

}  // namespace zad
