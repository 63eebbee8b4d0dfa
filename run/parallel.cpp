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
    Ordered(const RunSetup& s, int workers)
        : setup(s), slots(std::size_t(s.files.count())), batch(std::max<std::size_t>(16, 2 * std::size_t(workers))) {}
    const RunSetup& setup;
    std::mutex lock;
    std::condition_variable output_ready;  // the run waits for the file being written
    std::vector<FileSlot> slots;
    std::size_t head = 0;   // the file being written
    std::size_t kept = 0;   // memory of the chunks handed on and not written yet, of every file
    std::atomic<std::size_t> kept_ahead_seen{0};  // kept_ahead() as of the last change, for a look without the lock
    std::vector<Worker*> waiting;  // workers ahead waiting for room or for their turn
    std::vector<Worker*> idle;     // workers waiting for room to start a file
    std::atomic<bool> stop{false};
    bool started = false;  // every worker's thread has been made: they may begin
    std::condition_variable start;
    std::atomic<int> next_file{0};
    std::vector<Chunk> spares;  // written full buffers, for the workers to fill again
    // Finished files are written when this many in a row are done from the one being written (or
    // the rest of the table is), so that the run is woken once for many small files.
    std::size_t batch;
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
    bool allocate = false;  // the scan's buffers are still to be allocated, in the worker's thread
    std::condition_variable wake;  // the run wakes this worker when it is waiting
    std::thread thread;
};

// The memory kept for files ahead of the one being written. Called with the lock held.
std::size_t kept_ahead(const Ordered& o) {
    return o.head < o.slots.size() ? o.kept - o.slots[o.head].pending : o.kept;
}

// Makes the kept memory's change seen by workers that look without the lock. Called with the lock
// held.
void note_kept(Ordered& o) { o.kept_ahead_seen.store(kept_ahead(o), std::memory_order_relaxed); }

// Whether the run, waiting for the file being written, is to go on now: the file has handed on
// output to stream; or it is done, and so are the files after it up to a batch (or the end of the
// table), or those done in a row hold a chunk's worth of output to write; or a worker waits for
// the run to write. Called with the lock held.
bool writer_may_go_on(const Ordered& o) {
    if (o.head >= o.slots.size()) return false;
    const FileSlot& slot = o.slots[o.head];
    if (!slot.done) return !slot.chunks.empty();
    if (!o.waiting.empty() || !o.idle.empty()) return true;
    const std::size_t end = std::min(o.slots.size(), o.head + o.batch);
    std::size_t ready = 0;
    for (std::size_t i = o.head; i < end; ++i) {
        if (!o.slots[i].done) return false;
        ready += o.slots[i].pending;
        if (ready >= hand_on_size) return true;
    }
    return true;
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
    // Most files start with little kept: a look without the lock is enough then.
    if (o.kept_ahead_seen.load(std::memory_order_relaxed) < kept_output_start) return;
    std::unique_lock guard(o.lock);
    const auto may_start = [&] { return o.stop || kept_ahead(o) < kept_output_start; };
    if (may_start()) return;
    o.idle.push_back(&w);
    if (writer_may_go_on(o)) o.output_ready.notify_one();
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
    bool wake_writer = false;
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
            if (writer_may_go_on(o)) o.output_ready.notify_one();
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
        note_kept(o);
        wake_writer = w.file >= o.head && writer_may_go_on(o);
    }
    if (wake_writer) o.output_ready.notify_one();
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
    {
        std::unique_lock guard(o.lock);
        o.start.wait(guard, [&] { return o.started || o.stop; });
    }
    if (w.allocate) {
        try {
            allocate_file_scan(scan);
        } catch (const std::bad_alloc&) {
            return;  // the other workers scan the files
        }
    }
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

// What the run takes from one file's slot at once: the output handed on, and, when the file is
// done, what its scan found.
struct Taken {
    std::vector<Chunk> chunks;
    bool done = false;
    bool opened = false;
    std::int64_t hits = 0;
    std::exception_ptr failure;
};

// Moves the slot's chunks into taken and ends the memory they take. Called with the lock held.
void take_slot(Ordered& o, FileSlot& slot, Taken& taken) {
    taken.chunks.swap(slot.chunks);
    o.kept -= slot.pending;
    slot.pending = 0;
    taken.done = slot.done;
    if (!slot.done) return;
    taken.opened = slot.opened;
    taken.hits = slot.hits;
    taken.failure = slot.failure;
}

