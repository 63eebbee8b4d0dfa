// The interrupt handling and the console without a terminal: the signal handlers and what they put
// back, channel writes that give way to an interrupt (also from inside a write blocked on a full
// pipe), the bounded flush at the end, the key poll between files and the console left alone when
// fd 1 is a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/io.h"
#include "platform/signals.h"
#include "run/console.h"

namespace zad {
namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_write();
        if (read_end >= 0) close(read_end);
    }
    void close_write() {
        if (write_end >= 0) close(write_end);
        write_end = -1;
    }
    int waiting() const {
        int n = 0;
        ioctl(read_end, FIONREAD, &n);
        return n;
    }
    // Every byte waiting now, without blocking.
    std::string take() const {
        std::string out;
        char buffer[65536];
        while (waiting() > 0) {
            const ssize_t n = read(read_end, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, std::size_t(n));
        }
        return out;
    }
    // Fills the pipe to the brim.
    void fill() const {
        const int flags = fcntl(write_end, F_GETFL);
        fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'f');
        while (write(write_end, block.data(), block.size()) > 0) {
        }
        fcntl(write_end, F_SETFL, flags);
    }
};

// The handlers of the three signals are put back to the default after each test.
class InterruptSignals : public ::testing::Test {
protected:
    void TearDown() override {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
        platform::interrupt_requested = 0;
    }
};

volatile std::sig_atomic_t previous_handler_saw = 0;
extern "C" void previous_handler(int sig) { previous_handler_saw = sig; }

TEST_F(InterruptSignals, EachSignalSetsTheFlagAndThePreviousHandlerComesBack) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        previous_handler_saw = 0;
        std::signal(sig, previous_handler);
        platform::SavedSignalHandlers saved;
        platform::install_interrupt_handlers(saved);
        EXPECT_EQ(platform::interrupt_requested, 0);
        std::raise(sig);
        EXPECT_EQ(platform::interrupt_requested, 1);
        EXPECT_EQ(previous_handler_saw, 0);
        platform::restore_interrupt_handlers(saved);
        EXPECT_EQ(platform::interrupt_requested, 0);
        std::raise(sig);
        EXPECT_EQ(previous_handler_saw, sig);
        EXPECT_EQ(platform::interrupt_requested, 0);
    }
}

TEST_F(InterruptSignals, ASignalFoundIgnoredStaysIgnored) {
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    platform::SavedSignalHandlers saved;
    platform::install_interrupt_handlers(saved);
    std::raise(SIGHUP);
    EXPECT_EQ(platform::interrupt_requested, 0);
    std::raise(SIGINT);
    EXPECT_EQ(platform::interrupt_requested, 1);
    platform::restore_interrupt_handlers(saved);
    std::raise(SIGHUP);  // still ignored: the test goes on
}

// A long output into a pipe goes in larger writes once it is long (the pipe asked to hold more,
// the buffer grown, between two writes): every byte still arrives, in order, those written in
// place as well as those copied in.
TEST(ConsoleOutput, ALongOutputIntoAPipeArrivesWhole) {
    Pipe out;
    platform::OutputChannels ch;
    platform::channels_open(ch, out.write_end, out.write_end);
    const std::size_t first_buffer = ch.buffer.size();
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(out.read_end, buffer, sizeof buffer)) > 0;) received.append(buffer, std::size_t(n));
    });
    std::string sent;
    for (int line = 0; sent.size() < (std::size_t(5) << 20); ++line) {
        const std::string text = "line " + std::to_string(line) + " of a long output\r\n";
        if (line % 2 != 0) {
            platform::console_write(ch, text);
        } else {
            char* room = platform::console_room(ch, text.size());
            std::memcpy(room, text.data(), text.size());
            platform::console_commit(ch, text.size());
        }
        sent += text;
    }
    platform::channels_flush(ch);
    EXPECT_GT(ch.buffer.size(), first_buffer);  // the larger writes were taken
    out.close_write();
    reader.join();
    EXPECT_TRUE(received == sent) << received.size() << " bytes received of " << sent.size();
}

