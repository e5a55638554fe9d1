#include "support/test_profile.h"

#include <fstream>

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
  const auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return target;
}

}  // namespace zur::test
