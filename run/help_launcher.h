// The help launcher and the version banner. The search program shows no help text of its own:
// help requests, and command lines without a keyword or a file, start the help viewer zad.hlp in
// its place; without a viewer the version banner is printed instead.
#pragma once

#include <string>

#include "run/run_state.h"

namespace zad {

// The version banner: the stored header text after its "$Header : ", without a line end.
std::string version_banner();

// The viewer's path: the program's directory, its base name up to the first ".", and ".HLP".
std::string viewer_path_for(const std::string& program_path);

// The viewer's one argument, "-H<page>Y<lines>" with "B" appended for beeping.
std::string viewer_argument(const Settings& settings);

// Starts the viewer in place of this program; the file is opened once and that very file is
// started. Without a viewer, or when it cannot be started, the run ends with the banner (exit
// code 0). Never returns.
[[noreturn]] void launch_help(RunState& run);

}  // namespace zad
