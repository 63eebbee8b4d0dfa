// What belongs to the scan of one file (FileScan): the ring of lines, the input block, the work
// buffers, the per-file counters and the file's output. Each worker that scans files has its own;
// the buffers are allocated once and used again for every file it scans.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_decoder.h"
#include "match/utf8_block.h"
#include "platform/display.h"
#include "state/file_output.h"

namespace zad {

using Byte = unsigned char;

// Longest chunk of a line that one read delivers, and the room of one ring entry.
constexpr int chunk_limit = 999;
constexpr int ring_entry_room = 1001;

// A block offset that stands for none.
constexpr std::size_t no_block_offset = std::size_t(-1);

struct RingEntry {
    Byte* text = nullptr;        // chunk_limit bytes at most; never holds a NUL
    int size = 0;                // 0 = no line
    std::uint64_t line_number = 0;
    bool may_match = true;       // false when the file's bytes show that keyword 1 is not in it
    bool may_join = true;        // false when keyword 1 cannot begin in it and end in the next line
    // Where the line begins in the read block when the chunk is a line read from its start exactly
    // as the block holds it (nothing put back, no CR dropped at its start), and that block's
    // number (LineInput::block_serial); no_block_offset otherwise.
    std::size_t raw_start = no_block_offset;
    std::uint64_t block_serial = 0;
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

// A byte buffer that begins on a page boundary: the kernel copies file data into it two to three
// times faster than into memory a few bytes off a page (as a plain allocation is).
struct PageAlignedBytes {
    struct Release {
        void operator()(Byte* p) const { std::free(p); }
    };
    std::unique_ptr<Byte, Release> bytes;
    std::size_t length = 0;
    // Allocates n bytes (rounded up to whole pages) set to fill; throws std::bad_alloc.
    void assign(std::size_t n, Byte fill);
    // The same with the bytes left as they are: the input block is only ever looked at where a
    // read has filled it, and setting its megabyte would touch every page of it at each start (a
    // cost that counts where zad runs many times in one process, as the fuzz targets do).
    void allocate(std::size_t n);
    Byte* data() { return bytes.get(); }
    const Byte* data() const { return bytes.get(); }
    std::size_t size() const { return length; }
    Byte& operator[](std::size_t i) { return bytes.get()[i]; }
    const Byte& operator[](std::size_t i) const { return bytes.get()[i]; }
};

// Reading one file in large blocks, as DOS text mode reads it.
struct LineInput {
    int fd = -1;
    PageAlignedBytes block;           // allocated once
    std::size_t pos = 0, end = 0;     // unread bytes of the block
    bool at_end = false;              // end of file, Ctrl-Z or a read error seen
    int read_error = 0;               // errno of the read that failed and ended the file; 0: none
    bool cr_dropped = false;          // the previous byte was a carriage return that was dropped
    std::array<Byte, ring_entry_room> pushback{};  // bytes put back in front of the input
    int pushback_size = 0;
    // With the block prefilter (RunSetup::block_search):
    std::size_t candidate = 0;  // block offset of the next occurrence, or unknown after a refill
    bool at_line_start = true;  // the last chunk ended with its line feed
    // Found once and kept, so that passing over lines looks at each byte once:
    std::size_t skip_stop = 0;   // where lines stop being passed over before `candidate`
    std::size_t skip_for = 0;    // the candidate skip_stop belongs to; unknown after a refill
    std::size_t control_at = 0;  // the next byte that changes the text (match/line_input.cpp); end when none
    std::size_t control_from = 0;  // where the look for control_at began: it holds for positions in [control_from, control_at]
    std::size_t control_stop = 0;  // where lines stop being passed over before control_at
    std::size_t join_at = 0;       // the next line end keyword 1 may span; end when none; unknown after a refill
    std::size_t join_from = 0;     // where the look for join_at began: it holds for positions in [join_from, join_at]
    std::size_t join_stop = 0;     // where lines stop being passed over before join_at; unknown until needed
    // Counting with -w or -e in the block (match/block_words.h): the ring reads some counted lines
    // again as context only; places looked for once in the block. Block offsets, forgotten at a
    // refill.
    std::size_t context_until = 0;  // a chunk read from before it is context only
    std::size_t jump_from = 0;      // when the input reaches jump_from, it goes on at jump_to
    std::size_t jump_to = 0;
    std::size_t ring_until = 0;     // the ring reads and searches the lines before it
    std::size_t double_cr_at = 0;   // the next two CRs in a row, found once and kept
    TextDecoder decoder;           // the file's encoding: a UTF-8 file is read as Shift JIS
    std::uint64_t block_serial = 0;  // blocks read from the file so far: 1 while the first is read
    // Lines printed straight from the block (match/block_window.cpp): in block good_serial, every
    // line in [good_from, good_to) is whole, at most a chunk long, and holds no byte that reading
    // changes but tabs.
    std::uint64_t good_serial = 0;
    std::size_t good_from = 0, good_to = 0;
    bool good_tabs = false;  // a tab stands in that span
    bool good_final = false;  // good_to is where the plain text ends, not only how far it was looked at
    Utf8BlockCount utf8_count;     // counting in a UTF-8 file's own bytes
};

// Room of hit_text: the most blanks the left side can ask for (the largest keyword column) and
// eleven whole ring entries.
constexpr int hit_text_room = 32767 + 256 + 11 * ring_entry_room;

// Thrown from inside the scan of a file when the run is to stop (an interrupt signal, or the
// worker's stop flag): the run decides what follows.
struct ScanInterrupted {};

struct FileScan {
    LineRing ring;
    LineInput input;
    std::vector<Byte> search_copy;
    std::vector<Byte> prep_buffer;
    std::vector<Byte> hit_text;
    int hit_size = 0;
    std::vector<Byte> context_buffer;
    std::vector<Byte> second_search_copy;
    std::string line_buffer;    // one concordance line being formatted
    int keyword2_at = -1;       // window index of the keyword-2 occurrence that let the hit through; -1: none
    platform::Display display;  // converts the shown text for a terminal in another codeset

    // The file being scanned.
    std::uint64_t line_counter = 0;
    bool opened = false;             // the file could be opened (it counts in files_opened)
    std::int64_t file_hit_count = 0;
    bool separator_pending = false;
    FileOutput output;

    // Null: the scan stops on an interrupt signal. Set: it stops when this flag is set (a worker,
    // which leaves the signals to the run).
    const std::atomic<bool>* stop = nullptr;
    // Set by the run when it waits for this file's output: what is kept is handed on at once.
    std::atomic<bool>* hand_on_now = nullptr;
};

// Allocates the buffers of a scan (may throw std::bad_alloc).
void allocate_file_scan(FileScan& scan);

// At every reading step: throws ScanInterrupted when the scan is to stop, and hands on the kept
// output (FileOutput::on_write) when the run waits for it.
void check_scan_stop(FileScan& scan);

}  // namespace zad