// A signal that arrives while the flush waits on a full pipe ends the write at once; the bytes not
// yet written stay pending, and the end's flush delivers them in order when the reader reads.
TEST_F(InterruptSignals, ABlockedFlushEndsOnTheSignalAndKeepsTheRest) {
    Pipe out;
    const int capacity = fcntl(out.write_end, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    platform::OutputChannels ch;
    platform::channels_open(ch, out.write_end, out.write_end);
    platform::SavedSignalHandlers saved;
    platform::install_interrupt_handlers(saved);

    const pthread_t writer = pthread_self();
    std::atomic<long> signalled_at_ms{-1};
    std::atomic<bool> writer_done{false};
    const Clock::time_point start = Clock::now();
    std::thread signaller([&] {
        // A pipe holds whole pages: nearly full, it takes no more of the next block.
        while (out.waiting() < capacity - 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the writer now waits in write()
        signalled_at_ms = elapsed_ms(start);
        pthread_kill(writer, SIGINT);
        // Should the write not end, unblock it after a while so that the test fails instead of hanging.
        for (int i = 0; i < 2000 && !writer_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!writer_done) out.take();
    });
    std::string accepted;
    bool interrupted = false;
    for (int line = 0; line < 100000 && !interrupted; ++line) {
        const std::string text = "line " + std::to_string(line) + "\r\n";
        try {
            platform::console_write(ch, text);
            accepted += text;
        } catch (const platform::WriteInterrupted&) {
            interrupted = true;
        }
    }
    const long ended_at_ms = elapsed_ms(start);
    writer_done = true;
    signaller.join();
    ASSERT_TRUE(interrupted);
    // Long before the unblocking after 2 s: the signal ended the write. (How soon zad ends after
    // a signal is timed end to end by the console tests, which run alone.)
    EXPECT_LT(ended_at_ms - signalled_at_ms, 1000);
    EXPECT_GT(ch.used, 0u);

    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(out.read_end, buffer, sizeof buffer)) > 0;) received.append(buffer, std::size_t(n));
    });
    platform::channels_flush_within(ch, 5000);
    out.close_write();
    reader.join();
    platform::restore_interrupt_handlers(saved);
    EXPECT_EQ(ch.used, 0u);
    EXPECT_TRUE(received == accepted) << received.size() << " bytes received of " << accepted.size();
}

