#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

#include "korvane/output_file.h"

namespace korvane {

namespace {

std::atomic<bool> stop_signal_received{false};
static_assert(std::atomic<bool>::is_always_lock_free);
pthread_t main_thread;

extern "C" void handle_stop_signal(int signal_number) {
  // Handled on the main thread only: the one that writes the outputs, which holds signals
  // back while a temporary file and its record change together.
  if (!pthread_equal(pthread_self(), main_thread)) {
    ::pthread_kill(main_thread, signal_number);
    return;
  }
  if (stop_signal_received.exchange(true)) {
    OutputFile::remove_unfinished();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
}

}  // namespace

void install_signal_handling() {
  main_thread = pthread_self();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handle_stop_signal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the loop looks at the flag in its own time.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal_number, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

const std::atomic<bool>& stop_requested_by_signal() {
  return stop_signal_received;
}

}  // namespace korvane
