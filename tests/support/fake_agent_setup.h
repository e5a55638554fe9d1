// Setting up the scripted fake agent (tests/fake_agent) for a test: its
// script file and copies of it under the names the finders look for.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zur::test {

// The built fake agent itself.
std::filesystem::path fake_agent_binary();

// Writes `script` (see tests/fake_agent/README.md) to `file`, creating its
// folder, and returns the file's path.
std::filesystem::path write_fake_script(const std::filesystem::path& file, const nlohmann::json& script);

// Copies the fake agent into `folder` (created when missing) as `name`,
// executable, and returns the copy's path.
std::filesystem::path install_fake_agent(const std::filesystem::path& folder, const std::string& name);

// The environment change that points a child at a script.
std::pair<std::string, std::optional<std::string>> fake_script_env(const std::filesystem::path& file);

}  // namespace zur::test
