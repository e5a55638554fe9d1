// A test's own profile folder and the environment that points there.
#include "support/test_profile.h"

#include "support/test_files.h"
#include "support/test_platform.h"

namespace zur::test {

TestProfile::TestProfile() {
  auto made = make_profile_folder();
  path_ = std::move(made.first);
  env_ = std::move(made.second);
}

TestProfile::~TestProfile() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TestProfile::write(const std::filesystem::path& relative,
                                         std::string_view contents) const {
  return write_text(path_ / relative, contents);
}

}  // namespace zur::test
