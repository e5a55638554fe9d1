// Reading the Trae family's snapshots and session-memory logs.
#include "sessions/trae_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "platform/file_streams.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "sessions/folder_names.h"
#include "sessions/session_files.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionMessage;
using protocol::SessionRecord;

constexpr std::string_view kLogPrefix = "session_memory_";
constexpr std::string_view kLogSuffix = ".jsonl";

// A folder itself, or a link (or an entry of unknown kind) that leads to one.
bool is_folder(const platform::DirEntry& entry) {
  using Kind = platform::DirEntry::Kind;
  if (entry.kind == Kind::Directory) return true;
  return (entry.kind == Kind::Symlink || entry.kind == Kind::Other) && platform::is_directory(entry.path);
}

// A work-mode folder's workspace lies in the application's own data folder,
// built from the profile (not from the roaming known folder).
std::optional<TraeProjectInfo> work_mode_project_info(std::string_view name) {
  const std::string prefix = fmt::format("{}-", kWorkModeProjects);
  const auto at = name.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + prefix.size());
  rest = rest.substr(0, rest.find(prefix));
  const std::string_view part = rest.substr(0, rest.find('-'));
  const fs::path data = platform::profile_folder().value_or(fs::path(".")) / "AppData" / "Roaming" /
                        "TRAE SOLO CN" / "ModularData" / "ai-agent" / "work-mode-projects";
  // An empty part is still joined: the path then ends in a separator.
  return TraeProjectInfo{.workspace_path = platform::path_text(data / platform::path_from_text(part)),
                         .project_name = std::string(part)};
}

bool is_log_name(std::string_view name) { return name.starts_with(kLogPrefix) && name.ends_with(kLogSuffix); }

struct Candidate {
  std::string id;
  std::string workspace_path;
  std::string project_name;
  std::optional<fs::path> memory_file;
  platform::FileTime modified;
};

Result<void> add_snapshot_candidates(const TraeFamily& family, std::vector<Candidate>& out) {
  const fs::path root = trae_snapshot_root(family);
  if (!platform::exists(root)) return {};
  ZUR_ASSIGN_OR_RETURN(auto entries, platform::list_directory(root));
  for (const auto& entry : entries) {
    // Only real folders: a link named like a session is not one.
    if (entry.kind != platform::DirEntry::Kind::Directory) continue;
    std::string id = platform::path_text(entry.path.filename());
    if (id.empty()) continue;
    auto memory_file = find_trae_memory_file(family, id);
    Candidate candidate{.id = std::move(id),
                        .workspace_path = std::string(family.unlogged_project),
                        .project_name = std::string(family.unlogged_project),
                        .memory_file = std::move(memory_file),
                        .modified = platform::modified_or_epoch(entry.path)};
    if (candidate.memory_file) {
      // The log lies in a folder of its own inside the project folder.
      const std::string project =
          unicode_file_name(candidate.memory_file->parent_path().parent_path()).value_or("");
      TraeProjectInfo info = trae_project_info(family, project);
      candidate.workspace_path = std::move(info.workspace_path);
      candidate.project_name = std::move(info.project_name);
    }
    out.push_back(std::move(candidate));
  }
  return {};
}

Result<void> add_memory_candidates(const TraeFamily& family, std::vector<Candidate>& out) {
  const fs::path root = trae_memory_root(family);
  if (!platform::exists(root)) return {};
  ZUR_ASSIGN_OR_RETURN(auto entries, platform::list_directory(root));
  for (const auto& entry : entries) {
    if (!is_folder(entry)) continue;
    const std::string name = platform::path_text(entry.path.filename());
    if (!is_trae_project(family, name)) continue;
    const TraeProjectInfo info = trae_project_info(family, name);
    std::vector<fs::path> logs;
    ZUR_TRY(trae_collect_session_memory_files(entry.path, logs));
    for (auto& log : logs) {
      const auto file_name = unicode_file_name(log);
      if (!file_name) continue;
      const std::string_view stem =
          std::string_view(*file_name).substr(0, file_name->size() - kLogSuffix.size());
      out.push_back({.id = std::string(stem.substr(kLogPrefix.size())),
                     .workspace_path = info.workspace_path,
                     .project_name = info.project_name,
                     .memory_file = log,
                     .modified = platform::modified_or_epoch(log)});
    }
  }
  return {};
}

