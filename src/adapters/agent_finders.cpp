// The agent program finders, each a table of overrides, install candidates
// and PATH names.
#include "adapters/agent_finders.h"

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/path_search.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;

// A candidate below a base folder, one folder or file name per segment, so
// that the same names serve on every system's path separator.
using Segments = std::initializer_list<std::string_view>;

// Each segment goes through path_from_text and is appended with /=, so {"AppData", "Local"} under
// a profile folder gives profile/AppData/Local with the system's own separator; the base is taken
// by value and returned extended.
fs::path join(fs::path base, Segments segments) {
  for (std::string_view segment : segments) base /= platform::path_from_text(segment);
  return base;
}

// The three sources find_with tries, in this order; the lists refer to arrays that live only as
// long as the braced table, so each finder passes its table straight to find_with.
struct FinderTable {
  std::initializer_list<std::string_view> overrides;
  std::initializer_list<Segments> profile_candidates;
  std::initializer_list<std::string_view> path_names;
};

// The first hit wins: an override that exists, then the first profile candidate that exists, then
// the PATH search. Without a profile folder the candidates are skipped and PATH decides.
std::optional<std::string> find_with(const FinderTable& table) {
  if (auto hit = first_override(table.overrides)) return hit;
  if (auto profile = platform::profile_folder()) {
    std::vector<fs::path> candidates;
    // Every candidate is joined before any is tested, so first_existing keeps table order: for
    // Trae, bin/trae.cmd is chosen over Trae.exe even when both exist.
    for (Segments segments : table.profile_candidates) candidates.push_back(join(*profile, segments));
    if (auto hit = first_existing(candidates)) return hit;
  }
  return platform::search_path(table.path_names);
}

// Every entry of `root`/versions, in listing order, joined with each name.
// A missing or unlistable folder adds nothing.
void add_version_candidates(const fs::path& root, std::initializer_list<std::string_view> names,
                            std::vector<fs::path>& out) {
  auto entries = platform::list_directory(root / "versions");
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    // Names are added per version entry, so entries v1, v2 with names a, b give v1/a, v1/b, v2/a,
    // v2/b; every name of one version is tried before the next version.
    for (std::string_view name : names) out.push_back(entry.path / platform::path_from_text(name));
  }
}

// Appends folder/name for each name in the given order without testing any; existence is left to
// first_existing.
void add_named(const fs::path& folder, std::initializer_list<std::string_view> names,
               std::vector<fs::path>& out) {
  for (std::string_view name : names) out.push_back(folder / platform::path_from_text(name));
}

}  // namespace

// Variables are tried in the given order, so CLAUDE_CODE_BIN beats CLAUDE_BIN. One that is unset,
// empty or names nothing on disk only moves on to the next. The variable's own text is returned,
// not a normalised path.
std::optional<std::string> first_override(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // Taken exactly as written: an override is the user's own word.
    auto value = platform::env_text(name);
    if (value && !value->empty() && platform::exists(platform::path_from_text(*value))) return value;
  }
  return std::nullopt;
}

