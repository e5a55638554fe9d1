// A Codex stand-in for the Codex tests: the fake agent linked into a private
// bin folder under the names the finder looks for, PATH pointed there, and a
// script that says what each kind of run ("--version", "exec", "app-server")
// does. The environment is put back when the fixture goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_agent_setup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zur::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The lines of a file, without their "\n" (none when it does not exist).
inline std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The JSON lines a "record_args" step wrote.
inline std::vector<Json> recorded(const fs::path& path) {
  std::vector<Json> out;
  for (const std::string& line : file_lines(path)) out.push_back(Json::parse(line));
  return out;
}

// The "args" of every recorded run, in order.
inline std::vector<std::vector<std::string>> recorded_args(const fs::path& path) {
  std::vector<std::vector<std::string>> out;
  for (const Json& run : recorded(path)) out.push_back(run.at("args").get<std::vector<std::string>>());
  return out;
}

// The children of this process, zombies included, that run a program file
// named `name` (the kernel's short command name).
inline std::vector<pid_t> children_named(std::string_view name) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::ifstream stat_file(it->path() / "stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent) || parent != self) continue;
    if (stat.substr(open + 1, close - open - 1) == name) found.push_back(static_cast<pid_t>(std::stol(stat)));
  }
  return found;
}

// How many such children there are. A deadline may pass before a slow fake
// has recorded its pid; this still tells whether it was left behind.
inline std::size_t child_processes_named(std::string_view name) { return children_named(name).size(); }

// Whether every Codex stand-in this process started is gone (killed and
// reaped: a zombie would still count).
inline bool no_codex_left() { return child_processes_named("codex") == 0; }

// ---- script building blocks ----

// One step of a run: {"kind": value}.
inline Json step(std::string_view kind, Json value) { return {{std::string(kind), std::move(value)}}; }

// An "exec --json" event carrying an assistant message.
inline Json agent_message(std::string_view text) {
  return step("stdout_json",
              {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}});
}
// An "exec --json" event naming the conversation's thread.
inline Json thread_started(std::string_view id) {
  return step("stdout_json", {{"type", "thread.started"}, {"thread_id", id}});
}

// The app-server's answer to request `id`.
inline Json rpc_reply(std::uint64_t id, Json result = Json::object()) {
  return step("stdout_json", {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}
inline Json rpc_notification(std::string_view method, Json params) {
  return step("stdout_json", {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// An app-server that takes the opening of a turn and replies `text`.
inline Json app_server_replying(std::string_view text) {
  return Json::array({
      step("expect", "initialize"),
      rpc_reply(1),
      step("expect", "initialized"),
      step("expect", "thread/resume"),
      rpc_reply(2),
      step("expect", "turn/start"),
      rpc_reply(3),
      rpc_notification("item/agentMessage/delta", {{"delta", text}}),
      rpc_notification("turn/completed", Json::object()),
  });
}

// A "--version" run that passes the probe.
inline Json version_run() {
  return {{"match", {"--version"}}, {"steps", Json::array({{{"stdout", "codex-cli 0.0.0-test"}}})}};
}

class FakeCodex {
 public:
  // Links the fake agent as bin/<name> and makes bin the whole PATH, with no
  // CODEX_BIN and no model override.
  explicit FakeCodex(std::string_view name = "codex") {
    install(bin(), name);
    env_.set("PATH", bin().string());
    env_.set("CODEX_BIN", std::nullopt);
    env_.set("ZURDEX_CODEX_MODEL", std::nullopt);
    env_.set("FAKE_AGENT_SCRIPT", script_path().string());
    script(Json::array({version_run()}));
  }

  const fs::path& root() const { return dir_.path(); }
  fs::path bin() const { return dir_ / "bin"; }
  fs::path file(std::string_view name) const { return dir_ / fs::path(name); }
  fs::path script_path() const { return dir_ / "script.json"; }
  ScopedEnv& env() { return env_; }

  // Another copy of the fake at folder/name.
  static fs::path install(const fs::path& folder, std::string_view name) {
    return install_fake_agent(folder, std::string(name));
  }

  // The runs of the script, tried in order; a "--version" run that passes
  // is added at the end unless the runs have one for every program.
  void script(Json runs) {
    bool has_version = false;
    for (const Json& run : runs) {
      if (!run.contains("program") && run.value("match", Json()) == Json::array({"--version"}))
        has_version = true;
    }
    if (!has_version) runs.push_back(version_run());
    write_fake_script(script_path(), Json{{"runs", std::move(runs)}});
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace zur::test
