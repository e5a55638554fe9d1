// Child processes on Windows: CreateProcessW with CREATE_NO_WINDOW, the
// child's three handles passed through an explicit handle list (so a child
// started by another thread meanwhile inherits none of them), batch files
// through the system folder's cmd.exe with every argument quoted.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/owned_children.h"
#include "platform/environment.h"
#include "platform/environment_block.h"
#include "platform/filesystem.h"
#include "platform/path_search.h"
#include "platform/windows/bounded_pipe.h"
#include "platform/windows/file_path.h"
#include "platform/windows/os_error.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/system_program.h"
#include "platform/windows/wide.h"

namespace zur::platform {

using windows::fail_last;
using windows::fail_os;
using windows::file_api_path;
using windows::full_path_name;
using windows::OwnedHandle;
using windows::system_program;
using windows::to_wide;

Result<std::wstring> windows::system_program(std::wstring_view name) {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0) return fail_last();
    if (n < folder.size()) {
      folder.resize(n);
      return folder + L"\\" + std::wstring(name);
    }
    folder.resize(n);  // n counts the terminator when the buffer was too small
  }
}

namespace {

constexpr UINT kKilledExitCode = 1;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The environment block of the child: the inherited one with the overrides
// applied and sorted by name, as CreateProcessW asks (names compared without
// letter case, as Windows does).
Result<std::wstring> environment_block(const StartOptions& options) {
  std::vector<EnvironmentChange> changes;
  for (const auto& [name, value] : options.env) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) ||
        (value && holds_nul(*value))) {
      return fail("invalid environment variable: {}", name);
    }
    changes.push_back(
        {.name = to_wide(name), .value = value ? std::optional(to_wide(*value)) : std::nullopt});
  }
  std::vector<std::wstring> inherited;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1)
    inherited.emplace_back(e);
  if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
  return build_environment_block(inherited, changes, [](std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) -
           CSTR_EQUAL;
  });
}

bool has_folder_part(std::string_view program) {
  return program.find_first_of("\\/:") != std::string_view::npos;
}

