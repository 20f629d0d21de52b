#pragma once
// Termination requests from outside the window: SIGTERM (a session ending, a
// service manager, `kill`) and SIGINT (Ctrl+C in the terminal) end an interactive
// run the way closing the window does, so shutdown runs and the settings are saved.
//
// The handler only records the request; the run loop reads it once per frame next
// to the window's own events. A second signal of the same kind while the first is
// still unanswered ends the process at once (the default action), so a loop that
// no longer answers can still be stopped.

namespace qh::ui {

// Installs the handlers for SIGTERM and SIGINT. Safe to call more than once.
void install_quit_signal_handlers();

// True once a termination signal arrived and was not yet cleared.
bool quit_signal_received();

// Forgets a received request (a new run starts with none).
void clear_quit_signal();

}  // namespace qh::ui
