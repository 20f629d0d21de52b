#pragma once
// Termination requests from outside the window: SIGTERM (a session ending, a
// service manager, `kill`) and SIGINT (Ctrl+C in the terminal). An interactive run
// ends the way closing the window does, so shutdown runs and the settings are
// saved; the automated modes (smoke runs, offline render, captures) stop after the
// step in hand, leave no output half-written under its final name, log one line
// saying so and exit with interrupted_exit_code().
//
// The handler only records the request; each mode reads it between its steps. A
// second SIGTERM or SIGINT while the first is still unanswered ends the process at
// once (the default action), so a step that takes long can still be cut short.
//
// Installed before the window layer starts: SDL then keeps these handlers instead
// of turning the signals into a quit event that the automated modes never read.

namespace qh::ui {

// Installs the handlers for SIGTERM and SIGINT. Safe to call more than once.
void install_quit_signal_handlers();

// True once a termination signal arrived and was not yet cleared.
bool quit_signal_received();

// Forgets a received request (a new run starts with none).
void clear_quit_signal();

// The exit code of a run that a signal ended: 128 + the signal's number (130 for
// SIGINT, 143 for SIGTERM); 1 without a received signal.
int interrupted_exit_code();

// Logs the line an automated mode ends with when a signal stopped it:
// "Interrupted by SIGTERM: <what>" under `tag`.
void log_interrupted(const char* tag, const char* what);

}  // namespace qh::ui
