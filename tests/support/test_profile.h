// A profile folder of a test's own for the programs it starts. POSIX: HOME.
// Windows: the Profile known folder ignores HOME and USERPROFILE; under Wine
// it follows the USER variable, so the folder is made under the prefix's
// users folder and the child gets USER. Removed with its contents when the
// object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zur::test {

class TestProfile {
 public:
  TestProfile();
  ~TestProfile();
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to path() / relative, creating the folders on the way.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;
  // The environment change that gives a child this profile.
  std::pair<std::string, std::optional<std::string>> env() const { return env_; }

 private:
  std::filesystem::path path_;
  std::pair<std::string, std::optional<std::string>> env_;
};

}  // namespace zur::test
