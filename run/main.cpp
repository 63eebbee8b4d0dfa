// The search program's entry point: one call to the run, whose result is the exit code.
#include <string>
#include <vector>

#include "run/run.h"

int main(int argc, char** argv) {
    return zad::run_zad(std::vector<std::string>(argv, argv + argc));
}