// First candidate in vector order that exists, turned to text with path_text; an empty vector
// yields nothing.
std::optional<std::string> first_existing(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (platform::exists(candidate)) return platform::path_text(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> find_trae_executable() {
  return find_with({
      .overrides = {"TRAE_BIN"},
      .profile_candidates = {{"AppData", "Local", "Programs", "Trae", "bin", "trae.cmd"},
                             {"AppData", "Local", "Programs", "Trae", "Trae.exe"},
                             {"AppData", "Local", "Programs", "trae", "bin", "trae.cmd"}},
      .path_names = {"trae.cmd", "trae.exe"},
  });
}

std::optional<std::string> find_trae_cn_executable() {
  return find_with({
      .overrides = {"TRAE_CN_BIN"},
      .profile_candidates = {{"AppData", "Local", "Programs", "Trae CN", "bin", "trae-cn.cmd"},
                             {"AppData", "Local", "Programs", "Trae CN", "Trae CN.exe"},
                             {"AppData", "Local", "Programs", "TraeCN", "bin", "trae-cn.cmd"},
                             {"AppData", "Local", "Programs", "Trae-CN", "bin", "trae-cn.cmd"}},
      .path_names = {"trae-cn.cmd", "trae-cn.exe"},
  });
}

std::optional<std::string> find_trae_solo_cn_executable() {
  // Both overrides are tried in order, so TRAE_WORK_CN_BIN wins over TRAE_SOLO_CN_BIN when both
  // name existing entries.
  return find_with({
      .overrides = {"TRAE_WORK_CN_BIN", "TRAE_SOLO_CN_BIN"},
      .profile_candidates = {{"AppData", "Local", "Programs", "TRAE SOLO CN", "bin", "trae-solo-cn.cmd"},
                             {"AppData", "Local", "Programs", "TRAE SOLO CN", "TRAE SOLO CN.exe"}},
      .path_names = {"trae-solo-cn.cmd", "trae-solo-cn.exe"},
  });
}

std::optional<std::string> find_claude_executable() {
  // The .local/bin entries come before the npm ones, and on PATH claude.exe comes before
  // claude.cmd and the bare claude.
  return find_with({
      .overrides = {"CLAUDE_CODE_BIN", "CLAUDE_BIN"},
      .profile_candidates = {{".local", "bin", "claude.exe"},
                             {".local", "bin", "claude"},
                             {"AppData", "Roaming", "npm", "claude.cmd"},
                             {"AppData", "Roaming", "npm", "claude.exe"}},
      .path_names = {"claude.exe", "claude.cmd", "claude"},
  });
}

// Built by hand rather than with find_with: the candidates come from two roots, one under
// LOCALAPPDATA and one under the profile, and include version folders known only at run time.
std::optional<std::string> find_cursor_agent_executable() {
  if (auto hit = first_override({"CURSOR_AGENT_BIN"})) return hit;

  // The whole list is built before anything is tested, both "versions"
  // folders listed, so the order never depends on what exists.
  std::vector<fs::path> candidates;
  // Without LOCALAPPDATA the whole cursor-agent root there is skipped and the search goes on with
  // the profile folder.
  if (auto local = platform::env_path("LOCALAPPDATA")) {
    const fs::path root = *local / "cursor-agent";
    add_named(
        root,
        {"agent.cmd", "agent.exe", "agent.ps1", "cursor-agent.cmd", "cursor-agent.exe", "cursor-agent.ps1"},
        candidates);
    // Version folders get a shorter list than the root: no .ps1 name is looked for in them.
    add_version_candidates(root, {"agent.cmd", "agent.exe", "cursor-agent.cmd", "cursor-agent.exe"},
                           candidates);
  }
  if (auto profile = platform::profile_folder()) {
    const fs::path agent_root =
        join(*profile, {"AppData", "Roaming", "Cursor", "User", "globalStorage",
                        "anysphere.cursor-agent-worker", "agent-cli", ".local", "share", "cursor-agent"});
    const std::initializer_list<std::string_view> agent_names = {"agent.cmd", "agent.exe", "cursor-agent.cmd",
                                                                 "cursor-agent.exe", "cursor-agent.ps1"};
    add_named(agent_root, agent_names, candidates);
    add_version_candidates(agent_root, agent_names, candidates);
    add_named(join(*profile, {".local", "bin"}), {"agent", "agent.exe", "agent.cmd"}, candidates);
    add_named(join(*profile, {".cursor", "bin"}), {"agent", "agent.exe", "agent.cmd"}, candidates);
    add_named(join(*profile, {"AppData", "Local", "cursor-agent"}), {"agent.cmd", "agent.exe"}, candidates);
    add_named(join(*profile, {"AppData", "Local", "Programs", "cursor", "resources", "app", "bin"}),
              {"agent.exe", "agent.cmd"}, candidates);
  }
  if (auto hit = first_existing(candidates)) return hit;
  // PATH is searched only when no candidate exists; there the agent names come before the
  // cursor-agent names, and no .ps1 name is looked for.
  return platform::search_path({"agent.cmd", "agent.exe", "agent", "cursor-agent.cmd", "cursor-agent.exe"});
}

}  // namespace zur::adapters
