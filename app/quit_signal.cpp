#include "app/quit_signal.h"

#include <atomic>
#include <csignal>

#include "core/log.h"

namespace qh::ui {
namespace {

// The signal's number, 0 for none. Atomic rather than volatile: the render's worker
// threads read it while the handler may write it on any thread.
std::atomic<int> g_quit_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_quit_signal(int signal_number) {
    int none = 0;
    if (g_quit_signal.compare_exchange_strong(none, signal_number)) return;
    // A second request while the first is unanswered: the default action, at once.
    // The signal is blocked while its handler runs, so the raise takes effect on
    // return.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    std::raise(signal_number);
}

}  // namespace

void install_quit_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: the modes poll the flag, they need not be woken.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool quit_signal_received() { return g_quit_signal.load() != 0; }

void clear_quit_signal() { g_quit_signal.store(0); }

int interrupted_exit_code() {
    const int signal_number = g_quit_signal.load();
    return signal_number != 0 ? 128 + signal_number : 1;
}

void log_interrupted(const char* tag, const char* what) {
    const int signal_number = g_quit_signal.load();
    const char* name = signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
    QH_LOG_ERROR(tag, "Interrupted by %s: %s", name, what);
}

}  // namespace qh::ui
