#pragma once

#include <atomic>

namespace korvane {

// Installs the process's signal handling; called first thing in main, so that no signal
// finds the default action during start-up. SIGINT, SIGTERM and SIGHUP request a stop: the
// run ends like a closed window, with the usual save. A second one ends the process at once
// by that signal, after removing the temporary files of unfinished outputs. SIGPIPE and
// SIGXFSZ are ignored: the failed write reports its error (a closed pipe, "File too large").
void install_signal_handling();

// Set by the first stop signal.
const std::atomic<bool>& stop_requested_by_signal();

}  // namespace korvane
