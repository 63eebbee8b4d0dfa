// The record of one run of the search program (RunState): what is fixed before the first file
// (RunSetup, state/run_setup.h), the scan of the sequential run (FileScan, state/file_scan.h), the
// output channels, the console, and the counters that span files, which are combined in table
// order. Only the run itself (run/) holds this record; the scan receives the two parts it needs.
// There are no globals, so tests can build a record of their own and run the program many times
// in one process.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/io.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "state/file_scan.h"
#include "state/run_setup.h"

namespace zad {

// Exit codes of a run.
enum class ExitStatus : int {
    found = 0,          // hits, the version banner, help without a viewer, Ctrl-C
    out_of_memory = 1,  // a start-up allocation failed
    no_files = 2,       // no file of the table could be opened
    no_results = 3,     // files were searched, nothing was found
    write_error = 4,    // the output could not be written
};

// Thrown to end the run: the run's entry point catches it and returns its code.
struct RunEnd {
    int code;
};

// What the console holds from console_setup to console_restore (run/console.h): the previous
// interrupt handlers, the screen whose cursor is hidden, the keyboard in key mode.
struct ConsoleState {
    bool set_up = false;
    platform::SavedSignalHandlers saved_handlers;
    platform::SavedSignalHandlers saved_job_control;  // Ctrl-Z and Ctrl-\ while the terminal is taken
    platform::Screen screen;     // absent when the console is left alone
    bool cursor_hidden = false;
    platform::Keyboard keyboard;
    bool reads_keys = false;     // the keyboard is in key mode: waiting keys are read between files
};

struct RunState {
    RunSetup setup;
    FileScan scan;  // the scan of the files when one worker scans them all
    platform::OutputChannels channels;
    ConsoleState console;

    int workers = 0;  // requested (RunOptions::workers)

    // Counters that span files, combined in table order.
    int files_opened = 0;
    std::int64_t total_count = 0;  // 64-bit: large corpora never wrap a count
};

// Writes the text unchanged on the console output and ends the run with the exit code.
[[noreturn]] void exit_with_message(RunState& run, int code, std::string_view text);

}  // namespace zad
