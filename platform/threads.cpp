/*
 * Gives a core count, a signal mask and memory settings to a process with several threads. A new
 * thread inherits its creator's mask, so one started between block_async_signals and
 * restore_signal_mask begins with the listed signals blocked.
 */
#include "platform/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace zad::platform {

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this thread may run on: 2 when it is bound to 2 of 8.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

SavedSignalMask block_async_signals() {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGQUIT, SIGWINCH}) sigaddset(&blocked, sig);
    SavedSignalMask saved;
    // The empty mask returned on failure makes restore_signal_mask do nothing.
    if (pthread_sigmask(SIG_BLOCK, &blocked, &previous) != 0) return saved;
    saved.mask.resize(sizeof previous);
    std::memcpy(saved.mask.data(), &previous, sizeof previous);
    return saved;
}

void restore_signal_mask(const SavedSignalMask& saved) {
    if (saved.mask.size() != sizeof(sigset_t)) return;
    sigset_t previous;
    std::memcpy(&previous, saved.mask.data(), sizeof previous);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void prepare_process_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    // The 2 MiB default reaches only threads created later without attributes of their own.
    if (pthread_attr_setstacksize(&attr, std::size_t(2) << 20) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

}  // namespace zad::platform
