#include "app/quit_signal.h"

#include <csignal>

namespace qh::ui {
namespace {

volatile std::sig_atomic_t g_quit_signal = 0;

extern "C" void on_quit_signal(int signal_number) {
    g_quit_signal = 1;
    // The next one of its kind is not caught: if the loop never gets to answer, a
    // second Ctrl+C or SIGTERM still ends the process.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_quit_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: the loop polls the flag, it need not be woken.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool quit_signal_received() { return g_quit_signal != 0; }

void clear_quit_signal() { g_quit_signal = 0; }

}  // namespace qh::ui
