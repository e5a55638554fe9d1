// File-system queries on POSIX.
#include "platform/filesystem.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/nul_paths.h"
#include "platform/posix/os_error.h"
#include "util/unicode.h"

namespace zur::platform {
namespace {

using posix::fail_os;

// Lets unique_ptr close the directory stream on every return, including a failure partway through
// the listing.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Used only when readdir gives DT_UNKNOWN; lstat does not follow links, so a link reports Symlink
// here as it does through d_type.
DirEntry::Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return DirEntry::Kind::File;
  if (S_ISDIR(mode)) return DirEntry::Kind::Directory;
  if (S_ISLNK(mode)) return DirEntry::Kind::Symlink;
  return DirEntry::Kind::Other;
}

}  // namespace

Result<std::vector<DirEntry>> list_directory(const fs::path& folder) {
  // Such a path fails as ENOENT before the system is asked.
  if (names_no_file(folder)) return fail_os(ENOENT);
  // opendir sets O_CLOEXEC itself, so no child inherits the listing.
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return fail_os(errno);
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno it changed tells the two
    // apart.
    errno = 0;
    const dirent* ent = readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return fail_os(errno);
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    // The entry's path is the folder joined with the name, so it is relative exactly when the
    // folder is.
    DirEntry entry{.path = folder / ent->d_name, .kind = DirEntry::Kind::Other};
    switch (ent->d_type) {
      case DT_REG:
        entry.kind = DirEntry::Kind::File;
        break;
      case DT_DIR:
        entry.kind = DirEntry::Kind::Directory;
        break;
      case DT_LNK:
        entry.kind = DirEntry::Kind::Symlink;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not fill d_type; ask for the entry itself.
        struct stat st {};
        // An lstat failure, such as an entry removed since readdir saw it, fails the whole
        // listing.
        if (lstat(entry.path.c_str(), &st) != 0) return fail_os(errno);
        entry.kind = kind_of_mode(st.st_mode);
        break;
      }
      // FIFOs, sockets and devices all become Other.
      default:
        entry.kind = DirEntry::Kind::Other;
        break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// stat with links followed; nothing for a path that names no file.
std::optional<struct stat> metadata(const fs::path& path) {
  struct stat st {};
  // Because links are followed, a link whose target is missing gives nothing, so exists() is false
  // for it.
  if (names_no_file(path) || stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

bool exists(const fs::path& path) { return metadata(path).has_value(); }

bool is_directory(const fs::path& path) {
  const auto st = metadata(path);
  return st && S_ISDIR(st->st_mode);
}

bool is_regular_file(const fs::path& path) {
  const auto st = metadata(path);
  return st && S_ISREG(st->st_mode);
}

FileTime modified_or_epoch(const fs::path& path) {
  const auto st = metadata(path);
  // A missing file gives a default FileTime rather than an error.
  if (!st) return {};
  return {.seconds = static_cast<std::int64_t>(st->st_mtim.tv_sec),
          .nanoseconds = static_cast<std::uint32_t>(st->st_mtim.tv_nsec)};
}

Result<fs::path> canonical(const fs::path& path) {
  if (names_no_file(path)) return fail_os(ENOENT);
  // With a null buffer realpath allocates the result with malloc, so free is its deleter; every
  // component must exist and links are resolved.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail_os(errno);
  return fs::path(resolved.get());
}

bool is_absolute(const fs::path& path) { return path.is_absolute(); }

// Goes through utf8_lossy and so always gives text, where unicode_path_text gives nothing for
// bytes that are not valid UTF-8.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path path_from_text(std::string_view utf8) { return fs::path(std::string(utf8)); }

std::optional<std::string> unicode_path_text(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

Result<fs::path> current_folder() {
  std::error_code ec;
  // The error_code overload does not throw; a failure becomes the error's message.
  fs::path folder = fs::current_path(ec);
  if (ec) return fail(ec.message());
  return folder;
}

}  // namespace zur::platform