// The record of one candidate's log; nothing when the log holds no message.
Result<std::optional<SessionRecord>> read_candidate(const TraeFamily& family, const Candidate& candidate,
                                                    const fs::path& log, simdjson::dom::parser& parser) {
  std::vector<SessionMessage> messages;
  std::optional<std::string> title;
  auto read = for_each_json_line(log, parser, [&](simdjson::dom::element value, std::size_t index) {
    if (const std::string_view intent = trim(string_or_empty(value["intent"])); !intent.empty()) {
      // The title comes from the first user message even when the cut drops it.
      if (!title) title = std::string(take_scalar_values(intent, kSessionTitleLength));
      messages.push_back({.id = fmt::format("{}:u:{}", candidate.id, index),
                          .role = "user",
                          .content = std::string(intent)});
    }
    if (const std::string_view outcome = trim(string_or_empty(value["outcome"])); !outcome.empty()) {
      messages.push_back({.id = fmt::format("{}:a:{}", candidate.id, index),
                          .role = "assistant",
                          .content = std::string(outcome)});
    }
  });
  if (!read) return fail(std::move(read.error()));
  if (messages.empty()) return std::nullopt;
  if (messages.size() > kMaxSessionMessages)
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kMaxSessionMessages));
  return SessionRecord{.external_session_id = candidate.id,
                       .tool = std::string(family.tool),
                       .project_name = candidate.project_name,
                       .workspace_path = candidate.workspace_path,
                       .title = title.value_or(candidate.project_name),
                       .status = "active",
                       .messages = std::move(messages)};
}

}  // namespace

fs::path trae_memory_root(const TraeFamily& family) {
  return platform::profile_folder().value_or(fs::path(".")) / platform::path_from_text(family.memory_home) /
         "memory" / "projects";
}

fs::path trae_snapshot_root(const TraeFamily& family) {
  return platform::roaming_app_data_folder().value_or(fs::path(".")) /
         platform::path_from_text(family.snapshot_app) / "ModularData" / "ai-agent" / "snapshot";
}

TraeProjectInfo trae_project_info(const TraeFamily& family, std::string_view name) {
  if (auto path = decode_trae_folder_name(name)) {
    std::string project = project_name_of(*path);
    // project_name_of gives the whole path back when it has no last component.
    if (project == *path) project = family.unnamed_project;
    return {.workspace_path = std::move(*path), .project_name = std::move(project)};
  }
  if (family.filter == TraeFamily::ProjectFilter::WorkMode) {
    if (auto info = work_mode_project_info(name)) return std::move(*info);
  }
  return {.workspace_path = std::string(name), .project_name = std::string(name)};
}

bool is_trae_project(const TraeFamily& family, std::string_view name) {
  switch (family.filter) {
    case TraeFamily::ProjectFilter::NotSolo: {
      const std::string lower = ascii_lower(name);
      if (lower.contains("trae-solo") || lower.contains("trae solo")) return false;
      return decode_trae_folder_name(name).has_value();
    }
    case TraeFamily::ProjectFilter::NotSoloCn:
      if (name.contains("TRAE-SOLO-CN") || name.contains("TRAE SOLO CN")) return false;
      return decode_trae_folder_name(name).has_value();
    case TraeFamily::ProjectFilter::WorkMode:
      return name.contains(kWorkModeProjects);
  }
  return false;
}

