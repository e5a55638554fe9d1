// Child processes: started from an argument vector (never a shell string),
// owned by one move-only handle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/streams.h"
#include "util/error.h"

namespace zur::platform {

enum class Stdio { Null, Pipe };

// How a child is stopped where its owner gives up on it: when the handle is
// dropped before the child was waited for, by Child::stop(), and when the
// program ends with the child still running (end_owned_children,
// end_children_with_the_program). Chosen where the command is built, because
// only the command knows what it starts.
enum class StopRule {
  // Killed alone, then reaped: what it started lives on.
  KillProcess,
  // Killed together with every process it started that still runs, then
  // reaped. For agents behind a launcher (npm's Node script, cmd.exe running
  // a .cmd): killing the launcher alone would leave the agent working. POSIX:
  // the child leads a process group of its own from its start; Windows: it
  // runs in a job object of its own from its first instruction (where the
  // system refuses a job, it is killed alone), and the job ends its tree
  // when this program ends in any way before the child's normal end.
  KillTree,
  // Neither killed nor waited for: let go (on POSIX still reaped in the
  // background, so no zombie is left).
  Release,
};

struct StartOptions {
  // Every member has an initializer, so designated initializers may leave
  // any of them out without -Wmissing-field-initializers.
  std::string program{};
  std::vector<std::string> args{};
  std::optional<std::string> cwd{};
  // Changes to the inherited environment: a value sets the variable, nothing
  // removes it. The CodeBuddy runtime gets its configuration folder this way;
  // tests use it to shape a child's world (HOME, PATH, overrides).
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  // Windows: CREATE_NO_WINDOW. Every child of this program sets it.
  bool no_window = true;
  StopRule stop = StopRule::KillProcess;
  // Whether the child must run in its working folder (`cwd`, else this
  // process's own). False where its arguments or its protocol name the folder
  // it works in (Codex's --cd) or the folder does not matter (a version
  // probe). Windows: a batch program that needs a folder cmd.exe cannot
  // enter (a UNC path) fails to start, rather than run in the Windows folder.
  bool needs_cwd = true;
};

struct ExitStatus {
  // The exit code; on POSIX a death by signal N reads as 128 + N.
  std::uint32_t code = 0;
  // POSIX: the signal that ended the process, 0 when it exited.
  int signal = 0;
  bool success() const { return code == 0; }
};

class Child {
 public:
  // Starts the process. On Windows a batch file (see is_batch_file) runs
  // through cmd.exe from the system folder, by its absolute path and with
  // every argument quoted; an argument holding CR or LF, a command line over
  // the limit or a working folder that cmd.exe cannot enter makes the start
  // fail before anything runs.
  static Result<Child> start(const StartOptions& options);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The pipes asked for in the options; each can be taken once.
  std::optional<WriteStream> take_stdin();
  std::optional<ReadStream> take_stdout();
  std::optional<ReadStream> take_stderr();

  std::int64_t id() const { return pid_; }
  // Ends the process without waiting, alone or with its tree as its rule
  // says (a Release child alone). Harmless after it exited; with KillTree it
  // still ends what the process started, which may outlive it.
  Result<void> kill();
  // Gives up on the child the way its rule says: kill() and reap it, or let
  // it go. What a dropped handle does to a child not waited for.
  void stop();
  Result<ExitStatus> wait();
  // Without waiting: the status when the process has exited, else nothing.
  Result<std::optional<ExitStatus>> try_wait();
  // Lets the process go: it is neither killed nor waited for by the caller.
  // On POSIX it is still reaped in the background so no zombie is left.
  void release();

 private:
  // Each system's handles of the process, behind one owner (defined by each
  // platform's implementation).
  struct Os;
  struct OsDelete {
    void operator()(Os* os) const;
  };

  std::unique_ptr<Os, OsDelete> os_;
  std::int64_t pid_ = -1;
  StopRule stop_ = StopRule::KillProcess;
  bool exited_ = false;
  bool released_ = false;
  ExitStatus status_{};  // valid once exited_
  std::optional<WriteStream> stdin_;
  std::optional<ReadStream> stdout_;
  std::optional<ReadStream> stderr_;
};

// The longest command line cmd.exe runs, and the longest CreateProcessW
// takes (its terminating NUL not counted), in UTF-16 code units.
inline constexpr std::size_t kCommandInterpreterLineLimit = 8191;
inline constexpr std::size_t kCreateProcessLineLimit = 32766;

// Pure functions of the Windows rules, so that they are checked on every
// platform, not only where cmd.exe exists.

// Windows quoting for a batch file run through "cmd /C": each argument quoted
// so that cmd.exe passes it on as one literal argument. Fails for an argument
// with CR/LF and for a line longer than cmd.exe runs.
Result<std::string> quote_batch_command_line(const std::string& program,
                                             const std::vector<std::string>& args);
// The command line of any other program, split back the way the C runtime
// and CommandLineToArgvW split it. Fails for a line longer than
// CreateProcessW takes.
Result<std::string> quote_program_command_line(const std::string& program,
                                               const std::vector<std::string>& args);
// Whether Windows runs the file through cmd.exe: its name ends in .cmd or
// .bat once the trailing dots and blanks are dropped (Windows drops them when
// it opens the file), letter case ignored.
bool is_batch_file(std::string_view program);
// Whether the folder is one cmd.exe cannot work in: a path that starts with
// two separators (\\server\share, the \\?\ and \\.\ forms).
bool is_unc_path(std::string_view folder);

// Opens a link with the application registered for it (Windows: cmd /C start
// "" link; POSIX: xdg-open when installed), all streams on the null device,
// neither waited for nor killed. A failure to start is ignored.
void open_link_detached(const std::string& link);
// Starts `program` with every stream on the null device and lets it go at
// once (Child::release). A failure to start is ignored.
void start_detached(std::string program, std::vector<std::string> args);

// For a program about to exit while runs are still in flight, whose handles
// will never be dropped: ends every child it still owns as its stop rule says
// (a KillTree child with its tree, a KillProcess child alone; a released one
// or one seen to exit is no longer owned), waiting for starts in progress,
// and makes every later start of a child that is not released fail, so that
// none outlives the program.
void end_owned_children();

// For a program's main, before any other thread exists. POSIX: SIGTERM,
// SIGHUP and SIGINT (each unless the program was started with it ignored)
// are taken by a thread of their own, which makes standard output the null
// device, calls end_owned_children() and then ends the program by the same
// signal with its default action, so the host sees the status it expects.
// Windows: nothing to set up; the jobs of the KillTree children end their
// trees when the program ends in any way.
void end_children_with_the_program();

}  // namespace zur::platform
