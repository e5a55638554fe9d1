#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_agent_os.h"

namespace fake_agent_os {

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void write_stream(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t read_stdin(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(0, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void close_stream(int fd) { ::close(fd); }

long current_pid() { return static_cast<long>(::getpid()); }

long spawn_sleeper(long ms) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid > 0) return static_cast<long>(pid);
  // The grandchild must not hold the caller's pipes open.
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::_Exit(0);
}

void sleeper_entry() {}

void hang() {
  for (;;) ::pause();
}

void die_by_signal(int n) {
  ::raise(n);
  std::_Exit(128 + n);
}

}  // namespace fake_agent_os