Result<void> trae_collect_session_memory_files(const fs::path& folder, std::vector<fs::path>& out) {
  return walk_files(folder, [&out](fs::path&& file) {
    if (const auto name = unicode_file_name(file); name && is_log_name(*name)) out.push_back(std::move(file));
  });
}

std::optional<fs::path> find_trae_memory_file(const TraeFamily& family, std::string_view session_id) {
  const fs::path root = trae_memory_root(family);
  if (!platform::exists(root)) return std::nullopt;
  const std::string wanted = fmt::format("{}{}{}", kLogPrefix, session_id, kLogSuffix);
  std::optional<NewestFile> best;
  if (family.filter == TraeFamily::ProjectFilter::WorkMode) {
    // One walk over everything: a folder that cannot be read ends it there,
    // and what was found before it stands.
    (void)find_newest_named_file(root, wanted, best);
  } else {
    auto entries = platform::list_directory(root);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      if (!is_folder(entry) || !is_trae_project(family, platform::path_text(entry.path.filename()))) continue;
      // A project that cannot be read only drops out of the search.
      (void)find_newest_named_file(entry.path, wanted, best);
    }
  }
  if (!best) return std::nullopt;
  return std::move(best->path);
}

Result<std::size_t> trae_count_memory_lines(const TraeFamily& family, std::string_view session_id) {
  const auto log = find_trae_memory_file(family, session_id);
  if (!log) return 0;
  ZUR_ASSIGN_OR_RETURN(auto file, platform::open_file_for_reading(*log));
  // Raw bytes: a line that is not UTF-8 counts like any other.
  constexpr std::size_t kChunk = 64 * 1024;
  const auto buffer = std::make_unique<char[]>(kChunk);
  std::size_t lines = 0;
  bool open_line = false;  // the bytes read so far end inside a line
  for (;;) {
    // A read error ends the count; the watch then skips this pass.
    ZUR_ASSIGN_OR_RETURN(auto got, file.read_some(std::span<char>(buffer.get(), kChunk)));
    if (got == 0) break;
    lines += static_cast<std::size_t>(std::count(buffer.get(), buffer.get() + got, '\n'));
    open_line = buffer[got - 1] != '\n';
  }
  return lines + (open_line ? 1 : 0);
}

Result<ReplyLook> latest_trae_outcome(const TraeFamily& family, std::string_view session_id) {
  const auto log = find_trae_memory_file(family, session_id);
  if (!log) return ReplyLook{};
  simdjson::dom::parser parser;
  ReplyLook look;
  auto read = read_growing_json_lines(*log, parser, [&look](simdjson::dom::element value, std::size_t) {
    const std::string_view outcome = trim(string_or_empty(value["outcome"]));
    // The latest turn decides: one whose reply is not written yet gives none.
    look.reply = outcome.empty() ? std::nullopt : std::optional<std::string>(outcome);
  });
  if (!read) return fail(std::move(read.error()));
  look.line_being_written = read->line_being_written;
  return look;
}

Result<SessionListing> trae_session_listing(const TraeFamily& family) {
  std::vector<Candidate> candidates;
  ZUR_TRY(add_snapshot_candidates(family, candidates));
  ZUR_TRY(add_memory_candidates(family, candidates));
  // Latest first; equal times keep the order in which they were met.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
  // A session met as a snapshot and as a log collapses only when nothing lies between them.
  const auto repeats = std::ranges::unique(candidates, {}, &Candidate::id);
  candidates.erase(repeats.begin(), repeats.end());
  const auto read = [family](simdjson::dom::parser& parser,
                             const Candidate& candidate) -> Result<std::optional<SessionRecord>> {
    // A snapshot's log may have appeared since the candidates were made.
    const auto log =
        candidate.memory_file ? candidate.memory_file : find_trae_memory_file(family, candidate.id);
    if (!log) return std::nullopt;
    return read_candidate(family, candidate, *log, parser);
  };
  return listing_of<simdjson::dom::parser>(std::move(candidates), read, false);
}

}  // namespace zur::sessions
