// A temporary folder per test, removed with its contents.
#include "support/temp_dir.h"

#include <system_error>

#include "support/test_platform.h"

namespace zur::test {

TempDir::TempDir() : path_(make_temp_folder()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders a test made unreadable would stop the removal; give access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view contents) const {
  return write_text(path_ / relative, contents);
}

}  // namespace zur::test
