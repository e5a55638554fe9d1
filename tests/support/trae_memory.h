// Lines of a Trae-family session-memory log as the applications write them,
// and the fake-agent step that appends one.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace zur::test {

// One turn: the user's "intent" and the reply's "outcome"; a null one is left out.
inline std::string memory_turn(const nlohmann::json& intent, const nlohmann::json& outcome = nullptr) {
  nlohmann::json line = nlohmann::json::object();
  if (!intent.is_null()) line["intent"] = intent;
  if (!outcome.is_null()) line["outcome"] = outcome;
  return line.dump();
}

// The fake agent's step that appends `line` to `file`.
inline nlohmann::json append_step(const std::filesystem::path& file, const std::string& line) {
  return {{"append", file.string()}, {"line", line}};
}

}  // namespace zur::test
