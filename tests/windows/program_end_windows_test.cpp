// Both programs ended from outside in the middle of a run on Windows: a host
// that ends its sidecar with TerminateProcess runs no code of the program,
// yet the agent the run started, behind cmd.exe running codex.cmd, ends with
// it; what an agent of a run that ended normally left running stays.
#include <gtest/gtest.h>

#include <string>

#include "support/host_session.h"
#include "support/working_codex.h"

namespace zur::test {
namespace {

TEST(ProgramEnd, TerminatedMidRunTheProgramLeavesNoAgentButWhatANormalRunLeft) {
  for (const char* program : {"zur-codex-adapter", "zur-agent-adapter-sidecar"}) {
    SCOPED_TRACE(program);
    const bool codex_program = std::string(program) == "zur-codex-adapter";
    WorkingCodex codex;
    HostSession session(codex.options(program));
    if (codex_program) codex.run_leaving_a_process(session, 1);
    codex.start_working_run(session, 2);

    session.terminate();
    session.wait_exit();
    codex.expect_only_what_a_normal_run_left();
  }
}

}  // namespace
}  // namespace zur::test
