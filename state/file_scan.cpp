/*
 * Allocates the buffers a scan reuses from file to file, and gives its reading steps one check for
 * stopping and for handing on kept output.
 */
#include "state/file_scan.h"

#include <cstring>
#include <new>

#include "platform/signals.h"

namespace zad {

void PageAlignedBytes::allocate(std::size_t n) {
    constexpr std::size_t page = 4096;
    // aligned_alloc is given whole pages: 5000 bytes take 8192, while length stays 5000. Zero
    // bytes still take one page, so a null pointer can only mean failure.
    const std::size_t rounded = (n + page - 1) / page * page;
    Byte* p = static_cast<Byte*>(std::aligned_alloc(page, rounded == 0 ? page : rounded));
    if (!p) throw std::bad_alloc();
    bytes.reset(p);
    length = n;
}

void PageAlignedBytes::assign(std::size_t n, Byte fill) {
    allocate(n);
    std::memset(bytes.get(), fill, n);
}

void allocate_file_scan(FileScan& scan) {
    allocate_ring(scan.ring);
    scan.input.block.allocate(input_block_room);
    scan.search_copy.assign(2 * ring_entry_room, 0);
    scan.prep_buffer.assign(2 * ring_entry_room, 0);
    scan.hit_text.assign(hit_text_room, 0);
    scan.context_buffer.assign(2 * ring_entry_room, 0);
    scan.second_search_copy.assign(hit_text_room, 0);
}

void check_scan_stop(FileScan& scan) {
    if (!scan.stop) {
        if (platform::interrupt_requested) throw ScanInterrupted{};
        return;
    }
    // Tested before the hand-on, so a stopped worker throws without passing on what it still
    // keeps.
    if (scan.stop->load(std::memory_order_relaxed)) throw ScanInterrupted{};
    FileOutput& out = scan.output;
    if (scan.hand_on_now && scan.hand_on_now->load(std::memory_order_relaxed) && !out.bytes.empty() && out.on_write)
        out.on_write(out.context, out);
}

}  // namespace zad
