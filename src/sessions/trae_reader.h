// The conversations of the Trae family of desktop applications (Trae, Trae
// CN and the work mode of TRAE SOLO CN) turned into session records, and the
// two reads their chat adapters watch for a reply. The three applications keep
// their traces alike: a snapshot folder per session under the roaming
// application data, and a session-memory log per session ("intent" / "outcome"
// lines) in per-project folders under the profile. One reader serves all
// three; a `TraeFamily` holds what differs.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "sessions/reply_look.h"
#include "sessions/session_listing.h"
#include "util/error.h"

namespace zur::sessions {

struct TraeFamily {
  // Which project folders under the memory root belong to the application.
  enum class ProjectFilter {
    // Names that decode, unless they hold "TRAE-SOLO" or "TRAE SOLO" in any letter case.
    NotSolo,
    // Names that decode, unless they hold "TRAE-SOLO-CN" or "TRAE SOLO CN" as written.
    NotSoloCn,
    // Names that hold the work-mode text; decoding is not needed.
    WorkMode,
  };

  std::string_view tool;
  // <profile>/<memory_home>/memory/projects
  std::string_view memory_home;
  // <roaming app data>/<snapshot_app>/ModularData/ai-agent/snapshot
  std::string_view snapshot_app;
  ProjectFilter filter;
  // The project name of a decoded workspace path without a last component.
  std::string_view unnamed_project;
  // Workspace path and project name of a snapshot whose log is nowhere.
  std::string_view unlogged_project;
};

inline constexpr TraeFamily kTrae{.tool = "trae",
                                  .memory_home = ".trae",
                                  .snapshot_app = "Trae",
                                  .filter = TraeFamily::ProjectFilter::NotSolo,
                                  .unnamed_project = "Trae",
                                  .unlogged_project = "Trae"};
inline constexpr TraeFamily kTraeCn{.tool = "trae_cn",
                                    .memory_home = ".trae-cn",
                                    .snapshot_app = "Trae CN",
                                    .filter = TraeFamily::ProjectFilter::NotSoloCn,
                                    .unnamed_project = "Trae CN",
                                    .unlogged_project = "Trae CN"};
// Shares its memory root with Trae CN; the two take different folders of it.
inline constexpr TraeFamily kTraeWork{.tool = "trae_work_cn",
                                      .memory_home = ".trae-cn",
                                      .snapshot_app = "TRAE SOLO CN",
                                      .filter = TraeFamily::ProjectFilter::WorkMode,
                                      .unnamed_project = "TRAE Work",
                                      .unlogged_project = "TRAE Work CN"};

// What every work-mode project folder name holds; followed by "-" and a suffix.
inline constexpr std::string_view kWorkModeProjects = "TRAE-SOLO-CN-ModularData-ai-agent-work-mode-projects";

// Both roots are computed afresh at every call; a known folder that the
// system cannot give is replaced by ".", so the root normally does not exist.
std::filesystem::path trae_memory_root(const TraeFamily& family);
std::filesystem::path trae_snapshot_root(const TraeFamily& family);

struct TraeProjectInfo {
  std::string workspace_path;
  std::string project_name;
};
// The workspace and project a project folder name stands for; names that
// are no encoded path (and, for the work mode, no work-mode folder) stand for
// themselves.
TraeProjectInfo trae_project_info(const TraeFamily& family, std::string_view name);

bool is_trae_project(const TraeFamily& family, std::string_view name);

// Appends every "session_memory_*.jsonl" file below `folder` (any depth,
// links followed, names case-sensitive). Fails on the first folder or entry
// that cannot be read; what was appended before stays.
Result<void> trae_collect_session_memory_files(const std::filesystem::path& folder,
                                               std::vector<std::filesystem::path>& out);

// The newest "session_memory_{id}.jsonl" (the id as given, untrimmed): in
// the accepted project folders, or for the work mode anywhere below the
// memory root. Never fails: a folder that cannot be read ends the search
// there, or for the other two only that project's search.
std::optional<std::filesystem::path> find_trae_memory_file(const TraeFamily& family,
                                                           std::string_view session_id);

// The lines of the session's log, 0 when it has none; a line that is not
// UTF-8 counts like any other. Fails when the log cannot be opened or read.
Result<std::size_t> trae_count_memory_lines(const TraeFamily& family, std::string_view session_id);

// The trimmed "outcome" of the last line of the session's log that parses
// as JSON; nothing when that line has none or there is no log. The look also
// tells whether the log ended in a line that the application is still
// writing (then the line before it gave the outcome). Fails when the log
// cannot be opened or a line cannot be read (also one that is not UTF-8,
// but for a last line still being written).
Result<ReplyLook> latest_trae_outcome(const TraeFamily& family, std::string_view session_id);

// The "intent" and "outcome" of one log line, untrimmed, as the parser gives
// them: empty when missing, not a string, or the line is no object. They
// point into the line or into the buffers here, and live until the next read.
struct TraeTurnTexts {
  std::string_view intent;
  std::string_view outcome;
  std::string intent_buffer;
  std::string outcome_buffer;
};

// Reads the turn of a log line that has simdjson::SIMDJSON_PADDING readable
// bytes after it. Most lines are plain (strings with only the common
// escapes, small numbers), and for them one pass checks the grammar and the
// UTF-8 and takes the two members; any other line goes to `parser`, whose
// answer is the same for every line. False when the line is no JSON, which
// a line that is not UTF-8 never is.
bool read_trae_turn(std::string_view line, simdjson::dom::parser& parser, TraeTurnTexts& texts);

// The sessions, from the snapshots and logs, newest first. Fails before
// reading when a root that exists cannot be listed or a project folder's logs
// cannot be collected; fails whole when a log to be read cannot be opened or
// holds a line that cannot be read.
Result<SessionListing> trae_session_listing(const TraeFamily& family);

}  // namespace zur::sessions
