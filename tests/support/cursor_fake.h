// A Cursor agent stand-in for the Cursor tests: the fake agent installed as
// bin/agent and named by CURSOR_AGENT_BIN, with script steps for the Agent
// Client Protocol mode, the print mode and the "status" command. Every line
// the client writes to the agent is saved, and an agent run ends by reading
// its input to the end, so a test sees both what was sent and that the
// agent's input was closed. The environment is put back when it goes, and
// it waits for the ACP agents that were let go to end first, so that none
// writes into the removed folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_agent_setup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_platform.h"
#include "support/wait_until.h"

namespace zur::test {

// Reads one line the client wrote (the pattern must match) and saves it.
inline Json take(std::string_view pattern) { return {{"expect", pattern}, {"save", "{env:ACP_REQUESTS}"}}; }

// A piece of the agent's reply as the agent streams it.
inline Json chunk(std::string_view text) {
  return rpc_notification(
      "session/update",
      {{"sessionId", "s"},
       {"update",
        {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}});
}

// The agent's answer to "initialize" and "authenticate".
inline Json acp_opening() {
  return Json::array({take("\"initialize\""), rpc_reply(1, {{"protocolVersion", 1}}), take("\"initialized\""),
                      take("\"authenticate\""), rpc_reply(2)});
}

inline Json concat(Json a, const Json& b) {
  for (const Json& s : b) a.push_back(s);
  return a;
}

// A whole ACP run that loads the conversation and replies `text` in chunks.
inline Json acp_replying(std::string_view text) {
  return concat(acp_opening(),
                Json::array({take("session/load"), rpc_reply(3, nullptr), take("session/prompt"), chunk(text),
                             rpc_reply(4, {{"stopReason", "end_turn"}})}));
}

class FakeCursor {
 public:
  FakeCursor() {
    agent_ = install_fake_agent(dir_ / "bin", "agent");
    env_.set("CURSOR_AGENT_BIN", agent_.string());
    env_.set("FAKE_AGENT_SCRIPT", script_path().string());
    env_.set("ACP_REQUESTS", requests_path().string());
    env_.set("ACP_DONE", done_path().string());
    env_.set("ACP_STARTED", started_path().string());
    env_.set("CURSOR_API_KEY", std::nullopt);
  }

  ~FakeCursor() {
    for (const std::string& line : file_lines(started_path())) {
      const std::int64_t pid = std::stoll(line);
      if (wait_until([pid] { return process_gone(pid); })) continue;
      ADD_FAILURE() << "the ACP agent " << pid << " did not end after its input was closed";
      kill_process(pid);
    }
  }
  FakeCursor(const FakeCursor&) = delete;
  FakeCursor& operator=(const FakeCursor&) = delete;

  // The agent behind a launcher instead (agent.cmd runs Node, which runs
  // the agent): CURSOR_AGENT_BIN names a script that starts the fake as its child.
  void behind_launcher() {
    agent_ = install_fake_agent_behind_launcher(dir_ / "launcher", "agent");
    env_.set("CURSOR_AGENT_BIN", agent_.string());
  }

  const fs::path& agent() const { return agent_; }
  fs::path file(std::string_view name) const { return dir_ / fs::path(name); }
  fs::path script_path() const { return dir_ / "script.json"; }
  fs::path requests_path() const { return dir_ / "requests.jsonl"; }
  fs::path done_path() const { return dir_ / "released"; }
  // The process ids of the ACP agents started, one a line.
  fs::path started_path() const { return dir_ / "acp_started"; }
  ScopedEnv& env() { return env_; }

  // The runs of the script; an "acp" run notes its process id first, and its
  // steps are followed by reading the rest of the input (saved too) and
  // noting that it ended (unless a step exits first).
  void script(Json runs) {
    for (Json& run : runs) {
      if (run.value("match", Json()) != Json::array({"acp"})) continue;
      run["steps"].insert(run["steps"].begin(), Json{{"append", "{env:ACP_STARTED}"}, {"line", "{pid}"}});
      run["steps"].push_back({{"drain_stdin", true}, {"save", "{env:ACP_REQUESTS}"}});
      run["steps"].push_back({{"append", "{env:ACP_DONE}"}, {"line", "released"}});
    }
    write_fake_script(script_path(), Json{{"runs", std::move(runs)}});
  }
  static Json run(std::string_view match, Json steps) {
    return {{"match", Json::array({match})}, {"steps", std::move(steps)}};
  }

  // Waits until the ACP agent has seen the end of its input and made its
  // last step; false when it did not within the bound.
  bool wait_released() const {
    return wait_until([&] { return fs::exists(done_path()); });
  }
  // Every line the client wrote to the agent, in order.
  std::vector<std::string> requests() const { return file_lines(requests_path()); }

 private:
  TempDir dir_;
  ScopedEnv env_;
  fs::path agent_;
};

}  // namespace zur::test
