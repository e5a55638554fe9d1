// Both programs ended from outside in the middle of a run on POSIX: the
// signals a host, a terminal or a user sends end the agent the run started,
// even behind its launcher, and the program still ends by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <string>

#include "support/host_session.h"
#include "support/test_platform.h"
#include "support/wait_until.h"
#include "support/working_codex.h"

namespace zur::test {
namespace {

struct EndCase {
  const char* program;
  int signal;
  // To the program's process group, as Ctrl-C in a terminal or a host that
  // signals its group sends it; else to the program alone.
  bool to_group;
};

TEST(ProgramEnd, ASignalMidRunEndsTheAgentAndThenTheProgramByThatSignal) {
  const EndCase cases[] = {
      {"zur-codex-adapter", SIGTERM, false},         {"zur-codex-adapter", SIGHUP, false},
      {"zur-codex-adapter", SIGINT, false},          {"zur-codex-adapter", SIGINT, true},
      {"zur-agent-adapter-sidecar", SIGTERM, false}, {"zur-agent-adapter-sidecar", SIGHUP, false},
      {"zur-agent-adapter-sidecar", SIGINT, false},  {"zur-agent-adapter-sidecar", SIGINT, true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ", signal " + std::to_string(c.signal) +
                 (c.to_group ? " to the group" : ""));
    const bool codex_program = std::string(c.program) == "zur-codex-adapter";
    WorkingCodex codex;
    // As a host's own child would, the program leads a process group.
    HostSession session(codex.options(c.program, platform::StopRule::KillTree));
    if (codex_program) codex.run_leaving_a_process(session, 1);
    codex.start_working_run(session, 2);
    const auto pid = static_cast<pid_t>(session.pid());
    ASSERT_EQ(::kill(c.to_group ? -pid : pid, c.signal), 0);

    // Before wait_exit closes the program's input, which would end it too.
    EXPECT_TRUE(wait_until([&] { return process_ended(pid); })) << "the program did not end";
    session.wait_exit();
    ASSERT_TRUE(session.exit_status().has_value()) << "the program did not end";
    EXPECT_EQ(session.exit_status()->signal, c.signal);
    // Nothing more reached the host: no event or reply for the run it ended.
    EXPECT_EQ(session.stdout_rest(), "");
    codex.expect_only_what_a_normal_run_left();
  }
}

}  // namespace
}  // namespace zur::test