// A bare program name is looked for in the child's PATH (an override counts),
// as it is, then with ".exe" when it has no extension.
std::string resolve_program(const StartOptions& options) {
  if (has_folder_part(options.program)) return options.program;
  std::optional<std::string> path = env_text("PATH");
  for (const auto& [name, value] : options.env) {
    if (same_name(to_wide(name), L"PATH")) path = value;
  }
  if (!path) return options.program;
  std::vector<std::string> names = {options.program};
  if (options.program.find('.') == std::string::npos) names.push_back(options.program + ".exe");
  for (const std::string& folder : split_path_list(*path, kWindowsPathRule)) {
    if (folder.empty()) continue;
    for (const std::string& name : names) {
      const std::string candidate = folder + "\\" + name;
      const DWORD attrs = ::GetFileAttributesW(file_api_path(path_from_text(candidate)).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
    }
  }
  return options.program;
}

// What CreateProcessW is given.
struct Launch {
  std::wstring application;
  std::wstring command_line;
};

// The folder the child starts in: the one asked for, else this process's own.
std::optional<std::wstring> working_folder(const StartOptions& options) {
  return full_path_name(options.cwd ? to_wide(*options.cwd) : std::wstring(L"."));
}

// cmd.exe runs the script, named by its full path so that cmd.exe looks for
// nothing itself (a bare name would be searched in the working folder first).
Result<Launch> batch_launch(const StartOptions& options, const std::wstring& script) {
  if (::GetFileAttributesW(file_api_path(script).c_str()) == INVALID_FILE_ATTRIBUTES) return fail_last();
  if (options.needs_cwd) {
    // cmd.exe cannot enter a UNC folder: it says so and runs the script in the
    // Windows folder instead, where the agent would then work.
    const std::optional<std::wstring> folder = working_folder(options);
    if (folder && is_unc_path(windows::from_wide_lossy(*folder))) {
      return fail("cmd.exe cannot run a batch file in the folder {}", windows::from_wide_lossy(*folder));
    }
  }
  const std::optional<std::string> script_text = windows::from_wide(script);
  if (!script_text) return fail("the batch file's path is not valid Unicode");
  ZUR_ASSIGN_OR_RETURN(auto line, quote_batch_command_line(*script_text, options.args));
  ZUR_ASSIGN_OR_RETURN(auto interpreter, system_program(L"cmd.exe"));
  return Launch{.application = std::move(interpreter), .command_line = to_wide(line)};
}

Result<Launch> launch_of(const StartOptions& options) {
  const std::string program = resolve_program(options);
  const std::wstring wide = to_wide(program);
  // Windows opens the file by its full name, trailing dots and blanks
  // dropped, and runs it through cmd.exe when that name is a batch file's.
  const std::wstring full = full_path_name(wide).value_or(wide);
  if (is_batch_file(windows::from_wide_lossy(full))) return batch_launch(options, full);
  ZUR_ASSIGN_OR_RETURN(auto line, quote_program_command_line(program, options.args));
  return Launch{.application = wide, .command_line = to_wide(line)};
}

Result<OwnedHandle> open_null_device() {
  SECURITY_ATTRIBUTES sa{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  OwnedHandle h(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail_last();
  return h;
}

// A pipe whose child end is inheritable (through the handle list only) and
// whose parent end is not.
struct ChildPipe {
  OwnedHandle child;
  OwnedHandle parent;
};

// The child's standard input is a pipe whose writes we can give up on (a
// child that stops reading must not hold the run); its outputs are plain
// anonymous pipes.
Result<ChildPipe> open_child_pipe(bool child_reads) {
  ChildPipe p;
  if (child_reads) {
    auto pipe = windows::create_bounded_write_pipe();
    if (!pipe) return std::unexpected(std::move(pipe.error()));
    p = {.child = std::move(pipe->read), .parent = std::move(pipe->write)};
  } else {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 64 * 1024)) return fail_last();
    p = {.child = OwnedHandle(w), .parent = OwnedHandle(r)};
  }
  if (!::SetHandleInformation(p.child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail_last();
  return p;
}

// The attribute list that names the handles the child inherits.
class HandleListAttribute {
 public:
  Result<void> init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return fail_last();
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return fail_last();
    }
    return {};
  }
  ~HandleListAttribute() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<int> parent_descriptor(OwnedHandle h, bool for_reading) {
  const int fd = windows::take_descriptor(std::move(h), for_reading);
  if (fd < 0) return fail("too many open files");
  return fd;
}

// The child's three standard handles, and the parent's ends of its pipes.
struct ChildStreams {
  Stdio modes[3] = {};
  OwnedHandle null_device;
  OwnedHandle child_side[3];
  OwnedHandle parent_side[3];

  HANDLE child_handle(int i) const {
    return modes[i] == Stdio::Pipe ? child_side[i].get() : null_device.get();
  }
  // The inherit list may name a handle once only.
  std::vector<HANDLE> inherited() const {
    std::vector<HANDLE> handles;
    for (int i = 0; i < 3; ++i) {
      if (std::ranges::find(handles, child_handle(i)) == handles.end()) handles.push_back(child_handle(i));
    }
    return handles;
  }
};

Result<ChildStreams> open_child_streams(const StartOptions& options) {
  ChildStreams streams{.modes = {options.stdin_mode, options.stdout_mode, options.stderr_mode}};
  if (std::ranges::any_of(streams.modes, [](Stdio m) { return m == Stdio::Null; })) {
    ZUR_ASSIGN_OR_RETURN(streams.null_device, open_null_device());
  }
  for (int i = 0; i < 3; ++i) {
    if (streams.modes[i] != Stdio::Pipe) continue;
    ZUR_ASSIGN_OR_RETURN(auto pipe, open_child_pipe(i == 0));
    streams.child_side[i] = std::move(pipe.child);
    streams.parent_side[i] = std::move(pipe.parent);
  }
  return streams;
}

// A NUL would cut the text short where the system reads it.
Result<void> check_start_texts(const StartOptions& options) {
  if (options.program.empty()) return fail_os(ERROR_FILE_NOT_FOUND);
  if (holds_nul(options.program) || std::ranges::any_of(options.args, holds_nul) ||
      (options.cwd && holds_nul(*options.cwd))) {
    return fail("nul byte found in provided data");
  }
  return {};
}

// What CreateProcessW takes besides the program and the handles.
struct ProcessSettings {
  std::optional<std::wstring> env_block;
  std::optional<std::wstring> cwd;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
};

Result<ProcessSettings> process_settings(const StartOptions& options) {
  ProcessSettings settings;
  if (!options.env.empty()) {
    ZUR_ASSIGN_OR_RETURN(settings.env_block, environment_block(options));
  }
  if (options.cwd) settings.cwd = to_wide(*options.cwd);
  if (options.no_window) settings.flags |= CREATE_NO_WINDOW;
  return settings;
}

// The child inherits its three standard handles and nothing else.
Result<PROCESS_INFORMATION> create_process(Launch& launch, ProcessSettings& settings,
                                           const ChildStreams& streams) {
  HandleListAttribute attributes;
  ZUR_TRY(attributes.init(streams.inherited()));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.child_handle(0);
  startup.StartupInfo.hStdOutput = streams.child_handle(1);
  startup.StartupInfo.hStdError = streams.child_handle(2);
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(launch.application.c_str(), launch.command_line.data(), nullptr, nullptr, TRUE,
                        settings.flags, settings.env_block ? settings.env_block->data() : nullptr,
                        settings.cwd ? settings.cwd->c_str() : nullptr, &startup.StartupInfo, &info)) {
    return fail_last();
  }
  return info;
}

// The job's limits: with `kill_on_close` the job ends every process it holds
// when its last handle closes, which the end of this program in any way
// (TerminateProcess by the host, a crash, a closed console) does.
bool set_kill_on_close(HANDLE job, bool kill_on_close) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = kill_on_close ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
  return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != FALSE;
}

