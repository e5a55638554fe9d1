// Codex behind a launcher whose turns work until they are killed.
#include "support/working_codex.h"

#include <gtest/gtest.h>

#include "support/codex_fake.h"
#include "support/fake_agent_setup.h"
#include "support/test_platform.h"
#include "support/wait_until.h"

namespace zur::test {

// Makes both workspaces and the launcher first, then one script for every run. The run whose exec
// names the finishing folder is listed before the bare "exec" match; it starts a sleeper for 60000
// ms, records the sleeper's pid in left_pid_, and replies "done". Every other app-server or exec
// run is a worker that never ends on its own.
WorkingCodex::WorkingCodex() {
  std::filesystem::create_directories(working_);
  std::filesystem::create_directories(finishing_);
  install_fake_agent_behind_launcher(bin_, "codex");
  // The pid is recorded before the hang, so the pid file appears only once the worker really runs,
  // and the worker then lasts until something kills it.
  const Json works = Json::array({step("record_pid", worker_pid_.string()), step("hang", true)});
  // Both programs take the workspace to exec's --cd; the general sidecar
  // tries an app-server turn first, and works there.
  write_fake_script(
      dir_ / "script.json",
      {{"runs", Json::array({version_run(),
                             {{"match", {"exec", finishing_.string()}},
                              {"steps", Json::array({{{"spawn_sleeper", left_pid_.string()}, {"ms", 60000}},
                                                     agent_message("done")})}},
                             {{"match", {"app-server"}}, {"steps", works}},
                             {{"match", {"exec"}}, {"steps", works}}})}});
}

// PATH holds only bin_, and CODEX_BIN and ZURDEX_CODEX_MODEL are removed, so the program finds
// this launcher and nothing else. Any program other than zur-codex-adapter also gets
// ZUR_PLUGIN_ID=codex, which is what makes it serve Codex.
HostSession::Options WorkingCodex::options(std::string_view program, platform::StopRule stop) const {
  EnvChanges env = {profile_.env(),
                    {"PATH", bin_.string()},
                    {"CODEX_BIN", std::nullopt},
                    {"ZURDEX_CODEX_MODEL", std::nullopt},
                    fake_script_env(dir_ / "script.json")};
  if (program != "zur-codex-adapter") env.emplace_back("ZUR_PLUGIN_ID", "codex");
  return {.program = program_path(program), .env = std::move(env), .cwd = std::nullopt, .stop = stop};
}

void WorkingCodex::start_task(HostSession& session, std::uint64_t id,
                              const std::filesystem::path& workspace) const {
  // The task id comes from the request id, so id 3 becomes "t3". The empty externalSessionId asks
  // for a new conversation.
  session.send(id, "task/start",
               {{"taskId", "t" + std::to_string(id)},
                {"externalSessionId", ""},
                {"workspacePath", workspace.string()},
                {"prompt", "p"},
                {"permissionMode", "default"}});
  EXPECT_EQ(session.read_message()["method"], "task.started");
}

void WorkingCodex::start_working_run(HostSession& session, std::uint64_t id) {
  // This drops the pid file of an earlier run, so the wait below sees only this run's worker.
  std::filesystem::remove(worker_pid_);
  start_task(session, id, working_);
  worker_ = await_recorded_pid(worker_pid_);
}

void WorkingCodex::run_leaving_a_process(HostSession& session, std::uint64_t id) {
  // As above, this clears a stale pid so the recorded pid belongs to this run's sleeper.
  std::filesystem::remove(left_pid_);
  start_task(session, id, finishing_);
  // The completion notification comes before the reply to request `id`, so the two messages are
  // read in that order.
  EXPECT_EQ(session.read_message()["method"], "task.completed");
  const Json reply = session.read_message();
  EXPECT_EQ(reply["id"], id);
  EXPECT_EQ(reply["result"]["status"], "completed");
  left_ = await_recorded_pid(left_pid_);
}

// The worker is waited for, then killed anyway if it survived, so a failure never leaves it
// behind. left_ stays 0 unless run_leaving_a_process ran. The left process must still be alive
// here before the test ends it.
void WorkingCodex::expect_only_what_a_normal_run_left() {
  EXPECT_TRUE(wait_until([&] { return process_ended(worker_); })) << "codex " << worker_ << " outlived it";
  if (!process_ended(worker_)) kill_process(worker_);
  if (left_ != 0) {
    EXPECT_FALSE(process_ended(left_)) << "what a normal run left running was ended";
    kill_process(left_);
  }
}

}  // namespace zur::test
