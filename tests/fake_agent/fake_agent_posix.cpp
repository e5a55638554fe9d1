// The fake agent's POSIX side: arguments, environment, streams, signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_agent_os.h"

namespace fake_agent_os {

// The arguments are copied byte for byte as they stand, with no conversion, so an argument that is
// not valid UTF-8 passes through unchanged.
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // A null from getenv means the variable is unset; a set but empty variable yields an empty
  // string, which is different from nullopt.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool write_stream(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried, and a partial write drops only the bytes already sent
    // before the loop goes on.
    if (n < 0 && errno == EINTR) continue;
    // An error or a zero-byte write, such as on a closed pipe, stops the loop with the rest
    // unwritten.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t read_stdin(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(0, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // An error other than EINTR reports 0, the same as end of input, so callers cannot tell the
    // two apart.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void close_stream(int fd) { ::close(fd); }

long current_pid() { return static_cast<long>(::getpid()); }

long spawn_steps(const std::string& steps_json, bool keep_output, StepsRunner run) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The parent gets the child's pid back; only the child goes on to run the steps.
  if (pid > 0) return static_cast<long>(pid);
  // Unless asked to, the grandchild must not hold the caller's pipes open.
  const int null_fd = ::open("/dev/null", O_RDWR);
  // If /dev/null cannot be opened, the child keeps every stream it inherited.
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    if (!keep_output) {
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
  }
  run(steps_json);
  // _Exit skips atexit handlers and stdio flushing, so the child neither runs the parent's cleanup
  // nor flushes output buffered before the fork.
  std::_Exit(0);
}

// Nothing to do on POSIX: a forked copy runs its steps inside spawn_steps and never returns to
// main.
void spawned_entry(StepsRunner) {}

Connection listen_loopback(int& port) {
  // SOCK_CLOEXEC keeps the listener out of any program a step execs.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return kNoConnection;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back in network byte
  // order.
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    ::close(listener);
    return kNoConnection;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

Connection accept_connection(Connection listener) {
  for (;;) {
    // accept4 with SOCK_CLOEXEC also keeps accepted connections out of exec'd programs, and an
    // interrupted accept is retried.
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return kNoConnection;
  }
}

long receive(Connection c, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(c), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void send_all(Connection c, std::string_view bytes) { (void)write_stream(static_cast<int>(c), bytes); }

void close_connection(Connection c) { ::close(static_cast<int>(c)); }

void hang() {
  // pause returns after every handled signal, so the loop puts the process back to sleep.
  for (;;) ::pause();
}

void die_by_signal(int n) {
  ::raise(n);
  // This is reached only if the raised signal is ignored or handled; the exit code is then the
  // same one the Windows side uses.
  std::_Exit(128 + n);
}

}  // namespace fake_agent_os
