// Codex behind a launcher (npm's Node script, cmd.exe running codex.cmd)
// whose turns work until they are killed, served by either program: for the
// tests of what a program's own end does to the agents it started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/test_profile.h"

namespace zur::test {

class WorkingCodex {
 public:
  WorkingCodex();

  // `program` ("zur-codex-adapter", or the general sidecar serving "codex")
  // with this Codex as the only one it can find.
  HostSession::Options options(std::string_view program,
                               platform::StopRule stop = platform::StopRule::KillProcess) const;

  // Sends a task and waits until Codex works on it: the worker (the
  // launcher's child, the process that does the work) has started.
  void start_working_run(HostSession& session, std::uint64_t id);
  // Sends a task whose Codex exec starts a process of its own that is to
  // outlive it, replies and exits, and reads the run's messages. For
  // zur-codex-adapter (the general sidecar would work in its app-server turn
  // instead).
  void run_leaving_a_process(HostSession& session, std::uint64_t id);

  // Once the program has ended: the worker of the working run ended with it,
  // and the process a normal run left (when one ran) still runs. Ends both.
  void expect_only_what_a_normal_run_left();

 private:
  // "task/start", which both programs take; "task.started" is read.
  void start_task(HostSession& session, std::uint64_t id, const std::filesystem::path& workspace) const;

  TempDir dir_;
  TestProfile profile_;
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path working_ = dir_ / "working";
  std::filesystem::path finishing_ = dir_ / "finishing";
  std::filesystem::path worker_pid_ = dir_ / "worker.pid";
  std::filesystem::path left_pid_ = dir_ / "left.pid";
  std::int64_t worker_ = 0;
  std::int64_t left_ = 0;
};

}  // namespace zur::test
