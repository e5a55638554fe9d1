// A profile folder of a test's own, for this process (with HOME pointed at
// it, see ScopedEnv) and the programs it starts (env()). POSIX: a temporary
// folder named by HOME. Windows: the Profile known folder ignores HOME and
// USERPROFILE and cannot move inside a process; under Wine it follows USER,
// which the test runner sets to a name of each test process's own, so the
// folder is this process's profile; on a real Windows, where that would be
// the user's own profile, making one fails the test instead. Removed with its
// contents when the object goes.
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
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
  // Writes `contents` to path() / relative, creating the folders on the way.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;
  // The environment change that gives a child this profile.
  std::pair<std::string, std::optional<std::string>> env() const { return env_; }

 private:
  std::filesystem::path path_;
  std::pair<std::string, std::optional<std::string>> env_;
};

}  // namespace zur::test
