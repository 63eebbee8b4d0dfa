// The search program's entry point: one call to the run, whose result is the exit code.
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/threads.h"
#include "run/run.h"

int main(int argc, char** argv) {
    // A closed standard descriptor gets /dev/null, so that neither the terminal nor a searched
    // file lands on it.
    zad::platform::open_standard_descriptors();
    // Many files are scanned by worker threads with large buffers each: the memory is set up so
    // that giving them back costs nothing at the end of the run.
    zad::platform::prepare_process_memory();
    return zad::run_zad(std::vector<std::string>(argv, argv + argc));
}
