// Generated session trees for the listing benchmark: one profile per agent
// with 2,000 session files in the line shapes the agent writes, reused from
// run to run, and a twin profile that holds only the newest 600 of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zur::bench {

struct SessionTree {
  std::string plugin;  // the ZUR_PLUGIN_ID that lists it
  std::filesystem::path profile;
  // The same newest 600 files as hard links: a listing of 500 opens the same
  // files there, so its memory shows whether it grows with the files.
  std::filesystem::path small_profile;
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  // The files a listing of `kListed` opens, newest first.
  std::vector<std::filesystem::path> opened;
  std::uintmax_t opened_bytes = 0;
};

inline constexpr std::size_t kListed = 500;

// The agents a tree can be made for: "codex", "claude_code", "cursor",
// "workbuddy", "trae".
const std::vector<std::string>& tree_agents();

// The agent's tree under `base` (generated there first unless an earlier
// run left it complete).
SessionTree session_tree(const std::string& agent, const std::filesystem::path& base);

}  // namespace zur::bench
