// The records' wire form: exact bytes, keys in byte order.
#include "protocol/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zur::protocol {
namespace {

// Each case builds a record through its writer and compares to_wire's output with exact bytes, so
// a change in key order, escaping or a default field fails the case. Object keys come out in byte
// order whatever order the fields were set in, while array elements such as messages and
// capabilities keep their given order. Fields left unset are still written: the first case gets
// error as null and metadata as {}, and the id-only session record gets empty strings and an empty
// messages array.
TEST(RecordWriters, WriteCompactWithKeysInByteOrder) {
  struct Case {
    const char* name;
    Json value;
    std::string wire;
  };
  // The byte-order case traces as B (0x42) < _ (0x5F) < a (0x61) < b (0x62) < é, whose first byte
  // is 0xC3, so upper case sorts before lower case and non-ASCII sorts last. The id
  // 18446744073709551615 is the largest unsigned 64-bit value and must appear with all its digits.
  // In the last case the byte 0xFF, which is not valid UTF-8, becomes EF BF BD (U+FFFD), and the
  // call returns instead of throwing.
  const std::vector<Case> cases = {
      {"result without error: error is null",
       task_result_to_json({.task_id = "t1",
                            .status = "completed",
                            .final_text = "你好 — done",
                            .external_session_id = "s1"}),
       R"({"error":null,"externalSessionId":"s1","finalText":"你好 — done","metadata":{},"status":"completed","taskId":"t1"})"},
      {"result with error and metadata",
       task_result_to_json({.task_id = "t2",
                            .status = "failed",
                            .final_text = "",
                            .external_session_id = "",
                            .error = "未找到",
                            .metadata = Json{{"source", "codex_exec"}, {"attachmentCount", 2}}}),
       R"({"error":"未找到","externalSessionId":"","finalText":"","metadata":{"attachmentCount":2,"source":"codex_exec"},"status":"failed","taskId":"t2"})"},
      {"event",
       task_event_to_json({.event_type = "task.started",
                           .task_id = "t1",
                           .sequence = 1,
                           .payload = Json{{"status", "running"}, {"error", nullptr}}}),
       R"({"eventType":"task.started","payload":{"error":null,"status":"running"},"sequence":1,"taskId":"t1"})"},
      {"hello",
       plugin_hello_to_json({.protocol_version = "1.0.0",
                             .plugin_version = "0.2.6",
                             .capabilities = {Capability::SessionImport, Capability::WorkspaceRequired}}),
       R"({"capabilities":["session_import","workspace_required"],"pluginVersion":"0.2.6","protocolVersion":"1.0.0"})"},
      {"session record, messages in their order",
       session_record_to_json({.external_session_id = "b",
                               .tool = "codex",
                               .project_name = "项目",
                               .workspace_path = R"(C:\w)",
                               .title = "t",
                               .status = "active",
                               .messages = {{.id = "b:0", .role = "user", .content = "q"},
                                            {.id = "b:1", .role = "assistant", .content = "a\n\"x\""}}}),
       R"({"external_session_id":"b","messages":[{"content":"q","id":"b:0","role":"user"},{"content":"a\n\"x\"","id":"b:1","role":"assistant"}],"project_name":"项目","status":"active","title":"t","tool":"codex","workspace_path":"C:\\w"})"},
      {"session record with nothing but its id",
       session_record_to_json({.external_session_id = "a", .tool = "codex", .status = "active"}),
       R"({"external_session_id":"a","messages":[],"project_name":"","status":"active","title":"","tool":"codex","workspace_path":""})"},
      {"success reply", success_envelope(7, Json{{"ok", true}}),
       R"({"id":7,"jsonrpc":"2.0","result":{"ok":true}})"},
      {"success reply with the largest id", success_envelope(18446744073709551615ULL, nullptr),
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":null})"},
      {"error reply", error_envelope(3, "unsupported method: 未知"),
       R"({"error":{"code":-32000,"message":"unsupported method: 未知"},"id":3,"jsonrpc":"2.0"})"},
      {"notification", notification_envelope("task.failed", Json{{"sequence", 2}}),
       R"({"jsonrpc":"2.0","method":"task.failed","params":{"sequence":2}})"},
      {"keys compared as bytes, not letters", Json{{"b", 1}, {"B", 2}, {"é", 3}, {"a", 4}, {"_", 5}},
       R"({"B":2,"_":5,"a":4,"b":1,"é":3})"},
      {"invalid UTF-8 replaced, not thrown",
       Json{{"k", std::string("a\xFF"
                              "b")}},
       "{\"k\":\"a\xEF\xBF\xBD"
       "b\"}"},
  };
  // The case name is added to a failure message, so one run reports every case that does not
  // match.
  for (const Case& c : cases) EXPECT_EQ(to_wire(c.value), c.wire) << c.name;
}

// Each capability has two spellings: the snake_case text sent on the wire and the enumerator's own
// name.
TEST(RecordWriters, CapabilityNames) {
  struct Case {
    Capability capability;
    std::string_view wire;
    std::string_view name;
  };
  const std::vector<Case> cases = {
      {Capability::SessionImport, "session_import", "SessionImport"},
      {Capability::ConversationSend, "conversation_send", "ConversationSend"},
      {Capability::TaskStart, "task_start", "TaskStart"},
      {Capability::TaskResume, "task_resume", "TaskResume"},
      {Capability::TaskCancel, "task_cancel", "TaskCancel"},
      {Capability::StreamEvents, "stream_events", "StreamEvents"},
      {Capability::ClientConfigure, "client_configure", "ClientConfigure"},
      {Capability::Attachments, "attachments", "Attachments"},
      {Capability::WorkspaceRequired, "workspace_required", "WorkspaceRequired"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capability_to_json(c.capability), c.wire);
    EXPECT_EQ(capability_name(c.capability), c.name);
  }
  // Pins the numeric value of WorkspaceRequired, the ninth entry above, so a change to the enum's
  // numbering fails here.
  EXPECT_EQ(static_cast<int>(Capability::WorkspaceRequired), 8);
}

}  // namespace
}  // namespace zur::protocol
