// Child processes on POSIX: fork and execve, with the start failure brought
// back to the parent through a close-on-exec pipe.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/path_search.h"
#include "platform/posix/os_error.h"

extern char** environ;

namespace zur::platform {

using posix::fail_os;

namespace {

// A descriptor owned during the start only.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above 0..2, so that the child's dup2 calls onto its
// standard streams can never overwrite a source they still need.
Result<OwnedFd> above_standard_streams(OwnedFd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail_os(errno);
  return OwnedFd(moved);
}

Result<OwnedFd> open_null_device() {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail_os(errno);
  return above_standard_streams(OwnedFd(fd));
}

struct PipeFds {
  OwnedFd read;
  OwnedFd write;
};

Result<PipeFds> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_os(errno);
  OwnedFd r(fds[0]);
  OwnedFd w(fds[1]);
  auto r2 = above_standard_streams(std::move(r));
  if (!r2) return std::unexpected(std::move(r2.error()));
  auto w2 = above_standard_streams(std::move(w));
  if (!w2) return std::unexpected(std::move(w2.error()));
  return PipeFds{.read = std::move(*r2), .write = std::move(*w2)};
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The environment of the child: the inherited one with the overrides applied
// (for a name given more than once, the last change wins).
Result<std::vector<std::string>> child_environment(const StartOptions& options) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (const auto& [name, value] : options.env) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) ||
        (value && holds_nul(*value))) {
      return fail("invalid environment variable: {}", name);
    }
    std::erase_if(changes, [&](const auto& c) { return c.first == name; });
    changes.emplace_back(name, value);
  }
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool changed = std::ranges::any_of(changes, [&](const auto& c) { return c.first == name; });
    if (!changed) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The files execve is to try, in order, the way execvp searches: a program
// with a "/" is taken as it is; a bare name is looked for in the child's PATH
// (an override counts), an empty PATH element being the working folder.
std::vector<std::string> exec_candidates(const StartOptions& options) {
  if (options.program.find('/') != std::string::npos) return {options.program};
  std::optional<std::string> path;
  bool path_overridden = false;
  for (const auto& [name, value] : options.env) {
    if (name == "PATH") {
      path = value;
      path_overridden = true;
    }
  }
  if (!path_overridden) {
    if (const char* inherited = std::getenv("PATH")) path = inherited;
  }
  std::vector<std::string> candidates;
  for (const std::string& folder : split_path_list(path.value_or("/bin:/usr/bin"), kPosixPathRule)) {
    candidates.push_back(folder.empty() ? options.program : folder + "/" + options.program);
  }
  return candidates;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the child between fork and exec: async-signal-safe calls only, on
// data prepared by the parent. Never returns.
[[noreturn]] void exec_child(int stdin_fd, int stdout_fd, int stderr_fd, const char* cwd,
                             char* const* candidates, std::size_t candidate_count, char* const* argv,
                             char* const* envp, int report_fd) {
  // The parent ignores SIGPIPE and may block signals; the program gets the defaults.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // dup2 clears close-on-exec on the copy; the sources are all above 2.
  int err = 0;
  if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(stderr_fd, 2) < 0) err = errno;
  if (err == 0 && cwd != nullptr && ::chdir(cwd) != 0) err = errno;
  if (err == 0) {
    // Whatever another part of the process opened without O_CLOEXEC is not
    // inherited either. Older kernels lack the call; then O_CLOEXEC alone guards.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    bool denied = false;
    err = ENOENT;
    for (std::size_t i = 0; i < candidate_count; ++i) {
      ::execve(candidates[i], argv, envp);
      err = errno;
      if (err == EACCES) {
        denied = true;
      } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
        break;
      }
    }
    if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
  }
  const char* bytes = reinterpret_cast<const char*>(&err);
  std::size_t left = sizeof err;
  while (left > 0) {
    const ssize_t n = ::write(report_fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

ExitStatus status_from_wait(int raw) {
  if (WIFEXITED(raw)) return {.code = static_cast<std::uint32_t>(WEXITSTATUS(raw))};
  if (WIFSIGNALED(raw)) return {.code = 128U + static_cast<std::uint32_t>(WTERMSIG(raw))};
  return {.code = static_cast<std::uint32_t>(raw)};
}

Result<int> wait_blocking(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return fail_os(errno);
  }
  return raw;
}

// A process that nobody will wait for is still reaped, so it leaves no zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_blocking(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the process stays a zombie until this one ends.
  }
}

}  // namespace

