// A Codex stand-in for the Codex tests: the fake agent linked into a private
// bin folder under the names the finder looks for, PATH pointed there, and a
// script that says what each kind of run ("--version", "exec", "app-server")
// does. The environment is put back when the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "support/fake_agent_setup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_platform.h"

namespace zur::test {

// Whether every Codex stand-in this process started is gone (killed and
// reaped: a zombie would still count).
inline bool no_codex_left() { return child_processes_named("codex") == 0; }

// ---- script building blocks ----

// An "exec --json" event carrying an assistant message.
inline Json agent_message(std::string_view text) {
  return step("stdout_json",
              {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}});
}
// An "exec --json" event naming the conversation's thread.
inline Json thread_started(std::string_view id) {
  return step("stdout_json", {{"type", "thread.started"}, {"thread_id", id}});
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

  // Codex behind a launcher instead (npm's Node script, cmd.exe running
  // codex.cmd): bin/<name> starts the fake as its child.
  void behind_launcher(std::string_view name = "codex") {
    fs::remove(bin() / name);
    install_fake_agent_behind_launcher(bin(), std::string(name));
  }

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
