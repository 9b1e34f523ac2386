// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP while the command runs: each thread's named
// temporary file removed from the handler, a flag the work polls, and the
// signal raised again at the end.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "sound_files.h"

namespace dcrtool {

namespace {

// State shared with the signal handler. The signal caught is read by every
// thread; a lock-free atomic is safe in a handler.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The named temporary files to remove on a signal, one slot per thread
// that writes one: 0 free, 1 taken, 2 holds a name.
constexpr int kSlots = 64;
std::atomic<int> g_slot_state[kSlots];
char g_slot_path[kSlots][PATH_MAX + 1];
thread_local int t_slot = -1;
struct sigaction g_old_int, g_old_term, g_old_hup, g_old_xfsz;
bool g_int_installed = false, g_term_installed = false, g_hup_installed = false, g_xfsz_set = false;

extern "C" void on_interrupt(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        int named = 2;
        if (g_slot_state[i].compare_exchange_strong(named, 1)) unlink(g_slot_path[i]);
    }
    g_caught = sig;
}

bool install(int sig, struct sigaction* old) {
    if (sigaction(sig, nullptr, old) != 0 || old->sa_handler == SIG_IGN) return false;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait (opening a FIFO, reading a pipe) ends on the
    // signal, and the code that waited sees the flag.
    sa.sa_flags = 0;
    return sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_caught = 0;
    for (std::atomic<int>& state : g_slot_state) state = 0;
    g_int_installed = install(SIGINT, &g_old_int);
    g_term_installed = install(SIGTERM, &g_old_term);
    g_hup_installed = install(SIGHUP, &g_old_hup);
    // Past a file-size limit a write then fails with EFBIG, which the command
    // reports, instead of killing it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_xfsz_set = sigaction(SIGXFSZ, &ignore, &g_old_xfsz) == 0;
}

InterruptGuard::~InterruptGuard() {
    if (g_int_installed) sigaction(SIGINT, &g_old_int, nullptr);
    if (g_term_installed) sigaction(SIGTERM, &g_old_term, nullptr);
    if (g_hup_installed) sigaction(SIGHUP, &g_old_hup, nullptr);
    if (g_xfsz_set) sigaction(SIGXFSZ, &g_old_xfsz, nullptr);
    g_int_installed = g_term_installed = g_hup_installed = g_xfsz_set = false;
    for (std::atomic<int>& state : g_slot_state) state = 0;
    if (const int sig = g_caught) {
        g_caught = 0;
        raise(sig);
    }
}

void InterruptGuard::watch(const std::string& temp_path) {
    for (int i = 0; t_slot < 0 && i < kSlots; ++i) {
        int free = 0;
        if (g_slot_state[i].compare_exchange_strong(free, 1)) t_slot = i;
    }
    if (t_slot < 0) return;
    g_slot_state[t_slot] = 1;
    if (temp_path.empty() || temp_path.size() > PATH_MAX) {
        g_slot_state[t_slot] = 0;
        t_slot = -1;
        return;
    }
    std::memcpy(g_slot_path[t_slot], temp_path.c_str(), temp_path.size() + 1);
    g_slot_state[t_slot] = 2;
}

bool InterruptGuard::interrupted() { return g_caught != 0; }

}  // namespace dcrtool