Result<Child> Child::start(const StartOptions& options) {
  posix::ignore_sigpipe_once();
  if (options.program.empty()) return fail_os(ENOENT);
  if (holds_nul(options.program) || std::ranges::any_of(options.args, holds_nul) ||
      (options.cwd && holds_nul(*options.cwd))) {
    return fail("nul byte found in provided data");
  }

  auto env_entries = child_environment(options);
  if (!env_entries) return std::unexpected(std::move(env_entries.error()));
  std::vector<std::string> candidates = exec_candidates(options);
  std::vector<std::string> arg_texts;
  arg_texts.reserve(options.args.size() + 1);
  arg_texts.push_back(options.program);
  arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers_to(arg_texts);
  std::vector<char*> envp = pointers_to(*env_entries);
  std::vector<char*> candidate_ptrs = pointers_to(candidates);

  // The child's three streams (child side) and the parent's ends of the pipes.
  OwnedFd null_fd;
  if (options.stdin_mode == Stdio::Null || options.stdout_mode == Stdio::Null ||
      options.stderr_mode == Stdio::Null) {
    auto opened = open_null_device();
    if (!opened) return std::unexpected(std::move(opened.error()));
    null_fd = std::move(*opened);
  }
  OwnedFd child_side[3];
  OwnedFd parent_side[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::Pipe) continue;
    auto p = open_pipe();
    if (!p) return std::unexpected(std::move(p.error()));
    // The child reads its standard input and writes the other two.
    OwnedFd& read_end = p->read;
    OwnedFd& write_end = p->write;
    child_side[i] = std::move(i == 0 ? read_end : write_end);
    parent_side[i] = std::move(i == 0 ? write_end : read_end);
  }
  auto child_fd = [&](int i) { return modes[i] == Stdio::Pipe ? child_side[i].get() : null_fd.get(); };

  auto report = open_pipe();
  if (!report) return std::unexpected(std::move(report.error()));

  const pid_t pid = ::fork();
  if (pid < 0) return fail_os(errno);
  if (pid == 0) {
    exec_child(child_fd(0), child_fd(1), child_fd(2), options.cwd ? options.cwd->c_str() : nullptr,
               candidate_ptrs.data(), candidates.size(), argv.data(), envp.data(), report->write.get());
  }

  // Parent: the child's ends belong to the child now.
  report->write.reset();
  for (auto& fd : child_side) fd.reset();
  null_fd.reset();

  int child_errno = 0;
  std::size_t got = 0;
  while (got < sizeof child_errno) {
    const ssize_t n =
        ::read(report->read.get(), reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > 0) {
    // The exec (or the chdir before it) failed; the child has exited with 127.
    (void)wait_blocking(pid);
    return fail_os(got == sizeof child_errno ? child_errno : EIO);
  }

  Child child;
  child.pid_ = pid;
  child.kill_on_drop_ = options.kill_on_drop;
  if (parent_side[0].get() >= 0) child.stdin_.emplace(parent_side[0].release());
  if (parent_side[1].get() >= 0) child.stdout_.emplace(parent_side[1].release());
  if (parent_side[2].get() >= 0) child.stderr_.emplace(parent_side[2].release());
  return child;
}

Child::~Child() {
  if (pid_ <= 0 || exited_ || released_) return;
  const auto pid = static_cast<pid_t>(pid_);
  if (kill_on_drop_) {
    ::kill(pid, SIGKILL);
    (void)wait_blocking(pid);
  } else {
    reap_in_background(pid);
  }
}

std::optional<WriteStream> Child::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<ReadStream> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<ReadStream> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

Result<void> Child::kill() {
  if (exited_) return {};
  if (pid_ <= 0) return fail("no process to kill");
  if (released_) return fail("the process was released");
  // Until it is reaped the pid cannot be reused, so this reaches our child only.
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0 && errno != ESRCH) return fail_os(errno);
  return {};
}

Result<ExitStatus> Child::wait() {
  if (exited_) return status_;
  if (pid_ <= 0) return fail("no process to wait for");
  if (released_) return fail("the process was released");
  // A child blocked reading its standard input would otherwise never exit.
  stdin_.reset();
  auto raw = wait_blocking(static_cast<pid_t>(pid_));
  if (!raw) return std::unexpected(std::move(raw.error()));
  exited_ = true;
  status_ = status_from_wait(*raw);
  return status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (exited_) return status_;
  if (pid_ <= 0) return fail("no process to wait for");
  if (released_) return fail("the process was released");
  int raw = 0;
  for (;;) {
    const pid_t rc = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
    if (rc == 0) return std::nullopt;
    if (rc > 0) break;
    if (errno != EINTR) return fail_os(errno);
  }
  exited_ = true;
  status_ = status_from_wait(raw);
  return status_;
}

void Child::release() {
  if (pid_ <= 0 || exited_ || released_) return;
  released_ = true;
  reap_in_background(static_cast<pid_t>(pid_));
}

}  // namespace zur::platform
