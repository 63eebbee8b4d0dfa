#include "run/config.h"

#include <string>

#include "files/file_table.h"
#include "platform/text_file.h"

namespace zad {

namespace {

void read_config_file(RunState& run, const std::string& path) {
    platform::TextFile file;
    if (!platform::open_text_file(file, path)) return;
    std::string line;
    while (platform::read_text_piece(file, line, config_line_limit)) {
        if (line[0] == '-' || line[0] == '/') parse_options(run.settings, OptionSource::config_file, line);
    }
    platform::close_text_file(file);
}

}  // namespace

void read_config_files(RunState& run) {
    read_config_file(run, "ZAD.CFG");
    // The program's directory keeps its case here: it is only opened, never shown.
    std::string beside_program = "ZAD.CFG";
    if (!run.program_path.empty()) beside_program = split_path_keep_case(run.program_path).dir + "ZAD.CFG";
    read_config_file(run, beside_program);
}

}  // namespace zad