// A job object of its own for a process started suspended, so that every
// process it starts is in the job too, and none outlives this program. None
// when the system refuses (before Windows 8 jobs do not nest; a parent job
// may forbid it): the process is then killed alone. The handle is not
// inheritable, so no child holds the job open past this program's end.
OwnedHandle job_for(HANDLE process) {
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  // A job that cannot take the limit still ends the tree on a stop.
  if (job) (void)set_kill_on_close(job.get(), true);
  if (job && !::AssignProcessToJobObject(job.get(), process)) job.reset();
  return job;
}

void terminate_job(std::intptr_t job) {
  ::TerminateJobObject(reinterpret_cast<HANDLE>(job), kKilledExitCode);
}
void terminate_process(std::intptr_t process) {
  ::TerminateProcess(reinterpret_cast<HANDLE>(process), kKilledExitCode);
}

ExitStatus exit_status_of(HANDLE process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return {.code = static_cast<std::uint32_t>(code)};
}

}  // namespace

struct Child::Os {
  OwnedHandle process;
  // StopRule::KillTree: the job that holds the process and all it starts.
  OwnedHandle job;
  // In the registry of owned children until the process is seen to have
  // exited or is let go.
  bool registered = false;

  // What the registry ends for this child: the job, else the process alone.
  std::intptr_t owned_id() const { return reinterpret_cast<std::intptr_t>(job ? job.get() : process.get()); }
  // Before the handles close, so the registry never holds a closed handle.
  void forget() {
    if (registered) detail::owned_children().remove(owned_id());
    registered = false;
  }
  // The process ended as it chose, or is let go: what it left running on
  // purpose stays when the job's handle closes. A stop still ends the job
  // through the handle while it is open.
  void let_tree_outlive_the_job() {
    forget();
    if (job) (void)set_kill_on_close(job.get(), false);
  }
};

