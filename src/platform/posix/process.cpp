// Child processes on POSIX: posix_spawn with file actions for the streams,
// the working folder and the descriptors; a failed start comes back as the
// spawn's errno.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/owned_children.h"
#include "platform/descriptor.h"
#include "platform/path_search.h"
#include "platform/posix/os_error.h"

extern char** environ;

namespace zur::platform {

using posix::fail_os;

namespace {

// Moves a descriptor above 0..2, so that the child's dup2 calls onto its
// standard streams can never overwrite a source they still need.
Result<Descriptor> above_standard_streams(Descriptor fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail_os(errno);
  return Descriptor(moved);
}

Result<Descriptor> open_null_device() {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail_os(errno);
  return above_standard_streams(Descriptor(fd));
}

struct PipeFds {
  Descriptor read;
  Descriptor write;
};

Result<PipeFds> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_os(errno);
  Descriptor r(fds[0]);
  Descriptor w(fds[1]);
  ZUR_ASSIGN_OR_RETURN(auto r2, above_standard_streams(std::move(r)));
  ZUR_ASSIGN_OR_RETURN(auto w2, above_standard_streams(std::move(w)));
  return PipeFds{.read = std::move(r2), .write = std::move(w2)};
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

// posix_spawn's attributes and file actions, destroyed with the start.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// What the child does before the program runs: default signal handling and
// an empty signal mask (the parent ignores SIGPIPE and may block signals),
// its three streams, its working folder, and no other descriptor inherited.
// Fails with the errno of the step that could not be set up.
// A child whose tree is to be killed leads a new process group, which
// everything it starts joins unless it leaves on purpose.
int prepare_spawn(SpawnSetup& setup, int stdin_fd, int stdout_fd, int stderr_fd, const char* cwd,
                  bool new_group) {
  sigset_t all;
  ::sigfillset(&all);
  sigset_t none;
  ::sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_group) flags |= POSIX_SPAWN_SETPGROUP;
  int rc = ::posix_spawnattr_setsigdefault(setup.attr(), &all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(setup.attr(), &none);
  if (rc == 0 && new_group) rc = ::posix_spawnattr_setpgroup(setup.attr(), 0);
  if (rc == 0) rc = ::posix_spawnattr_setflags(setup.attr(), flags);
  // dup2 clears close-on-exec on the copy; the sources are all above 2.
  const int sources[3] = {stdin_fd, stdout_fd, stderr_fd};
  for (int target = 0; rc == 0 && target < 3; ++target) {
    rc = ::posix_spawn_file_actions_adddup2(setup.actions(), sources[target], target);
  }
  if (rc == 0 && cwd != nullptr) rc = ::posix_spawn_file_actions_addchdir_np(setup.actions(), cwd);
  // Whatever another part of the process opened without O_CLOEXEC is not
  // inherited either; everything of our own is close-on-exec already.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  return rc;
}

// Spawns the first candidate that can be executed, the way execvp searches:
// a missing file moves on to the next one, a file that may not be executed
// is remembered and reported when nothing else runs. Yields the pid or an
// errno. The chdir happens in the child before each attempt, so a relative
// candidate counts from the working folder, as with a plain exec.
std::expected<pid_t, int> spawn_first(SpawnSetup& setup, char* const* candidates, std::size_t candidate_count,
                                      char* const* argv, char* const* envp) {
  bool denied = false;
  int err = ENOENT;
  for (std::size_t i = 0; i < candidate_count; ++i) {
    pid_t pid = -1;
    err = ::posix_spawn(&pid, candidates[i], setup.actions(), setup.attr(), argv, envp);
    if (err == 0) return pid;
    if (err == EACCES) {
      denied = true;
    } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
      break;
    }
  }
  if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
  return std::unexpected(err);
}

ExitStatus status_from_wait(int raw) {
  if (WIFEXITED(raw)) return {.code = static_cast<std::uint32_t>(WEXITSTATUS(raw))};
  if (WIFSIGNALED(raw))
    return {.code = 128U + static_cast<std::uint32_t>(WTERMSIG(raw)), .signal = WTERMSIG(raw)};
  return {.code = static_cast<std::uint32_t>(raw)};
}

Result<int> wait_blocking(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return fail_os(errno);
  }
  return raw;
}

// Whether the process has exited, leaving it unreaped (its pid, and so its
// group's id, stay reserved until then). Blocks until it has when asked to.
Result<bool> exited_unreaped(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) return info.si_pid != 0;
    if (errno != EINTR) return fail_os(errno);
  }
}

// A process that nobody will wait for is still reaped, so it leaves no zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_blocking(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the process stays a zombie until this one ends.
  }
}

void kill_group(std::intptr_t group) { ::kill(-static_cast<pid_t>(group), SIGKILL); }
void kill_process(std::intptr_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

}  // namespace

struct Child::Os {
  pid_t pid = -1;
  // Leads a process group of its own (StopRule::KillTree).
  bool group = false;
  // In the registry of owned children until it is reaped or let go.
  bool registered = false;

  // Before the reap: once reaped, the id could name another process or group later.
  void forget() {
    if (registered) detail::owned_children().remove(pid);
    registered = false;
  }
};

void Child::OsDelete::operator()(Os* os) const {
  // Normally reached once the process was reaped or handed to the background
  // reaper, which forgot it first. Where a failed wait left it in the
  // registry, it leaves now: its id may soon name somebody else's process.
  os->forget();
  delete os;
}

