// The record of one run of the search program: its settings, the file table, the keywords, the
// run values worked out once before the scan, the counters, the shared buffers and the output
// channels. Every subsystem receives this record (or the part of it it needs); there are no
// globals, so tests can build a record of their own and run the program many times in one process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "match/dbcs.h"
#include "match/matcher.h"
#include "platform/display.h"
#include "platform/io.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "run/settings.h"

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

// One file to search: the text shown for it (upper-cased when the scan starts, replaced by the
// base name under -t1) and the name under which it is opened (as typed, or as found on disk).
struct FileEntry {
    std::string shown;
    std::string open_name;
};

struct FileTable {
    static constexpr int capacity = 4096;
    std::vector<FileEntry> entries;
    int count() const { return int(entries.size()); }
};

// Longest chunk of a line that one read delivers, and the room of one ring entry.
constexpr int chunk_limit = 999;
constexpr int ring_entry_room = 1001;

struct RingEntry {
    Byte* text = nullptr;        // chunk_limit bytes at most; never holds a NUL
    int size = 0;                // 0 = no line
    std::uint64_t line_number = 0;
    bool may_match = true;       // false when the file's bytes show that keyword 1 is not in it
    bool may_join = true;        // false when keyword 1 cannot begin in it and end in the next line
    std::string_view view() const { return {reinterpret_cast<const char*>(text), std::size_t(size)}; }
};

// Eleven entries: 10 receives each new chunk, 5 is the current line, 0-4 the lines before it and
// 6-10 the lines after it. ring[i] is entry i; advancing moves where entry 0 starts, never text.
struct LineRing {
    std::array<RingEntry, 11> slots;
    int base = 0;               // the slot of entry 0
    std::vector<Byte> storage;  // 11 x ring_entry_room bytes, allocated once
    RingEntry& operator[](int i) { return slots[std::size_t((base + i) % 11)]; }
    const RingEntry& operator[](int i) const { return slots[std::size_t((base + i) % 11)]; }
};

// Allocates the ring's buffers (may throw std::bad_alloc) and empties every entry.
inline void allocate_ring(LineRing& ring) {
    ring.storage.assign(std::size_t(11 * ring_entry_room), 0);
    for (int i = 0; i < 11; ++i) ring.slots[std::size_t(i)] = {ring.storage.data() + i * ring_entry_room, 0, 0};
    ring.base = 0;
}

// Reading one file in large blocks, as DOS text mode reads it.
struct LineInput {
    int fd = -1;
    std::vector<Byte> block;          // allocated once
    std::size_t pos = 0, end = 0;     // unread bytes of the block
    bool at_end = false;              // end of file, Ctrl-Z or a read error seen
    bool cr_dropped = false;          // the previous byte was a carriage return that was dropped
    std::array<Byte, ring_entry_room> pushback{};  // bytes put back in front of the input
    int pushback_size = 0;
    // When the lines reach the search as the file holds them (no -l or -m, a keyword that line
    // preparation cannot create), keyword 1 is looked for once in the whole block, and lines
    // before its next occurrence are not searched again.
    bool prefilter = false;
    bool prefilter_allowed = true;  // false: every line is read and searched (RunOptions)
    // What is looked for in the file's own bytes: keyword 1 and its head, with every a-z as A-Z
    // under -i (then `folded` is true and they are found with find_bytes_folded).
    bool folded = false;
    std::string raw_keyword, raw_head;
    std::size_t candidate = 0;  // block offset of the next occurrence, or unknown after a refill
    bool at_line_start = true;  // the last chunk ended with its line feed
    // Found once and kept, so that passing over lines looks at each byte once:
    std::size_t skip_stop = 0;   // where lines stop being passed over before `candidate`
    std::size_t skip_for = 0;    // the candidate skip_stop belongs to; unknown after a refill
    std::size_t control_at = 0;  // the next byte that changes the text (match/line_input.cpp); end when none
    std::size_t control_stop = 0;  // where lines stop being passed over before control_at
    std::size_t join_at = 0;       // the next line end keyword 1 may span; end when none; unknown after a refill
    std::size_t join_stop = 0;     // where lines stop being passed over before join_at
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
    Settings settings;
    platform::OutputChannels channels;
    ConsoleState console;
    platform::Display display;  // converts the shown text for a terminal in another codeset
    FileTable files;
    std::string program_path;
    bool dbcs_active = false;

    std::string keyword1, keyword2;

    // Run values, fixed before the first file is scanned.
    int line_format = 0;         // 0, 1, 10, 11; 20 and above write no concordance lines
    int line_number_width = 0;
    int tag_width = 0;
    int keyword_length = 0;
    int second_keyword_length = 0;
    int context_width = 0;
    int keyword_column = 0;
    std::string keyword_head;
    bool keyword_head_set = false;
    KeywordMatcher keyword_matcher;  // keyword 1, prepared once

    // Counters.
    int files_opened = 0;
    std::int64_t total_count = 0;  // 64-bit: large corpora never wrap a count
    std::int64_t file_hit_count = 0;
    bool separator_pending = false;
    std::uint64_t line_counter = 0;

    // Shared buffers, allocated once at start.
    LineRing ring;
    LineInput input;
    std::vector<Byte> search_copy;
    std::vector<Byte> prep_buffer;
    std::vector<Byte> hit_text;
    int hit_size = 0;
    std::vector<Byte> context_buffer;
    std::vector<Byte> second_search_copy;
    std::string line_buffer;  // one concordance line being formatted
};

// Room of hit_text: the most blanks the left side can ask for (the largest keyword column) and
// eleven whole ring entries.
constexpr int hit_text_room = 32767 + 256 + 11 * ring_entry_room;

// Writes the text unchanged on the console output and ends the run with the exit code.
[[noreturn]] void exit_with_message(RunState& run, int code, std::string_view text);

}  // namespace zad