void Child::OsDelete::operator()(Os* os) const {
  os->forget();
  delete os;
}

Result<Child> Child::start(const StartOptions& options) {
  ZUR_TRY(check_start_texts(options));
  ZUR_ASSIGN_OR_RETURN(auto launch, launch_of(options));
  ZUR_ASSIGN_OR_RETURN(auto settings, process_settings(options));
  ZUR_ASSIGN_OR_RETURN(auto streams, open_child_streams(options));
  // A child that a stop would end is registered before a program that is
  // ending can miss it; once it is ending, none is started.
  ZUR_ASSIGN_OR_RETURN(auto permit, detail::permit_start_of(options.stop));
  const bool tree = options.stop == StopRule::KillTree;
  // Suspended until it is in its job: not one instruction runs outside it.
  if (tree) settings.flags |= CREATE_SUSPENDED;
  ZUR_ASSIGN_OR_RETURN(auto info, create_process(launch, settings, streams));
  const OwnedHandle thread(info.hThread);

  Child child;
  child.os_.reset(new Os{.process = OwnedHandle(info.hProcess), .job = {}, .registered = false});
  child.pid_ = info.dwProcessId;
  child.stop_ = options.stop;
  if (tree) child.os_->job = job_for(child.os_->process.get());
  if (permit) {
    detail::owned_children().add(*permit, child.os_->owned_id(),
                                 child.os_->job ? terminate_job : terminate_process);
    child.os_->registered = true;
  }
  // Returning the child on a failure kills it, still suspended.
  if (tree && ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return fail_last();
  for (int i = 0; i < 3; ++i) {
    if (!streams.parent_side[i]) continue;
    // A failure returns the child, which is killed then.
    ZUR_ASSIGN_OR_RETURN(auto fd, parent_descriptor(std::move(streams.parent_side[i]), i != 0));
    if (i == 0) child.stdin_.emplace(fd);
    if (i == 1) child.stdout_.emplace(fd);
    if (i == 2) child.stderr_.emplace(fd);
  }
  return child;
}

Result<void> Child::kill() {
  if (released_) return fail("the process was released");
  if (!os_) return fail("no process to kill");
  if (os_->job) {
    // The job outlives a process that has exited, with all it started.
    if (!::TerminateJobObject(os_->job.get(), kKilledExitCode)) return fail_last();
    return {};
  }
  if (exited_) return {};
  const HANDLE process = os_->process.get();
  // The handle keeps the process object alive, so this reaches our child only.
  if (!::TerminateProcess(process, kKilledExitCode)) {
    const DWORD code = ::GetLastError();
    // An ended process refuses with "access denied"; that is success here.
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return fail_os(code);
  }
  return {};
}

Result<ExitStatus> Child::wait() {
  if (exited_) return status_;
  if (released_) return fail("the process was released");
  if (!os_) return fail("no process to wait for");
  // A child blocked reading its standard input would otherwise never exit.
  stdin_.reset();
  const HANDLE process = os_->process.get();
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return fail_last();
  os_->let_tree_outlive_the_job();
  exited_ = true;
  status_ = exit_status_of(process);
  return status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (exited_) return status_;
  if (released_) return fail("the process was released");
  if (!os_) return fail("no process to wait for");
  const HANDLE process = os_->process.get();
  const DWORD rc = ::WaitForSingleObject(process, 0);
  if (rc == WAIT_TIMEOUT) return std::nullopt;
  if (rc != WAIT_OBJECT_0) return fail_last();
  os_->let_tree_outlive_the_job();
  exited_ = true;
  status_ = exit_status_of(process);
  return status_;
}

void Child::release() {
  if (!os_ || exited_ || released_) return;
  released_ = true;
  // Windows keeps no zombie: closing the handles is all that letting go needs.
  os_->let_tree_outlive_the_job();
  os_.reset();
}

}  // namespace zur::platform
