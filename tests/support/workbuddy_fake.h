// A WorkBuddy world for the WorkBuddy tests: a profile folder (the test's
// own, see TestProfile) with its .workbuddy tree, the fake agent as Node (with a CodeBuddy script beside it)
// and as the WorkBuddy desktop program, and desktop agents played by the
// fake agent's HTTP mode on the loopback address.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/line_reader.h"
#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/host_session.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_profile.h"

namespace zur::test {

// A transcript line as the desktop assistant writes it.
inline std::string transcript_line(std::string_view role, std::string_view text,
                                   std::string_view type = "text") {
  return Json{
      {"type", "message"}, {"role", role}, {"content", Json::array({{{"type", type}, {"text", text}}})}}
      .dump();
}

// CodeBuddy's stream-json events, as its print mode writes them.
inline Json codebuddy_init() {
  return step("stdout_json", {{"type", "system"}, {"subtype", "init"}, {"session_id", "{arg:3}"}});
}
inline Json codebuddy_assistant(std::string_view text) {
  return step(
      "stdout_json",
      {{"type", "assistant"},
       {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}});
}
inline Json codebuddy_result(std::string_view text) {
  return step("stdout_json",
              {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text}});
}
inline Json codebuddy_error_result(std::string_view error) {
  return step(
      "stdout_json",
      {{"type", "result"}, {"subtype", "error_during_execution"}, {"is_error", true}, {"errors", {error}}});
}

class WorkBuddyWorld {
 public:
  WorkBuddyWorld() {
    install_fake_agent(root() / "bin", "node");
    write_text(codebuddy_script(), "// the CodeBuddy script\n");
    install_fake_agent(root() / "app", "WorkBuddy.exe");
    script(Json::array());
  }

  const fs::path& root() const { return dir_.path(); }
  const fs::path& home() const { return profile_.path(); }
  fs::path workbuddy() const { return home() / ".workbuddy"; }
  fs::path file(std::string_view name) const { return dir_ / fs::path(name); }
  fs::path codebuddy_script() const { return dir_ / "cli" / "codebuddy.js"; }
  fs::path app() const { return dir_ / "app" / "WorkBuddy.exe"; }
  fs::path script_path() const { return dir_ / "script.json"; }
  // The transcript of `session_id` in a project folder.
  fs::path transcript(std::string_view session_id, std::string_view project = "c-work-app") const {
    return workbuddy() / "projects" / fs::path(project) / (std::string(session_id) + ".jsonl");
  }

  // The runs of the fake as Node and as the desktop program. The desktop
  // program records that it started to app_starts(); with `app_stays` it then
  // stays until killed, so that it can be counted among the processes of
  // whoever started it.
  void script(Json runs) {
    Json app = Json::array({step("record_args", app_starts().string())});
    if (app_stays) app.push_back(step("hang", true));
    runs.insert(runs.begin(), Json{{"program", "WorkBuddy.exe"}, {"steps", std::move(app)}});
    write_fake_script(script_path(), Json{{"runs", std::move(runs)}});
  }
  fs::path app_starts() const { return dir_ / "app_starts.jsonl"; }
  bool app_stays = false;

  // The environment of a world where nothing else is found: the profile,
  // PATH with only the fake Node, the script and program overrides, no proxy
  // for loopback.
  EnvChanges env() const {
    return {profile_.env(),
            {"PATH", (root() / "bin").string()},
            {"NODE_BIN", std::nullopt},
            {"WORKBUDDY_CODEBUDDY_BIN", codebuddy_script().string()},
            {"WORKBUDDY_BIN", app().string()},
            {"ProgramFiles", std::nullopt},
            {"ProgramFiles(x86)", std::nullopt},
            {"NO_PROXY", "127.0.0.1,localhost,::1"},
            {"no_proxy", "127.0.0.1,localhost,::1"},
            fake_script_env(script_path())};
  }

 private:
  TempDir dir_;
  TestProfile profile_;
};

// Kills the children of this process that run a program named `name` (the
// desktop programs a test let go); the background reaper collects them.
inline void kill_children_named(std::string_view name) {
  for (const std::int64_t pid : children_named(name)) kill_process(pid);
}

// Applies a world's environment to this process while it lives.
class WorldEnv {
 public:
  explicit WorldEnv(const WorkBuddyWorld& world) {
    for (const auto& [name, value] : world.env()) env_.set(name, value);
  }
  ScopedEnv& env() { return env_; }

 private:
  ScopedEnv env_;
};

// An HTTP server played by the fake agent's "serve_http" step on the
// loopback address (routes: tests/fake_agent/README.md), killed when the
// object goes.
class FakeHttpServer {
 public:
  FakeHttpServer(const fs::path& folder, std::string_view name, Json routes)
      : log_(folder / (std::string(name) + "_requests.jsonl")) {
    const fs::path script = write_fake_script(
        folder / (std::string(name) + "_server.json"),
        {{"steps", Json::array({step("serve_http", {{"log", log_.string()},
                                                    {"routes", std::move(routes)},
                                                    {"ready", Json::array({step("stdout", "{port}")})}})})}});
    auto child = platform::Child::start({.program = fake_agent_binary().string(),
                                         .env = {fake_script_env(script)},
                                         .stdout_mode = platform::Stdio::Pipe,
                                         .stderr_mode = platform::Stdio::Null});
    if (!child) {
      ADD_FAILURE() << "cannot start the HTTP server: " << child.error().message();
      return;
    }
    child_ = std::move(*child);
    // The port line comes once it listens.
    platform::LineReader out(std::move(*child_.take_stdout()));
    auto port = out.read_line(deadline_after(std::chrono::seconds(20)));
    if (!port || !*port) {
      ADD_FAILURE() << "the HTTP server did not start";
      return;
    }
    port_ = **port;
  }

  const std::string& port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + port_; }
  // The requests it has read so far: {"method", "path", "headers", "body"}.
  std::vector<Json> requests() const { return recorded(log_); }

 private:
  fs::path log_;
  platform::Child child_;
  std::string port_;
};

// A desktop agent for `session_id`: the server, and its agent session file
// (with `extra` keys; the endpoint written with trailing slashes and blanks,
// as a base URL may come).
class FakeDesktopAgent : public FakeHttpServer {
 public:
  FakeDesktopAgent(const WorkBuddyWorld& world, std::string_view name, std::string_view session_id,
                   Json routes, Json extra = Json::object())
      : FakeHttpServer(world.root(), name, std::move(routes)) {
    Json session = {{"sessionId", session_id}, {"endpoint", base() + "// "}};
    session.update(extra);
    write_text(world.workbuddy() / "sessions" / (std::string(name) + ".json"), session.dump());
  }
};

// Routes of an agent whose health probe answers `health` and whose post
// answers `post`, appending `reply` to `transcript` after `reply_after_ms`.
inline Json agent_routes(int health, int post = 202, std::optional<fs::path> transcript = std::nullopt,
                         std::string_view reply = "", int reply_after_ms = 0) {
  Json post_route = {{"method", "POST"}, {"path", "/internal/agent"}, {"status", post}};
  if (transcript) {
    post_route["after"] =
        Json::array({step("sleep_ms", reply_after_ms),
                     {{"append", transcript->string()}, {"line", transcript_line("assistant", reply)}}});
  }
  return Json::array({{{"method", "GET"}, {"path", "/health"}, {"status", health}}, post_route});
}

}  // namespace zur::test
