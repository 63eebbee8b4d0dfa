#include "run/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "match/scan.h"
#include "platform/display.h"
#include "platform/threads.h"
#include "run/console.h"

namespace zad {

namespace {

// A worker hands on its kept output when it holds this much, and whenever the run waits for it.
constexpr std::size_t hand_on_size = 64 * 1024;
// How long the run waits for the next full chunk of the file being written before it asks for
// what the worker keeps: its lines show within about this time, and a worker that writes fast
// hands on full chunks, not line by line.
constexpr auto hand_on_delay = std::chrono::milliseconds(5);
// How often the waiting run looks at the interrupt flag (the workers leave the signals to it).
constexpr auto signal_look = std::chrono::milliseconds(5);

// Kept writes handed on by a worker, and the memory they take.
struct Chunk {
    std::string bytes;
    std::vector<OutputPiece> pieces;
    std::size_t cost = 0;
};

struct Ordered;
void give_spare(Ordered& o, FileOutput& out);

// Takes the kept writes out of the sink: a full buffer is moved (and the sink given a spare one),
// a small one copied to its size, so that many small outputs kept ahead take little memory.
// Called with the lock held.
Chunk take_kept(Ordered& o, FileOutput& out) {
    Chunk c;
    if (out.bytes.size() >= hand_on_size / 2) {
        c.bytes = std::move(out.bytes);
        c.pieces = std::move(out.pieces);
        give_spare(o, out);
    } else {
        c.bytes = out.bytes;
        c.pieces = out.pieces;
        out.bytes.clear();
        out.pieces.clear();
    }
    c.cost = c.bytes.capacity() + c.pieces.capacity() * sizeof(OutputPiece);
    return c;
}

// What take_kept's chunk will cost.
std::size_t kept_cost(const FileOutput& out) {
    if (out.bytes.size() >= hand_on_size / 2) return out.bytes.capacity() + out.pieces.capacity() * sizeof(OutputPiece);
    return out.bytes.size() + out.pieces.size() * sizeof(OutputPiece);
}

// One file of the table. Everything but hand_on is guarded by Ordered::lock.
struct FileSlot {
    std::vector<Chunk> chunks;  // handed on, not written yet
    std::size_t pending = 0;    // the memory they take
    bool done = false;          // the worker has handed on everything
    bool opened = false;
    std::int64_t hits = 0;
    std::exception_ptr failure;  // what ended the file's scan, thrown again at its turn
    std::atomic<bool> hand_on{false};  // the run waits for this file's output
};

struct Worker;

struct Ordered {
    explicit Ordered(const RunSetup& s) : setup(s), slots(std::size_t(s.files.count())) {}
    const RunSetup& setup;
    std::mutex lock;
    std::condition_variable output_ready;  // the run waits for the file being written
    std::vector<FileSlot> slots;
    std::size_t head = 0;   // the file being written
    std::size_t kept = 0;   // memory of the chunks handed on and not written yet, of every file
    std::vector<Worker*> waiting;  // workers ahead waiting for room or for their turn
    std::vector<Worker*> idle;     // workers waiting for room to start a file
    std::atomic<bool> stop{false};
    std::atomic<int> next_file{0};
    std::vector<Chunk> spares;  // written full buffers, for the workers to fill again
};

// How many written buffers are kept for use again, at most.
constexpr std::size_t spare_count = 32;

void give_spare(Ordered& o, FileOutput& out) {
    if (o.spares.empty()) {
        out.bytes = std::string();
        out.pieces = std::vector<OutputPiece>();
        out.bytes.reserve(hand_on_size + hand_on_size / 8);
        return;
    }
    out.bytes = std::move(o.spares.back().bytes);
    out.pieces = std::move(o.spares.back().pieces);
    o.spares.pop_back();
}

// Keeps the full buffers of written chunks for use again. Called with the lock held.
void keep_spares(Ordered& o, std::vector<Chunk>& written) {
    for (Chunk& c : written) {
        if (o.spares.size() >= spare_count || c.bytes.capacity() < hand_on_size) continue;
        c.bytes.clear();
        c.pieces.clear();
        o.spares.push_back(std::move(c));
    }
}

struct Worker {
    Ordered* ordered = nullptr;
    FileScan* scan = nullptr;
    std::size_t file = 0;
    std::condition_variable wake;  // the run wakes this worker when it is waiting
    std::thread thread;
};

// The memory kept for files ahead of the one being written. Called with the lock held.
std::size_t kept_ahead(const Ordered& o) {
    return o.head < o.slots.size() ? o.kept - o.slots[o.head].pending : o.kept;
}

// Wakes the waiting workers that may go on: every one when there is room, else the one whose
// file's turn has come. Called with the lock held.
void wake_waiting(Ordered& o, bool room) {
    for (Worker* w : o.waiting)
        if (room || w->file == o.head) w->wake.notify_one();
    if (room)
        for (Worker* w : o.idle) w->wake.notify_one();
}

// Before a worker starts a file: while much output is kept, it waits until half is written.
void wait_to_start(Worker& w) {
    Ordered& o = *w.ordered;
    std::unique_lock guard(o.lock);
    const auto may_start = [&] { return o.stop || kept_ahead(o) < kept_output_start; };
    if (may_start()) return;
    o.idle.push_back(&w);
    w.wake.wait(guard, may_start);
    o.idle.erase(std::find(o.idle.begin(), o.idle.end(), &w));
}

// Moves the worker's kept writes to its file's slot; with last, marks the file done. A file ahead
// of the one being written first waits while kept_output_limit is kept for the files ahead; the
// file being written while head_output_limit of its own is not written yet (so that a slow
// reader holds the scan back as it does the scan of one file). Throws ScanInterrupted when the
// run stops.
void hand_on(Worker& w, bool last, std::exception_ptr failure = nullptr) {
    Ordered& o = *w.ordered;
    FileOutput& out = w.scan->output;
    FileSlot& slot = o.slots[w.file];
    bool head = false;  // the run waits only for the file being written
    {
        std::unique_lock guard(o.lock);
        const std::size_t cost = kept_cost(out);
        const auto may_go_on = [&] {
            if (o.stop) return true;
            if (w.file == o.head) return slot.pending == 0 || slot.pending + cost <= head_output_limit;
            return kept_ahead(o) + cost <= kept_output_limit;
        };
        if (!may_go_on()) {
            o.waiting.push_back(&w);
            w.wake.wait(guard, may_go_on);
            o.waiting.erase(std::find(o.waiting.begin(), o.waiting.end(), &w));
        }
        if (o.stop) {
            if (last) return;
            throw ScanInterrupted{};
        }
        if (!out.bytes.empty()) {
            slot.chunks.push_back(take_kept(o, out));
            slot.pending += slot.chunks.back().cost;
            o.kept += slot.chunks.back().cost;
        }
        slot.hand_on.store(false, std::memory_order_relaxed);
        if (last) {
            slot.done = true;
            slot.opened = w.scan->opened;
            slot.hits = w.scan->file_hit_count;
            slot.failure = failure;
        }
        head = w.file == o.head;
    }
    if (head) o.output_ready.notify_one();
}

void on_kept_write(void* context, FileOutput& out) {
    Worker& w = *static_cast<Worker*>(context);
    if (out.bytes.size() >= hand_on_size || w.ordered->slots[w.file].hand_on.load(std::memory_order_relaxed))
        hand_on(w, false);
}

// A worker: the next file of the table, until there are none or the run stops.
void work(Worker& w) {
    Ordered& o = *w.ordered;
    FileScan& scan = *w.scan;
    const int count = int(o.slots.size());
    while (!o.stop.load(std::memory_order_relaxed)) {
        wait_to_start(w);
        const int i = o.next_file.fetch_add(1);
        if (i >= count) return;
        w.file = std::size_t(i);
        scan.hand_on_now = &o.slots[w.file].hand_on;
        FileEntry entry = o.setup.files.entries[w.file];
        std::exception_ptr failure;
        try {
            scan_file(o.setup, scan, entry);
        } catch (const ScanInterrupted&) {
            return;
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            hand_on(w, true, failure);
        } catch (...) {
            // Handing on failed (no memory): the file ends the run with that failure at its turn.
            std::lock_guard guard(o.lock);
            FileSlot& slot = o.slots[w.file];
            slot.done = true;
            slot.failure = std::current_exception();
            o.output_ready.notify_one();
            return;
        }
        if (failure) return;  // the run ends at this file
    }
}

// Makes the channel writes of one file as they are handed on, until the file is done.
void write_file(RunState& run, Ordered& o, FileSlot& slot) {
    for (;;) {
        std::vector<Chunk> ready;
        bool done = false;
        {
            std::unique_lock guard(o.lock);
            const auto arrived = [&] { return !slot.chunks.empty() || slot.done; };
            if (!o.output_ready.wait_for(guard, hand_on_delay, arrived)) {
                slot.hand_on.store(true, std::memory_order_relaxed);
                o.output_ready.wait_for(guard, signal_look, arrived);
            }
            ready.swap(slot.chunks);
            done = slot.done;
            o.kept -= slot.pending;
            slot.pending = 0;
            // The file's worker may go on; the others once there is room for many chunks.
            if (!ready.empty()) wake_waiting(o, kept_ahead(o) <= kept_output_start / 2);
        }
        for (const Chunk& c : ready) write_kept_output(run.channels, c.bytes, c.pieces);
        if (!ready.empty()) {
            std::lock_guard guard(o.lock);
            keep_spares(o, ready);
        }
        if (done) return;
        if (platform::interrupt_requested) throw ScanInterrupted{};
    }
}

// Writes every file in table order; after each, the counters and the key poll.
void write_in_order(RunState& run, Ordered& o) {
    for (std::size_t i = 0; i < o.slots.size(); ++i) {
        FileSlot& slot = o.slots[i];
        write_file(run, o, slot);
        if (slot.failure) std::rethrow_exception(slot.failure);
        run.files_opened += slot.opened ? 1 : 0;
        run.total_count += slot.hits;
        {
            std::lock_guard guard(o.lock);
            o.head = i + 1;
            wake_waiting(o, kept_ahead(o) <= kept_output_start / 2);
        }
        poll_keys(run);
    }
}

// The workers and their scans; stopped and joined however the run ends.
struct Pool {
    Ordered& ordered;
    std::vector<std::unique_ptr<FileScan>> scans;
    std::vector<std::unique_ptr<Worker>> workers;
    explicit Pool(Ordered& o) : ordered(o) {}
    ~Pool() {
        {
            std::lock_guard guard(ordered.lock);
            ordered.stop = true;
            wake_waiting(ordered, true);
        }
        for (auto& w : workers)
            if (w->thread.joinable()) w->thread.join();
        for (auto& s : scans) platform::display_close(s->display);
    }
};

// Allocates the scans and starts the threads with the signals blocked; returns how many started
// (fewer when memory or threads run out).
int start_workers(RunState& run, Pool& pool, int count) {
    try {
        for (int i = 0; i < count; ++i) {
            auto scan = std::make_unique<FileScan>();
            allocate_file_scan(*scan);
            platform::display_open(scan->display, run.channels.out_fd);
            scan->stop = &pool.ordered.stop;
            pool.scans.push_back(std::move(scan));
        }
    } catch (const std::bad_alloc&) {
        // Fewer workers, or none: the files are scanned all the same.
    }
    const platform::SavedSignalMask mask = platform::block_async_signals();
    for (auto& scan : pool.scans) {
        auto w = std::make_unique<Worker>();
        w->ordered = &pool.ordered;
        w->scan = scan.get();
        scan->output.on_write = on_kept_write;
        scan->output.context = w.get();
        try {
            Worker& worker = *w;
            w->thread = std::thread([&worker] { work(worker); });
        } catch (const std::system_error&) {
            break;  // no more threads: the ones started do the work
        }
        pool.workers.push_back(std::move(w));
    }
    platform::restore_signal_mask(mask);
    return int(pool.workers.size());
}

void scan_one_after_the_other(RunState& run) {
    for (FileEntry& entry : run.setup.files.entries) {
        scan_file(run.setup, run.scan, entry);
        run.files_opened += run.scan.opened ? 1 : 0;
        run.total_count += run.scan.file_hit_count;
        poll_keys(run);
    }
}

}  // namespace

int worker_count(int requested, int files) {
    const int wanted = requested > 0 ? requested : platform::usable_cores();
    return std::max(1, std::min(wanted, files));
}

void scan_all_files(RunState& run, int workers) {
    if (workers <= 1) return scan_one_after_the_other(run);
    Ordered ordered(run.setup);
    Pool pool(ordered);
    if (start_workers(run, pool, workers) == 0) return scan_one_after_the_other(run);
    write_in_order(run, ordered);
}

}  // namespace zad
