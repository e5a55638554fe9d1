// The OS-neutral parts of child processes: exit-status wording and the
// command line of a batch file run through cmd.exe (a pure function, so it is
// tested on every platform, not only where cmd.exe exists).
#include "platform/process.h"

#include <algorithm>
#include <utility>

#include "util/exit_status.h"
#include "util/unicode.h"

namespace zur::platform {

std::string ExitStatus::describe() const { return describe_exit_code(code); }

void start_detached(std::string program, std::vector<std::string> args) {
  auto child = Child::start({.program = std::move(program),
                             .args = std::move(args),
                             .stdin_mode = Stdio::Null,
                             .stdout_mode = Stdio::Null,
                             .stderr_mode = Stdio::Null,
                             .kill_on_drop = false});
  if (child) child->release();
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::exchange(other.handle_, nullptr)),
      kill_on_drop_(other.kill_on_drop_),
      exited_(std::exchange(other.exited_, false)),
      released_(std::exchange(other.released_, false)),
      status_(other.status_),
      stdin_(std::exchange(other.stdin_, std::nullopt)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The old process goes the way a destroyed handle's goes.
    Child old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, nullptr);
    kill_on_drop_ = other.kill_on_drop_;
    exited_ = std::exchange(other.exited_, false);
    released_ = std::exchange(other.released_, false);
    status_ = other.status_;
    stdin_ = std::exchange(other.stdin_, std::nullopt);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

bool is_batch_file(std::string_view program) {
  if (program.size() < 4) return false;
  const std::string tail = ascii_lower(program.substr(program.size() - 4));
  return tail == ".cmd" || tail == ".bat";
}

namespace {

// One argument, quoted so that the script's %1.. (and %~1..) give it back as
// it was. Inside double quotes cmd.exe treats & | < > ( ) ^ as plain text, so
// only three things need care:
//   - a double quote is doubled ("" is a literal quote to cmd and to the
//     script's argument splitter) after doubling the backslashes before it;
//   - backslashes before the closing quote are doubled, so they do not escape it;
//   - "%" would start a variable expansion even inside quotes; it becomes
//     "%%cd:~,%", an empty substring of the always-defined %cd% followed by the
//     "%" itself, which leaves nothing to expand. (Needs command extensions,
//     hence /e:ON.)
// "!" is only special with delayed expansion, which /v:OFF switches off.
void append_quoted_argument(std::string& out, std::string_view arg) {
  out.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') {
        out.append(backslashes, '\\');
        out.push_back('"');
      } else if (c == '%') {
        out.append("%%cd:~,");
      }
      backslashes = 0;
    }
    out.push_back(c);
  }
  out.append(backslashes, '\\');
  out.push_back('"');
}

}  // namespace

// The whole command line is cmd.exe /e:ON /v:OFF /d /c ""script" "arg1" "arg2"":
// /d skips AutoRun commands, and the outer quotes around everything after /c
// are the ones cmd strips (its rule for a line that starts and ends with a quote).
Result<std::string> quote_batch_command_line(const std::string& program,
                                             const std::vector<std::string>& args) {
  // Windows file names can hold neither; a trailing "\" would escape the quote.
  if (program.find('"') != std::string::npos || (!program.empty() && program.back() == '\\')) {
    return fail("Windows file names may not contain `\"` or end with `\\`");
  }
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    // A line break ends the command for cmd.exe: what follows would be lost
    // or run as a command of its own. No quoting protects against that.
    if (arg.find_first_of("\r\n") != std::string::npos) return fail("batch file arguments are invalid");
    if (arg.find('\0') != std::string::npos) return fail("nul byte found in provided data");
    line += ' ';
    append_quoted_argument(line, arg);
  }
  line += '"';
  return line;
}

}  // namespace zur::platform
