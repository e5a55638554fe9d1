// Changes to this process's environment for one test, undone when the
// object goes: the first value seen of each variable is put back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support/test_platform.h"

namespace zur::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

  // A value sets the variable, nothing removes it.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      saved_[name] = get_env_var(name);
    }
    apply(name, value);
  }
  // A change as TestProfile::env() and the fake agent setup give it.
  void set(const std::pair<std::string, std::optional<std::string>>& change) {
    set(change.first, change.second);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    set_env_var(name, value);
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zur::test
