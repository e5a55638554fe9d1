// Listing Codex conversations through zur-agent-adapter-sidecar, over a
// profile folder laid out as Codex writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/codex_session_log.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/test_profile.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

using codex::header;
using codex::log_of;
using codex::message;

class CodexProfile : public ::testing::Test {
 protected:
  // Writes a log below ~/.codex/sessions with a last-write time `age` seconds ago.
  void log(const std::string& relative, const std::string& content, int age) {
    const fs::path path = home_.write(fs::path(".codex/sessions") / relative, content);
    // Backdating sets the order the listing expects: a smaller age is newer. In the first test the
    // ages agree with the dated folder names, so newest-first holds whichever of the two the
    // listing goes by.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  HostSession::Options sidecar() const {
    // ZUR_PLUGIN_ID picks the codex plugin in the general sidecar, and the profile's environment
    // entry points it at this test's own home.
    return {.program = program_path("zur-agent-adapter-sidecar"),
            .env = {{"ZUR_PLUGIN_ID", "codex"}, home_.env()}};
  }
  TestProfile home_;
};

TEST_F(CodexProfile, NewestFirstWithinTheLimitAndLookupById) {
  log("2026/12/01/rollout-old.jsonl",
      log_of({header("old", "/work/app"), message("user", "first question"), message("assistant", "an answer")}),
      300);
  log("2026/12/02/rollout-new.jsonl",
      log_of({header("new", "/work/other/"), "not json",
              message("user", "<environment_context>cwd</environment_context>"), message("user", "  real ask  ")}),
      100);
  // Marked as a subagent thread, so it is hidden from both discover and get, even though it is the
  // newest log.
  log("2026/12/03/rollout-sub.jsonl", log_of({header("sub", "/work/app", {{"thread_source", "subagent"}})}), 10);

  HostSession session(sidecar());
  session.send(1, "sessions/discover", {{"limit", 10}});
  EXPECT_EQ(
      session.read_body(),
      R"({"id":1,"jsonrpc":"2.0","result":[)"
      R"({"external_session_id":"new","messages":[{"content":"real ask","id":"new:3","role":"user"}],"project_name":"other","status":"active","title":"real ask","tool":"codex","workspace_path":"/work/other/"},)"
      R"({"external_session_id":"old","messages":[{"content":"first question","id":"old:1","role":"user"},{"content":"an answer","id":"old:2","role":"assistant"}],"project_name":"app","status":"active","title":"first question","tool":"codex","workspace_path":"/work/app"}]})");

  // A limit of 0 still returns one session, the newest listed one.
  session.send(2, "sessions/discover", {{"limit", 0}});
  const Json newest = session.read_message()["result"];
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["external_session_id"], "new");

  session.send(3, "sessions/get", {{"externalSessionId", "old"}});
  EXPECT_EQ(session.read_message()["result"]["title"], "first question");
  session.send(4, "sessions/get", {{"externalSessionId", "sub"}});
  // An unknown or hidden id gives a null result rather than an error.
  EXPECT_EQ(session.read_message()["result"], nullptr);
}

TEST_F(CodexProfile, AMissingSessionsFolderIsAnEmptyList) {
  HostSession session(sidecar());
  // With no logs written the sessions folder does not exist. Discover without params then answers
  // an empty array, not an error.
  session.send(1, "sessions/discover");
  EXPECT_EQ(session.read_body(), R"({"id":1,"jsonrpc":"2.0","result":[]})");
}

TEST_F(CodexProfile, AnInvalidLineFailsTheListingButNotTheProgram) {
  log("a.jsonl", log_of({header("a", "/work/app"), message("user", "hi")}), 50);
  // The second line of b.jsonl is not valid UTF-8, so reading it fails.
  log("b.jsonl", log_of({header("b", "/work/app"), "\xff\xfe"}), 40);
  HostSession session(sidecar());
  session.send(1, "sessions/discover");
  // One unreadable file fails the whole listing with code -32000 and the reader's message,
  // dropping a.jsonl too.
  EXPECT_EQ(
      session.read_body(),
      R"({"error":{"code":-32000,"message":"stream did not contain valid UTF-8"},"id":1,"jsonrpc":"2.0"})");
  // The sidecar keeps serving after that error, and shutdown still ends it with status 0.
  session.send(2, "shutdown");
  EXPECT_EQ(session.read_message()["result"]["ok"], true);
  EXPECT_EQ(session.wait_exit(), 0);
}

}  // namespace
}  // namespace zur::test
