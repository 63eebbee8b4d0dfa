#include "run/help_launcher.h"

#include "platform/fs.h"
#include "platform/process.h"

namespace zad {

namespace {
// The program's header as kept in its source; the banner is the text after "$Header : ".
constexpr char stored_header[] =
    "$Header : ZAD ver.1.05' for Linux - KWIC concordance search - (c) the ZAD developers $";
}  // namespace

std::string version_banner() { return std::string(stored_header + 10); }

std::string viewer_path_for(const std::string& program_path) {
    // Only the base name is cut at its first ".": a "." in a directory name never cuts the path.
    const std::size_t slash = program_path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = program_path.find('.', base);
    return program_path.substr(0, dot == std::string::npos ? program_path.size() : dot) + ".HLP";
}

std::string viewer_argument(const Settings& s) {
    // Built as a string, so that any help level or line count fits.
    std::string argument = "-H" + std::to_string(s.help_level - 1) + "Y" + std::to_string(s.screen_lines);
    if (s.help_beep != 0) argument += "B";
    return argument;
}

void launch_help(RunState& run) {
    Settings& s = run.setup.settings;
    if (s.help_level == 0) s.help_level = 1;
    std::string viewer;
    const int fd = platform::find_existing_path(viewer_path_for(run.setup.program_path), viewer, run.setup.names)
                       ? platform::open_regular_file(viewer, run.setup.names)
                       : -1;
    if (fd >= 0) {
        platform::channels_flush(run.channels);
        platform::exec_program_fd(fd, {viewer, viewer_argument(s)});
        platform::close_file(fd);
    }
    // No viewer, or one that cannot be started (no execute permission, not a program).
    exit_with_message(run, int(ExitStatus::found), version_banner());
}

}  // namespace zad
