// What the tests need from the operating system beyond the product's
// platform layer: this process's environment, looks at other processes, and
// knowing whether the tests run under Wine. One implementation per system
// (support/posix, support/windows), chosen by CMake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zur::test {

// UTF-8 names and values; nothing removes the variable.
std::optional<std::string> get_env_var(const std::string& name);
void set_env_var(const std::string& name, const std::optional<std::string>& value);

// Whether no process with this id runs (POSIX: none that is not reaped).
bool process_gone(std::int64_t pid);
// Whether the process no longer runs, reaped or not: for a process that is
// not this one's child (an agent behind its launcher), which whoever
// inherits it reaps in its own time (POSIX: a zombie counts as ended).
bool process_ended(std::int64_t pid);
// Windows: returns once the process has ended, since its program file cannot
// be removed before.
void kill_process(std::int64_t pid);
// The program file a process was started with (POSIX: its argv[0]), empty
// when it cannot be told.
std::filesystem::path program_of(std::int64_t pid);

// The exit code a process killed by Child::kill reports (POSIX: 128 + SIGKILL).
std::uint32_t killed_exit_code();

// The ids of the children of this process that run a program file named
// `name` (without ".exe"), zombies included where the system has them.
std::vector<std::int64_t> children_named(std::string_view name);
inline std::size_t child_processes_named(std::string_view name) { return children_named(name).size(); }

// While it lives, this process reads no more than an unprivileged user may,
// so that a test can take a permission away and see the read fail. On POSIX
// a root process (as CI runs) takes on the effective user and group of the
// user that ZUR_TEST_USER names (scripts/test.sh makes one), after handing
// the given folders, with all they hold, to that user. skip_reason() says
// why the test cannot check that here: root without ZUR_TEST_USER (a
// developer's own root shell), or Windows, where the permission bits stop
// no read. A ZUR_TEST_USER that cannot be taken on fails the test.
class WithoutPrivileges {
 public:
  explicit WithoutPrivileges(std::initializer_list<std::filesystem::path> folders);
  ~WithoutPrivileges();
  WithoutPrivileges(const WithoutPrivileges&) = delete;
  WithoutPrivileges& operator=(const WithoutPrivileges&) = delete;

  const std::optional<std::string>& skip_reason() const { return skip_reason_; }

 private:
  std::optional<std::string> skip_reason_;
  bool dropped_ = false;
};
// Takes every permission away (POSIX chmod 0; Windows: nothing to take).
void remove_permissions(const std::filesystem::path& path);

// Folders joined with the system's PATH separator (":" or ";").
std::string path_list(std::initializer_list<std::string> folders);

// Why the test cannot make symbolic links here (Wine has none; Windows may
// lack the privilege), or nothing when it can. Asked by trying once.
std::optional<std::string> symlink_skip_reason();

// A path from UTF-8 text in which bytes that are not UTF-8 stay a name that
// is not valid Unicode (POSIX: the bytes themselves; Windows: lone
// surrogates, as set_env_var keeps them).
std::filesystem::path path_keeping_bad_bytes(std::string_view text);

// Why the test cannot create a file whose name is not valid Unicode (Wine
// refuses lone surrogates in names), or nothing when it can. Asked by trying once.
std::optional<std::string> non_unicode_name_skip_reason();

// The path in a form that the C and C++ runtimes can create and remove also
// when it is longer than MAX_PATH (Windows: the extended \\?\ form of the
// absolute path; POSIX: the path itself).
std::filesystem::path long_path_for_writing(const std::filesystem::path& path);

// Sets the last-write time of a file or a folder. The library's own call
// cannot set a folder's on Windows: the C runtime under it opens the path as
// a file.
void set_last_write_time(const std::filesystem::path& path, std::filesystem::file_time_type when);

// The system's message for a missing file, as Error text carries it.
std::string missing_file_message();

// Whether a link opened with open_link_detached reaches a program the test
// puts on PATH (POSIX: xdg-open; Windows: cmd's start cannot be stood in for).
bool link_opener_is_on_path();

// A new profile folder for child processes and the environment change that
// points them at it (used through TestProfile).
std::pair<std::filesystem::path, std::pair<std::string, std::optional<std::string>>> make_profile_folder();

// Makes a FIFO at `path`: true when made; Windows has none (the test is then
// skipped with that reason).
bool make_fifo(const std::filesystem::path& path);

// A new, empty folder under the system's temporary folder.
std::filesystem::path make_temp_folder();

bool is_windows();
// True when Windows is Wine (asked of ntdll at run time, never guessed from
// the build): some Windows behaviour differs there and is skipped.
bool under_wine();

// The name a program file gets on this system: "x.exe" on Windows, "x" elsewhere.
std::string program_file_name(std::string_view base);

}  // namespace zur::test