Result<Child> Child::start(const StartOptions& options) {
  posix::ignore_sigpipe_once();
  if (options.program.empty()) return fail_os(ENOENT);
  if (holds_nul(options.program) || std::ranges::any_of(options.args, holds_nul) ||
      (options.cwd && holds_nul(*options.cwd))) {
    return fail("nul byte found in provided data");
  }

  ZUR_ASSIGN_OR_RETURN(auto env_entries, child_environment(options));
  std::vector<std::string> candidates = exec_candidates(options);
  std::vector<std::string> arg_texts;
  arg_texts.reserve(options.args.size() + 1);
  arg_texts.push_back(options.program);
  arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers_to(arg_texts);
  std::vector<char*> envp = pointers_to(env_entries);
  std::vector<char*> candidate_ptrs = pointers_to(candidates);

  // The child's three streams (child side) and the parent's ends of the pipes.
  Descriptor null_fd;
  if (options.stdin_mode == Stdio::Null || options.stdout_mode == Stdio::Null ||
      options.stderr_mode == Stdio::Null) {
    ZUR_ASSIGN_OR_RETURN(auto opened, open_null_device());
    null_fd = std::move(opened);
  }
  Descriptor child_side[3];
  Descriptor parent_side[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::Pipe) continue;
    ZUR_ASSIGN_OR_RETURN(auto p, open_pipe());
    // The child reads its standard input and writes the other two.
    Descriptor& read_end = p.read;
    Descriptor& write_end = p.write;
    child_side[i] = std::move(i == 0 ? read_end : write_end);
    parent_side[i] = std::move(i == 0 ? write_end : read_end);
    // Our writes to the child are bounded by the step that makes them; the
    // child's own end stays blocking.
    if (i == 0) {
      if (auto ok = posix::make_non_blocking(parent_side[0].get()); !ok)
        return std::unexpected(std::move(ok.error()));
    }
  }
  auto child_fd = [&](int i) { return modes[i] == Stdio::Pipe ? child_side[i].get() : null_fd.get(); };

  // A child that a stop would end is registered before a program that is
  // ending can miss it; once it is ending, none is started.
  ZUR_ASSIGN_OR_RETURN(auto permit, detail::permit_start_of(options.stop));
  // posix_spawn starts the child without copying this process's page tables
  // (glibc uses a vfork-style clone), which matters with hundreds of run
  // threads and their stacks; a failed exec or chdir comes back as its errno.
  const bool tree = options.stop == StopRule::KillTree;
  SpawnSetup setup;
  if (const int rc = prepare_spawn(setup, child_fd(0), child_fd(1), child_fd(2),
                                   options.cwd ? options.cwd->c_str() : nullptr, tree);
      rc != 0) {
    return fail_os(rc);
  }
  const auto spawned = spawn_first(setup, candidate_ptrs.data(), candidates.size(), argv.data(), envp.data());
  if (!spawned) return fail_os(spawned.error());
  const pid_t pid = *spawned;

  // The child's ends belong to the child now.
  for (auto& fd : child_side) fd.reset();
  null_fd.reset();

  Child child;
  child.os_.reset(new Os{.pid = pid, .group = tree, .registered = false});
  child.pid_ = pid;
  child.stop_ = options.stop;
  if (permit) {
    // A group exists once posix_spawn has returned: the child joined it
    // before its program ran.
    detail::owned_children().add(*permit, pid, tree ? kill_group : kill_process);
    child.os_->registered = true;
  }
  if (parent_side[0].get() >= 0) child.stdin_.emplace(parent_side[0].release());
  if (parent_side[1].get() >= 0) child.stdout_.emplace(parent_side[1].release());
  if (parent_side[2].get() >= 0) child.stderr_.emplace(parent_side[2].release());
  return child;
}

Result<void> Child::kill() {
  if (!os_) return fail("no process to kill");
  if (released_) return fail("the process was released");
  if (os_->group) {
    // The group outlives a leader that has exited, and its id stays reserved
    // while a member runs, so this reaches our tree only.
    if (::kill(-os_->pid, SIGKILL) != 0 && errno != ESRCH) return fail_os(errno);
    return {};
  }
  if (exited_) return {};
  // Until it is reaped the pid cannot be reused, so this reaches our child only.
  if (::kill(os_->pid, SIGKILL) != 0 && errno != ESRCH) return fail_os(errno);
  return {};
}

Result<ExitStatus> Child::wait() {
  if (exited_) return status_;
  if (!os_) return fail("no process to wait for");
  if (released_) return fail("the process was released");
  // A child blocked reading its standard input would otherwise never exit.
  stdin_.reset();
  if (os_->registered) {
    ZUR_TRY(exited_unreaped(os_->pid, true));
    os_->forget();
  }
  ZUR_ASSIGN_OR_RETURN(auto raw, wait_blocking(os_->pid));
  exited_ = true;
  status_ = status_from_wait(raw);
  return status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (exited_) return status_;
  if (!os_) return fail("no process to wait for");
  if (released_) return fail("the process was released");
  if (os_->registered) {
    ZUR_ASSIGN_OR_RETURN(auto exited, exited_unreaped(os_->pid, false));
    if (!exited) return std::nullopt;
    os_->forget();
  }
  int raw = 0;
  for (;;) {
    const pid_t rc = ::waitpid(os_->pid, &raw, WNOHANG);
    if (rc == 0) return std::nullopt;
    if (rc > 0) break;
    if (errno != EINTR) return fail_os(errno);
  }
  exited_ = true;
  status_ = status_from_wait(raw);
  return status_;
}

void Child::release() {
  if (!os_ || exited_ || released_) return;
  released_ = true;
  os_->forget();
  reap_in_background(os_->pid);
}

}  // namespace zur::platform
