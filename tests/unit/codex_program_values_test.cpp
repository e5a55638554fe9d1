// The Codex adapter program's small answers: the availability record, the
// capability list and how a run's outcome becomes
// its task result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_program/availability.h"
#include "codex_program/methods.h"
#include "codex_program/task_run.h"
#include "protocol/host_messages.h"
#include "protocol/records.h"

namespace zur::codex_program {
namespace {

using protocol::Json;

// A nullopt path gives not_installed with the not-found error, and a path gives installed with a
// null error; version stays null in both. The keys come out in sorted order in the wire text.
TEST(AvailabilityRecord, WireFormForBothOutcomes) {
  EXPECT_EQ(protocol::to_wire(availability_record_to_json(availability_from(std::nullopt))),
            R"({"code":"codex","error":"codex command not found","executable":null,)"
            R"("name":"Codex","status":"not_installed","version":null})");
  EXPECT_EQ(protocol::to_wire(availability_record_to_json(availability_from("/opt/bin/codex"))),
            R"({"code":"codex","error":null,"executable":"/opt/bin/codex",)"
            R"("name":"Codex","status":"installed","version":null})");
}

TEST(CodexCapabilities, SevenInTheirFixedOrder) {
  EXPECT_EQ(protocol::to_wire(protocol::capabilities_to_json(codex_capabilities())),
            R"(["session_import","conversation_send","task_start","task_resume",)"
            R"("task_cancel","stream_events","workspace_required"])");
}

// Only the session id varies between requests; every other field is fixed so that the wire texts
// below can be compared whole.
protocol::TaskRequest request(std::string external_session_id) {
  return {.task_id = "t-1",
          .external_session_id = std::move(external_session_id),
          .workspace_path = "/work",
          .prompt = "hello",
          .attachments = {},
          .permission_mode = "default"};
}

TEST(TaskRun, ModeIsResumeOnlyForANonBlankSessionId) {
  EXPECT_TRUE(is_resume_mode(request("s-1")));
  // The id is trimmed only for this check; the blank cases show that white space alone, U+3000
  // included, does not count as an id.
  EXPECT_TRUE(is_resume_mode(request(" s-1 ")));
  EXPECT_FALSE(is_resume_mode(request("")));
  EXPECT_FALSE(is_resume_mode(request(" \t\u3000")));
}

TEST(TaskRun, ResultFromWhatCodexYielded) {
  struct Case {
    const char* name;
    std::string request_session;
    Result<adapters::ExecResult> outcome;
    std::string wire;
    std::string_view event;
  };
  // externalSessionId comes from the ExecResult's thread_id whenever one is present, even an empty
  // one, and otherwise from the request's id exactly as given. A failure before Codex ran yields
  // metadata {} with no source, and its error field holds the context text instead of the
  // underlying "disk".
  const std::vector<Case> cases = {
      {"completed with a thread id", "s-1",
       adapters::ExecResult{.status = "completed", .final_text = "a\n\nb", .thread_id = "t-9", .error = {}},
       R"({"error":null,"externalSessionId":"t-9","finalText":"a\n\nb","metadata":{"source":"codex_exec"},)"
       R"("status":"completed","taskId":"t-1"})",
       "task.completed"},
      {"an empty thread id still wins", "s-1",
       adapters::ExecResult{.status = "completed", .final_text = "", .thread_id = "", .error = {}},
       R"({"error":null,"externalSessionId":"","finalText":"","metadata":{"source":"codex_exec"},)"
       R"("status":"completed","taskId":"t-1"})",
       "task.completed"},
      {"no thread id keeps the request's, blanks and all", "  ",
       adapters::ExecResult{.status = "failed", .final_text = "", .thread_id = {}, .error = "boom"},
       R"({"error":"boom","externalSessionId":"  ","finalText":"","metadata":{"source":"codex_exec"},)"
       R"("status":"failed","taskId":"t-1"})",
       "task.failed"},
      {"cancelled", "s-1",
       adapters::ExecResult{
           .status = "interrupted", .final_text = "part", .thread_id = "t-2", .error = "agent run cancelled"},
       R"({"error":"agent run cancelled","externalSessionId":"t-2","finalText":"part",)"
       R"("metadata":{"source":"codex_exec"},"status":"interrupted","taskId":"t-1"})",
       "task.failed"},
      {"a failure before Codex ran", "", std::unexpected(Error("disk").context("prompt is required")),
       R"({"error":"prompt is required","externalSessionId":"","finalText":"","metadata":{},)"
       R"("status":"failed","taskId":"t-1"})",
       "task.failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const protocol::TaskResult result = build_task_result(request(c.request_session), c.outcome);
    EXPECT_EQ(protocol::to_wire(protocol::task_result_to_json(result)), c.wire);
    // A "completed" status maps to task.completed, while both "failed" and "interrupted" map to
    // task.failed.
    EXPECT_EQ(protocol::final_event_type(result.status), c.event);
  }
}

}  // namespace
}  // namespace zur::codex_program
