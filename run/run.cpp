#include "run/run.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "files/file_table.h"
#include "files/response.h"
#include "match/keyword.h"
#include "match/second_keyword.h"
#include "output/layout.h"
#include "output/reports.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "run/config.h"
#include "run/console.h"
#include "run/help_launcher.h"
#include "run/parallel.h"
#include "run/settings.h"

namespace zad {

void exit_with_message(RunState& run, int code, std::string_view text) {
    platform::console_write(run.channels, text);
    throw RunEnd{code};
}

namespace {

void allocate_buffers(RunState& run) {
    try {
        allocate_file_scan(run.scan);
        run.setup.files.entries.reserve(FileTable::capacity);
    } catch (const std::bad_alloc&) {
        exit_with_message(run, int(ExitStatus::out_of_memory), "Not Enough Memory!\r\n");
    }
}

void prepare_keywords(RunSetup& run) {
    Settings& s = run.settings;
    const std::string codeset = platform::locale_codeset();
    platform::keyword_to_shift_jis(run.keyword1, codeset, &run.keyword_area);
    platform::keyword_to_shift_jis(run.keyword2, codeset, &run.keyword_area);
    // The escapes are read before the keywords are upper-cased: else -i would turn "\s" into
    // "\S", an ordinary S, and a keyword with an escaped blank could never be found under -i.
    unescape_keyword(run.keyword1);
    unescape_keyword(run.keyword2);
    if (s.ignore_case == 1) {
        upcase_string(run.keyword1);
        upcase_string(run.keyword2);
    }
    if (!run.keyword2.empty() && is_leftward_mode(s.second_keyword_mode))
        reverse_text(reinterpret_cast<Byte*>(run.keyword2.data()), std::ptrdiff_t(run.keyword2.size()));
}

// Once a file argument has left the table full, the arguments after it are not used. Those that
// would have been file specifications are only counted, for the full table's message; a scratch
// copy of the settings follows -e, whose next argument is a keyword and no name.
void count_unread_arguments(RunSetup& run, const std::vector<std::string>& args, std::size_t from) {
    Settings scratch = run.settings;
    for (std::size_t i = from; i < args.size(); ++i) {
        std::string arg = args[i];
        if (scratch.next_arg_is_pattern) {
            scratch.next_arg_is_pattern = 0;
            continue;
        }
        const char first = arg.empty() ? '\0' : arg[0];
        if (first == '-' || (first == '/' && !platform::is_existing_path_text(arg)))
            parse_options(scratch, OptionSource::command_line, arg);
        else if (first == '@') run.files.dropped_uncounted = true;  // its names are not read
        else count_dropped_spec(run.files, arg);
    }
}

// A full table is said once, on the error stream, after the totals it qualifies.
void say_full_table(RunState& run) {
    const std::string message = full_table_message(run.setup.files);
    if (!message.empty()) platform::stderr_write(run.channels, message);
}

void run_steps(RunState& run, std::vector<std::string>& args) {
    allocate_buffers(run);
    read_config_files(run);
    read_arguments(run, args);
    Settings& s = run.setup.settings;
    if (s.show_version == 1) exit_with_message(run, int(ExitStatus::found), version_banner());
    if (run.setup.files.count() == 0 || run.setup.files.entries[0].shown.empty() || s.help_level != 0 ||
        run.setup.keyword1.empty())
        launch_help(run);

    prepare_keywords(run.setup);
    if (s.count_mode == 21 || s.count_mode == 22 || s.count_mode == 31 || s.count_mode == 32) {
        run.setup.line_format = 20;
        s.file_name_mode = 2;
        s.count_mode = std::int16_t(s.count_mode - 20);
    }
    compute_layout(run.setup);
    make_keyword_head(run.setup);
    prepare_keyword_search(run.setup);

    {
        ConsoleScope console(run);
        try {
            scan_all_files(run, worker_count(run.workers, run.setup.files.count()));
        } catch (const platform::WriteInterrupted&) {
            on_interrupt(run);  // the signal came while the scan was writing
        } catch (const ScanInterrupted&) {
            on_interrupt(run);  // the signal came while the scan was reading
        }
    }
    if (run.files_opened == 0) {
        say_full_table(run);
        exit_with_message(run, int(ExitStatus::no_files), "NO FILES!\r\n");
    }
    print_total(run.setup, run.scan.output, run.total_count);
    say_full_table(run);
    if (run.total_count == 0) exit_with_message(run, int(ExitStatus::no_results), "No results!\r\n");
}

}  // namespace

void read_arguments(RunState& state, std::vector<std::string>& args) {
    RunSetup& run = state.setup;
    Settings& s = run.settings;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (s.next_arg_is_pattern) {
            if (run.keyword1.empty()) run.keyword1 = arg;
            else if (run.keyword2.empty()) run.keyword2 = arg;
            s.next_arg_is_pattern = 0;
            continue;
        }
        const char first = arg.empty() ? '\0' : arg[0];
        if (first == '-' || (first == '/' && !platform::is_existing_path_text(arg))) {
            parse_options(s, OptionSource::command_line, arg);
        } else if (first == '@') {
            std::string name = arg.substr(1);
            read_response_file(run, FileTable::capacity, name);
        } else if (run.keyword1.empty()) {
            run.keyword1 = arg;
        } else {
            expand_file_spec(run.files, FileTable::capacity, arg, run.names);
            if (run.files.count() >= FileTable::capacity) {
                count_unread_arguments(run, args, i + 1);
                return;
            }
        }
    }
}

int run_zad(const std::vector<std::string>& arguments, const RunOptions& options) {
    RunState run;
    platform::channels_open(run.channels, options.out_fd, options.err_fd);
    // Text from the searched files is converted for a terminal that speaks another codeset.
    platform::display_open(run.scan.display, options.out_fd);
    run.scan.output.direct = &run.channels;
    std::vector<std::string> args = arguments;
    if (args.empty()) args.push_back("zad");
    RunSetup& setup = run.setup;
    setup.program_path = options.program_path.empty() ? platform::program_path(args[0]) : options.program_path;
    setup.dbcs_active = options.dbcs_active >= 0 ? options.dbcs_active == 1 : platform::locale_dbcs_active();
    setup.names = options.names_shift_jis < 0 ? platform::locale_name_codeset()
                  : options.names_shift_jis == 1 ? platform::NameCodeset::shift_jis
                                                 : platform::NameCodeset::utf8;
    setup.block_search.prefilter_allowed = !options.read_every_line;
    setup.block_search.wide_steps_allowed = !options.narrow_steps;
    run.workers = options.workers;
    int code = int(ExitStatus::found);
    try {
        try {
            run_steps(run, args);
        } catch (const RunEnd& end) {
            code = end.code;
        } catch (const std::bad_alloc&) {
            run.channels.used = 0;
            platform::console_write(run.channels, "Not Enough Memory!\r\n");
            code = int(ExitStatus::out_of_memory);
        }
        platform::channels_flush(run.channels);
    } catch (const platform::WriteError& failure) {
        // A reader that went away ends the run quietly; any other failure is reported.
        if (failure.error_number != EPIPE) {
            std::string message = std::string("zad: cannot write the output: ") + std::strerror(failure.error_number) + "\r\n";
            platform::write_all(run.channels.err_fd, message.data(), message.size());
        }
        code = int(ExitStatus::write_error);
    }
    platform::display_close(run.scan.display);
    return code;
}

}  // namespace zad
