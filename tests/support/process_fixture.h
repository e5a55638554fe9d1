// The fixture of the child-process tests: the fake agent as the child, run
// with a script in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zur::test {

using nlohmann::json;
using platform::StartOptions;

inline std::vector<json> json_lines(const std::filesystem::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

inline long read_pid(const std::filesystem::path& file) { return std::stol(test::read_file(file)); }

class ProcessTest : public ::testing::Test {
 protected:
  StartOptions agent(const json& steps, std::vector<std::string> args = {}) {
    const auto script = test::write_fake_script(dir_ / "script.json", {{"steps", steps}});
    return {.program = test::fake_agent_binary().string(),
            .args = std::move(args),
            .env = {test::fake_script_env(script)}};
  }
  TempDir dir_;
};

}  // namespace zur::test
