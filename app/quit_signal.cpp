#include "app/quit_signal.h"

#include <csignal>

#include "core/log.h"

namespace qh::ui {
namespace {

volatile std::sig_atomic_t g_quit_signal = 0;  // the signal's number, 0 for none

extern "C" void on_quit_signal(int signal_number) {
    if (g_quit_signal == 0) {
        g_quit_signal = signal_number;
        return;
    }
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

bool quit_signal_received() { return g_quit_signal != 0; }

void clear_quit_signal() { g_quit_signal = 0; }

int interrupted_exit_code() { return g_quit_signal != 0 ? 128 + int(g_quit_signal) : 1; }

void log_interrupted(const char* tag, const char* what) {
    const char* name = g_quit_signal == SIGINT ? "SIGINT" : g_quit_signal == SIGTERM ? "SIGTERM" : "a signal";
    QH_LOG_ERROR(tag, "Interrupted by %s: %s", name, what);
}

}  // namespace qh::ui
