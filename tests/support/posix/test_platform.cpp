// The test helpers' POSIX side: environment variables and file modes.
#include "support/test_platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace zur::test {

// A copy is made because the text getenv points at may change with a later setenv; a variable set
// to the empty string gives "", not nothing.
std::optional<std::string> get_env_var(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Overwrite flag 1 replaces any value already set; failures of setenv and unsetenv are not
// reported.
void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// Signal 0 only asks whether the id exists. EPERM (a process of another user) counts as present,
// and so does a zombie until it is reaped.
bool process_gone(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A zombie is still present for process_gone, so its state letter is read as well.
bool process_ended(std::int64_t pid) {
  if (process_gone(pid)) return true;
  // The third field of /proc/PID/stat, after the parenthesised name.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' is used because the name may itself hold ')' or spaces. For "42 (a) b) Z 1",
  // name_end lands on the second ')' and name_end + 2 is 'Z'.
  const auto name_end = stat.rfind(')');
  // An empty or cut-short file (the process vanished meanwhile) falls back to asking process_gone
  // again.
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return process_gone(pid);
  return stat[name_end + 2] == 'Z' || stat[name_end + 2] == 'X';
}

void kill_process(std::int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

// cmdline holds the arguments separated by NUL bytes, so reading to the first NUL gives argv[0]. A
// file that cannot be read leaves the path empty.
std::filesystem::path program_of(std::int64_t pid) {
  std::string argv0;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/cmdline"), argv0, '\0');
  return argv0;
}

// Entries without a stat file are skipped, since getline fails on them. Any directory error ends
// the scan with what was found so far.
std::vector<std::int64_t> children_named(std::string_view name) {
  std::vector<std::int64_t> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream stat_file(it->path() / "stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    // After ") " come the state letter and then the parent id.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent) || parent != self) continue;
    // std::stoll reads only the leading pid field and stops at the space.
    if (stat.substr(open + 1, close - open - 1) == name) found.push_back(std::stoll(stat));
  }
  return found;
}

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zur-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place, so pattern becomes the created folder's
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {

// Hands a folder and everything below it to a user (links themselves, not
// what they point to).
void hand_over(const std::filesystem::path& folder, uid_t user, gid_t group) {
  // The recursive iterator lists only what is below the folder, so the folder itself is handed
  // over first. Failures are recorded, and the loop goes on.
  if (::lchown(folder.c_str(), user, group) != 0) ADD_FAILURE() << "cannot hand over " << folder;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), user, group) != 0) ADD_FAILURE() << "cannot hand over " << it->path();
  }
}

}  // namespace

WithoutPrivileges::WithoutPrivileges(std::initializer_list<std::filesystem::path> folders) {
  // A process that is not root is already unprivileged: no skip reason is set, and dropped_ stays
  // false.
  if (::geteuid() != 0) return;
  const auto name = get_env_var("ZUR_TEST_USER");
  if (!name || name->empty()) {
    skip_reason_ =
        "permissions do not stop root; set ZUR_TEST_USER to an unprivileged user to run this "
        "as root (scripts/test.sh does)";
    return;
  }
  const passwd* user = ::getpwnam(name->c_str());
  // A user id of 0 would leave the process as root, so it is treated like an unknown name.
  if (user == nullptr || user->pw_uid == 0) {
    ADD_FAILURE() << "ZUR_TEST_USER=" << *name << " names no unprivileged user";
    skip_reason_ = "no unprivileged user";
    return;
  }
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  // This must happen before the ids change, since lchown to another user needs root.
  for (const auto& folder : folders) hand_over(folder, uid, gid);
  // The group first, while this process may still change it.
  if (::setegid(gid) != 0 || ::seteuid(uid) != 0) {
    ADD_FAILURE() << "cannot act as " << *name << ": " << std::strerror(errno);
    skip_reason_ = "no unprivileged user";
  }
  // This is set even when only setegid succeeded, so the destructor still restores the group.
  dropped_ = true;
  // A change of the effective user makes the process undumpable, which would
  // hide /proc/self from it (and from the sanitizers).
  ::prctl(PR_SET_DUMPABLE, 1);
}

WithoutPrivileges::~WithoutPrivileges() {
  if (!dropped_) return;
  // The real and saved ids are still root's, so the way back is open.
  if (::seteuid(0) != 0 || ::setegid(::getgid()) != 0) std::abort();
  ::prctl(PR_SET_DUMPABLE, 1);
}

// The result is ignored. Root still reads the path unless WithoutPrivileges has dropped its
// rights.
void remove_permissions(const std::filesystem::path& path) { ::chmod(path.c_str(), 0); }

std::string path_list(std::initializer_list<std::string> folders) {
  std::string out;
  // A separator goes in only after a non-empty result, so {"", "b"} gives "b", and {"a", "b"}
  // gives "a:b".
  for (const std::string& f : folders) out += (out.empty() ? "" : ":") + f;
  return out;
}

// With SIGKILL as 9 this gives 137.
std::uint32_t killed_exit_code() { return 128U + SIGKILL; }

std::optional<std::string> symlink_skip_reason() { return std::nullopt; }
std::filesystem::path path_keeping_bad_bytes(std::string_view text) { return std::string(text); }
std::optional<std::string> non_unicode_name_skip_reason() { return std::nullopt; }
void set_last_write_time(const std::filesystem::path& path, std::filesystem::file_time_type when) {
  std::filesystem::last_write_time(path, when);
}
std::filesystem::path long_path_for_writing(const std::filesystem::path& path) { return path; }

std::string missing_file_message() { return "No such file or directory (os error 2)"; }
bool link_opener_is_on_path() { return true; }

// HOME points at a fresh temporary folder, which TestProfile removes later.
std::pair<std::filesystem::path, std::pair<std::string, std::optional<std::string>>> make_profile_folder() {
  auto folder = make_temp_folder();
  return {folder, {"HOME", folder.string()}};
}

// Mode 0600 gives the owner read and write; it fails if the path already exists.
bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool is_windows() { return false; }
bool under_wine() { return false; }

std::string program_file_name(std::string_view base) { return std::string(base); }

}  // namespace zur::test
