// The end of the program from outside on POSIX: the signals that a host, a
// terminal or a user send to end it are taken by a thread of their own, so
// that the children are ended with ordinary code (a mutex, kill) rather than
// inside a handler, and then the program ends by the signal it was sent.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/process.h"

namespace zur::platform {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

bool started_ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

// Whoever ended the program reads nothing more from it: a run that sees its
// agent killed must not write its end to a host that is gone, nor half a
// message to one that reads on.
void silence_standard_output() {
  const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device < 0) return;
  ::dup2(null_device, 1);
  ::close(null_device);
}

[[noreturn]] void end_by(int signal) {
  silence_standard_output();
  end_owned_children();
  ::signal(signal, SIG_DFL);
  sigset_t just_this;
  ::sigemptyset(&just_this);
  ::sigaddset(&just_this, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
  // Reached only if the signal could not end the process after all.
  ::_exit(128 + signal);
}

}  // namespace

void end_children_with_the_program() {
  sigset_t taken;
  ::sigemptyset(&taken);
  bool any = false;
  for (const int signal : kEndingSignals) {
    // A program started with the signal ignored (nohup, a shell's background
    // job) was asked not to end by it.
    if (started_ignored(signal)) continue;
    ::sigaddset(&taken, signal);
    any = true;
  }
  if (!any) return;
  // Blocked in this thread before any other exists, so every thread started
  // later inherits the mask and only the waiting thread takes them. Children
  // start with an empty mask (see Child::start).
  ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
  try {
    std::thread([taken] {
      int signal = 0;
      while (::sigwait(&taken, &signal) != 0) {
      }
      end_by(signal);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the signals keep their default action.
    ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  }
}

}  // namespace zur::platform
