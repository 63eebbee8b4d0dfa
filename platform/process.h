// The program's own path and starting another program in its place.
#pragma once

#include <string>
#include <vector>

namespace zad::platform {

// The absolute path of the running executable: /proc/self/exe, else argv0 resolved through the
// working directory or PATH, else argv0 as given.
std::string program_path(const std::string& argv0);

// Replaces the process image with the program open on fd (the very file that was checked, not
// whatever the path names by then), given the arguments (argument 0 included) and the
// environment unchanged. Returns only when the program could not be started (no execute
// permission, not an executable); fd stays open then.
void exec_program_fd(int fd, const std::vector<std::string>& args);

}  // namespace zad::platform