// Waits for the file being written, then takes what is ready under one lock: the output it has
// handed on; when it is done, also that of the done files after it, up to a batch, which are then
// the run's to write (the next file not taken becomes the one being written). The chunks written
// last time are given back for use again at the same time.
void take_ready(Ordered& o, std::vector<Taken>& taken, std::vector<Chunk>& written) {
    taken.clear();
    std::unique_lock guard(o.lock);
    keep_spares(o, written);
    written.clear();
    FileSlot& slot = o.slots[o.head];
    const auto arrived = [&] { return !slot.chunks.empty() || slot.done; };
    if (!o.output_ready.wait_for(guard, hand_on_delay, [&] { return writer_may_go_on(o); }) && !arrived()) {
        slot.hand_on.store(true, std::memory_order_relaxed);
        o.output_ready.wait_for(guard, signal_look, arrived);
    }
    if (!arrived()) return;
    taken.emplace_back();
    take_slot(o, slot, taken.back());
    if (slot.done) {
        const std::size_t end = std::min(o.slots.size(), o.head + o.batch);
        std::size_t next = o.head + 1;
        for (; next < end && o.slots[next].done; ++next) {
            taken.emplace_back();
            take_slot(o, o.slots[next], taken.back());
        }
        o.head = next;
    }
    note_kept(o);
    // The file's worker may go on; the others once there is room for many chunks.
    wake_waiting(o, kept_ahead(o) <= kept_output_start / 2);
}

// Writes every file in table order, each as its output is handed on; after each file, the
// counters and the key poll.
void write_in_order(RunState& run, Ordered& o) {
    std::vector<Taken> taken;
    std::vector<Chunk> written;
    while (o.head < o.slots.size()) {  // the run's thread alone moves head
        take_ready(o, taken, written);
        for (Taken& t : taken) {
            for (const Chunk& c : t.chunks) write_kept_output(run.channels, c.bytes, c.pieces);
            for (Chunk& c : t.chunks) written.push_back(std::move(c));
            if (!t.done) continue;
            if (t.failure) std::rethrow_exception(t.failure);
            run.files_opened += t.opened ? 1 : 0;
            run.total_count += t.hits;
            poll_keys(run);
        }
        if ((taken.empty() || !taken.back().done) && platform::interrupt_requested) throw ScanInterrupted{};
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
            ordered.start.notify_all();
        }
        for (auto& w : workers)
            if (w->thread.joinable()) w->thread.join();
        for (auto& s : scans) platform::display_close(s->display);
    }
};

// Makes the scans and starts the threads with the signals blocked; returns how many started
// (fewer when memory or threads run out). The first scan's buffers are allocated here, so that
// one worker surely scans; the others allocate their own in their threads, at once. The threads
// begin only once all are made: a thread's start then never waits on the memory map behind the
// page faults of the workers already scanning.
int start_workers(RunState& run, Pool& pool, int count) {
    try {
        for (int i = 0; i < count; ++i) {
            auto scan = std::make_unique<FileScan>();
            if (i == 0) allocate_file_scan(*scan);
            platform::display_open(scan->display, run.channels.out_fd);
            scan->stop = &pool.ordered.stop;
            pool.scans.push_back(std::move(scan));
        }
    } catch (const std::bad_alloc&) {
        // Fewer workers, or none: the files are scanned all the same.
    }
    const platform::SavedSignalMask mask = platform::block_async_signals();
    for (std::size_t i = 0; i < pool.scans.size(); ++i) {
        FileScan& scan = *pool.scans[i];
        auto w = std::make_unique<Worker>();
        w->ordered = &pool.ordered;
        w->scan = &scan;
        w->allocate = i > 0;
        scan.output.on_write = on_kept_write;
        scan.output.context = w.get();
        try {
            Worker& worker = *w;
            w->thread = std::thread([&worker] { work(worker); });
        } catch (const std::system_error&) {
            break;  // no more threads: the ones started do the work
        }
        pool.workers.push_back(std::move(w));
    }
    platform::restore_signal_mask(mask);
    {
        std::lock_guard guard(pool.ordered.lock);
        pool.ordered.started = true;
    }
    pool.ordered.start.notify_all();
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
    Ordered ordered(run.setup, workers);
    Pool pool(ordered);
    if (start_workers(run, pool, workers) == 0) return scan_one_after_the_other(run);
    write_in_order(run, ordered);
}

}  // namespace zad
