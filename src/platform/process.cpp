// The OS-neutral parts of child processes: the handle's moves and how it
// gives up on its process by the stop rule, and the Windows rules of a start
// (which files run through cmd.exe, the command lines and their limits): pure
// functions, so they are tested on every platform, not only where cmd.exe
// exists.
#include "platform/process.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "util/unicode.h"

namespace zur::platform {

void start_detached(std::string program, std::vector<std::string> args) {
  auto child = Child::start({.program = std::move(program),
                             .args = std::move(args),
                             .stdin_mode = Stdio::Null,
                             .stdout_mode = Stdio::Null,
                             .stderr_mode = Stdio::Null,
                             .stop = StopRule::Release});
  if (child) child->release();
}

Child::Child(Child&& other) noexcept
    : os_(std::move(other.os_)),
      pid_(std::exchange(other.pid_, -1)),
      stop_(other.stop_),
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
    os_ = std::move(other.os_);
    pid_ = std::exchange(other.pid_, -1);
    stop_ = other.stop_;
    exited_ = std::exchange(other.exited_, false);
    released_ = std::exchange(other.released_, false);
    status_ = other.status_;
    stdin_ = std::exchange(other.stdin_, std::nullopt);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  // A child that was waited for ended as it chose: whatever it left running
  // on purpose stays.
  if (os_ && !exited_ && !released_) stop();
}

void Child::stop() {
  if (!os_ || released_) return;
  if (stop_ == StopRule::Release) {
    release();
    return;
  }
  // Failures change nothing: the handle is given up on either way.
  (void)kill();
  if (!exited_) (void)wait();
}

std::optional<WriteStream> Child::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<ReadStream> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<ReadStream> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

bool is_batch_file(std::string_view program) {
  // "run.cmd. " opens run.cmd, so it runs through cmd.exe all the same.
  const std::size_t end = program.find_last_not_of(". ");
  if (end == std::string_view::npos || end < 3) return false;
  const std::string tail = ascii_lower(program.substr(end - 3, 4));
  return tail == ".cmd" || tail == ".bat";
}

bool is_unc_path(std::string_view folder) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return folder.size() >= 2 && separator(folder[0]) && separator(folder[1]);
}

namespace {

// The length of the text once it is UTF-16 (bytes that are not UTF-8 become
// one U+FFFD each, as the conversion at the system call makes them).
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const DecodedScalar d = decode_scalar_at(utf8, pos);
    pos += d.length;
    units += d.value.value_or(0xFFFD) >= 0x10000 ? 2 : 1;
  }
  return units;
}

Result<std::string> within_limit(std::string line, std::size_t limit, std::string_view what) {
  const std::size_t length = utf16_length(line);
  if (length > limit)
    return fail("the command line is too long for {} ({} characters, at most {})", what, length, limit);
  return line;
}

// One argument, quoted for cmd.exe. Inside double quotes cmd.exe treats
// & | < > ( ) ^ as plain text, so only three things need care:
//   - a double quote is doubled: cmd.exe reads "" as a quote that leaves its
//     quoted state and enters it again, so the blanks and operators after it
//     stay quoted. Backslashes before it are doubled too, so that they escape
//     neither quote;
//   - backslashes before the closing quote are doubled, so they do not escape it;
//   - "%" would start a variable expansion even inside quotes; it becomes
//     "%%cd:~,%", an empty substring of the always-defined %cd% followed by the
//     "%" itself, which leaves nothing to expand. (Needs command extensions,
//     hence /e:ON.)
// "!" is only special with delayed expansion, which /v:OFF switches off.
// The script's %1 is then the argument as written here, in its quotes and
// with each inner quote still doubled ("a""b"), and %~1 the same without the
// outer quotes (a""b): neither gives the argument back unchanged. A program
// that the script hands %1 or %* to gets it back whole when it splits its
// command line by the Microsoft C runtime's rules, where "" inside quotes is
// one quote (Node behind an npm shim does); one that knows only the
// backslash-escaped quote reads "a""b" as ab.
void append_batch_argument(std::string& out, std::string_view arg) {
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

// One argument the way CommandLineToArgvW and the C runtime split it back:
// quoted when it is empty or holds blanks or quotes, backslashes doubled
// only where they precede a quote.
void append_program_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, '\\');
  line.push_back('"');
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
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"";
  // Quoted as an argument is, so a "%" in a folder's name cannot expand:
  // a folder named like %TEMP% would otherwise make cmd.exe run a script
  // elsewhere after the start was reported good.
  append_batch_argument(line, program);
  for (const std::string& arg : args) {
    // A line break ends the command for cmd.exe: what follows would be lost
    // or run as a command of its own. No quoting protects against that.
    if (arg.find_first_of("\r\n") != std::string::npos) return fail("batch file arguments are invalid");
    if (arg.find('\0') != std::string::npos) return fail("nul byte found in provided data");
    line += ' ';
    append_batch_argument(line, arg);
  }
  line += '"';
  // A longer line is cut or refused by cmd.exe after the child has started,
  // when nothing can be reported any more ("The command line is too long.").
  return within_limit(std::move(line), kCommandInterpreterLineLimit, "cmd.exe");
}

Result<std::string> quote_program_command_line(const std::string& program,
                                               const std::vector<std::string>& args) {
  std::string line;
  append_program_argument(line, program);
  for (const std::string& arg : args) {
    line.push_back(' ');
    append_program_argument(line, arg);
  }
  return within_limit(std::move(line), kCreateProcessLineLimit, "CreateProcessW");
}

}  // namespace zur::platform