// Into a pipe, a write that has to wait for room ends at a line end: when the signal comes, what
// the pipe holds (all that a reader can get) is whole lines, and the rest stays pending.
TEST_F(InterruptSignals, AnInterruptedWriteIntoAPipeLeavesWholeLinesInIt) {
    Pipe out;
    const int capacity = fcntl(out.write_end, F_GETPIPE_SZ);
    platform::OutputChannels ch;
    platform::channels_open(ch, out.write_end, out.write_end);
    platform::SavedSignalHandlers saved;
    platform::install_interrupt_handlers(saved);
    const pthread_t writer = pthread_self();
    std::thread signaller([&] {
        while (out.waiting() < capacity - 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the writer now waits for room
        // A reader takes a little more than a page: the writer gets room for one page, then waits.
        std::string taken(5000, '\0');
        if (read(out.read_end, taken.data(), taken.size()) <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pthread_kill(writer, SIGINT);
    });
    bool interrupted = false;
    for (int line = 0; line < 100000 && !interrupted; ++line) {
        try {
            platform::console_write(ch, "line " + std::to_string(line) + " of the output\r\n");
        } catch (const platform::WriteInterrupted&) {
            interrupted = true;
        }
    }
    signaller.join();
    platform::restore_interrupt_handlers(saved);
    ASSERT_TRUE(interrupted);
    const std::string in_pipe = out.take();
    ASSERT_FALSE(in_pipe.empty());
    EXPECT_TRUE(in_pipe.ends_with("\r\n")) << in_pipe.substr(in_pipe.size() - 30);
    EXPECT_GT(ch.used, 0u);
}

TEST_F(InterruptSignals, APendingSignalStopsTheChannelsBeforeTheyWrite) {
    Pipe out, err;
    platform::OutputChannels ch;
    platform::channels_open(ch, out.write_end, err.write_end);
    platform::SavedSignalHandlers saved;
    platform::install_interrupt_handlers(saved);
    platform::console_write(ch, "kept\r\n");
    std::raise(SIGTERM);
    EXPECT_THROW(platform::channels_flush(ch), platform::WriteInterrupted);
    EXPECT_THROW(platform::stderr_write(ch, "count\n"), platform::WriteInterrupted);
    EXPECT_EQ(out.waiting(), 0);
    EXPECT_EQ(err.waiting(), 0);
    EXPECT_EQ(std::string(ch.buffer.data(), ch.used), "kept\r\n");
    platform::restore_interrupt_handlers(saved);
}

TEST(BoundedWrites, AReaderThatDoesNotReadHoldsTheEndUpOnlyForTheTimeout) {
    Pipe out;
    out.fill();
    platform::OutputChannels ch;
    platform::channels_open(ch, out.write_end, out.write_end);
    platform::console_write(ch, std::string(998, 'x') + "\r\n");
    Clock::time_point start = Clock::now();
    platform::channels_flush_within(ch, 40);
    long took = elapsed_ms(start);
    EXPECT_GE(took, 35);
    EXPECT_LT(took, 2000);  // ended by the time limit, however busy the machine
    EXPECT_EQ(ch.used, 0u);  // dropped

    start = Clock::now();
    EXPECT_FALSE(platform::write_within(out.write_end, "abc", 3, 20));
    took = elapsed_ms(start);
    EXPECT_GE(took, 15);
    EXPECT_LT(took, 2000);

    out.take();  // room again: everything goes
    EXPECT_TRUE(platform::write_within(out.write_end, "abc", 3, 20));
    EXPECT_EQ(out.take(), "abc");
}

// The end's flush writes whole lines only: with room in the pipe for one page, four lines of a
// thousand bytes go and the fifth, which would be cut, stays out; so does an unfinished last line.
TEST(BoundedWrites, TheTimedFlushWritesWholeLinesOnly) {
    Pipe out;
    out.fill();
    std::string page(4096, '\0');
    ASSERT_EQ(read(out.read_end, page.data(), page.size()), 4096);  // one page free
    const std::size_t filled = std::size_t(out.waiting());
    platform::OutputChannels ch;
    platform::channels_open(ch, out.write_end, out.write_end);
    const std::string line = std::string(998, 'x') + "\r\n";
    for (int i = 0; i < 6; ++i) platform::console_write(ch, line);
    platform::console_write(ch, "unfinished");
    platform::channels_flush_within(ch, 40);
    EXPECT_EQ(ch.used, 0u);
    const std::string got = out.take();
    EXPECT_EQ(got.size(), filled + 4 * line.size());
    EXPECT_TRUE(got.ends_with(line));

    // With room for everything: every whole line, and not the unfinished one.
    platform::console_write(ch, line + line + "unfinished");
    platform::channels_flush_within(ch, 1000);
    EXPECT_EQ(out.take(), line + line);
}

TEST(BoundedWrites, AReaderThatHasGoneTakesNothing) {
    Pipe out;
    close(out.read_end);
    out.read_end = -1;
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(platform::write_within(out.write_end, "abc", 3, 1000));
    std::signal(SIGPIPE, SIG_DFL);
}

// The key poll between files, on a keyboard that is a pipe.
struct PollCase {
    const char* name;
    std::string typed;
    bool interrupts;
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class KeyPoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(KeyPoll, DropsWaitingKeysAndACtrlCInterrupts) {
    const PollCase& c = GetParam();
    Pipe out, err, keys;
    RunState run;
    platform::channels_open(run.channels, out.write_end, err.write_end);
    platform::keyboard_open(run.console.keyboard, keys.read_end);
    run.console.reads_keys = true;
    platform::console_write(run.channels, "a line so far\r\n");
    ASSERT_EQ(write(keys.write_end, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));

    int code = -1;
    try {
        poll_keys(run);
    } catch (const RunEnd& end) {
        code = end.code;
    }
    if (c.interrupts) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out.take(), "a line so far\r\n");
        EXPECT_EQ(err.take(), "\aInterrupted!\r\n");
    } else {
        EXPECT_EQ(code, -1);
        EXPECT_EQ(keys.waiting(), 0);  // every key read
        EXPECT_EQ(out.waiting(), 0);   // the output stays buffered
        EXPECT_EQ(err.waiting(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyPoll, ::testing::Values(
    PollCase{"letters_line_end_and_an_arrow", "ab\r\n\x1b[Acd", false},
    PollCase{"ctrl_c_among_other_keys", "ab\x03" "cd", true}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

TEST_F(InterruptSignals, WithOutputIntoAPipeTheConsoleIsLeftAloneButCtrlCStillEndsTheRun) {
    Pipe out, err;
    RunState run;
    platform::channels_open(run.channels, out.write_end, err.write_end);
    console_setup(run);
    EXPECT_TRUE(run.console.set_up);
    EXPECT_FALSE(platform::screen_present(run.console.screen));
    EXPECT_FALSE(run.console.cursor_hidden);
    EXPECT_FALSE(run.console.reads_keys);

    check_interrupt(run);  // nothing yet
    std::raise(SIGINT);
    int code = -1;
    try {
        check_interrupt(run);
    } catch (const RunEnd& end) {
        code = end.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err.take(), "\aInterrupted!\r\n");
    EXPECT_FALSE(run.console.set_up);
    EXPECT_EQ(platform::interrupt_requested, 0);
}

}  // namespace
}  // namespace zad
