// The CodeBuddy runtime path: finding Node and the script, the stream events
// and the outcome rules, and a run of the fake agent playing Node.
#include "adapters/workbuddy/codebuddy_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workbuddy_fake.h"

namespace zur::adapters {
namespace {

using test::Json;
using test::step;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Feeds each event to take_codebuddy_stdout_line as one stdout line, reusing one parser for every
// line. A JSON string is passed as its raw text, which is how the "not json" case sends a line
// that is not JSON at all. Any other value is serialized with dump().
CodeBuddyTexts texts_of(const std::vector<Json>& events) {
  simdjson::dom::parser parser;
  CodeBuddyTexts texts;
  for (const Json& event : events)
    take_codebuddy_stdout_line(parser, event.is_string() ? event.get<std::string>() : event.dump(), texts);
  return texts;
}

// Each case is parsed on its own, and both lists must match exactly. For example, "  done \n"
// becomes "done". An is_error given as the text "true" is not a failure. A "message" event whose
// content is a plain string yields nothing. A non-text "message" in an error event hides its
// "error" field, so nothing is recorded.
TEST(CodeBuddyEvents, SortedIntoRepliesAndErrors) {
  // Only "text" and "output_text" parts count; image and input_text parts are dropped. The kept
  // ones are joined by a newline, so both assistant shapes give "A\nB".
  const Json parts = Json::array({{{"type", "text"}, {"text", "A"}},
                                  {{"type", "image"}, {"text", "no"}},
                                  {{"type", "output_text"}, {"text", "B"}},
                                  {{"type", "input_text"}, {"text", "no"}}});
  struct Case {
    std::string name;
    Json event;
    std::vector<std::string> replies;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"result text trimmed", {{"type", "result"}, {"result", "  done \n"}}, {"done"}, {}},
      {"blank result", {{"type", "result"}, {"result", "  "}}, {}, {}},
      {"is_error not a boolean", {{"type", "result"}, {"is_error", "true"}, {"result", "r"}}, {"r"}, {}},
      {"failed result", {{"type", "result"}, {"is_error", true}, {"result", "quota"}}, {}, {"quota"}},
      {"assistant parts", {{"type", "assistant"}, {"message", {{"content", parts}}}}, {"A\nB"}, {}},
      {"assistant blank",
       {{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", " "}}}}}}},
       {},
       {}},
      {"message from the assistant",
       {{"type", "message"}, {"role", "assistant"}, {"content", parts}},
       {"A\nB"},
       {}},
      {"message with string content",
       {{"type", "message"}, {"role", "assistant"}, {"content", "hi"}},
       {},
       {}},
      {"message from the user", {{"type", "message"}, {"role", "user"}, {"content", parts}}, {}, {}},
      {"error message", {{"type", "error"}, {"message", "boom"}}, {}, {"boom"}},
      {"error without message", {{"type", "error"}, {"error", "bang"}}, {}, {"bang"}},
      {"error message not a text hides error",
       {{"type", "error"}, {"message", 5}, {"error", "bang"}},
       {},
       {}},
      {"system", {{"type", "system"}, {"subtype", "init"}}, {}, {}},
      {"type not a text", {{"type", 1}, {"result", "x"}}, {}, {}},
      {"not json", "result: done", {}, {}},
      {"an array", Json::array({1, 2}), {}, {}},
  };
  for (const Case& c : cases) {
    // Tags every failed expectation with the case name, because the loop runs all cases in one
    // test.
    SCOPED_TRACE(c.name);
    const CodeBuddyTexts texts = texts_of({c.event});
    EXPECT_EQ(texts.replies, c.replies);
    EXPECT_EQ(texts.errors, c.errors);
  }
}

// Outcome rules, traced through the cases. A result that repeats the reply gives it once, trimmed
// (" X " becomes "X"). Without a result, replies are joined by a blank line ("X\n\nY"). is_error
// fails the task even on exit 0. The error comes from the result's own text first, then its string
// errors, then stderr ("warn" when errors holds only a number). A DeprecationWarning line is
// skipped unless it is the only one. A high exit code is shown in hex.
TEST(CodeBuddyOutcome, ExitCodeTextsAndTheResultEvent) {
  const Json assistant = {{"type", "assistant"},
                          {"message", {{"content", {{{"type", "text"}, {"text", "X"}}}}}}};
  struct Case {
    std::string name;
    std::vector<Json> events;
    std::vector<std::string> stderr_lines;
    std::uint32_t exit_code;
    std::string status;
    std::string final_text;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      // The runtime repeats the reply in its result: the result is the reply, once.
      {"reply and result",
       {assistant, {{"type", "result"}, {"is_error", false}, {"result", " X "}}},
       {},
       0,
       "completed",
       "X",
       {}},
      {"replies joined without a result",
       {assistant,
        {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Y "}}}}}},
       {},
       0,
       "completed",
       "X\n\nY",
       {}},
      {"a failed result with exit code 0",
       {{{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "API Error: 401"}}}}}}},
        {{"type", "result"}, {"is_error", true}, {"errors", {"not logged in"}}}},
       {},
       0,
       "failed",
       "API Error: 401",
       "not logged in"},
      {"a failed result's own text",
       {{{"type", "result"}, {"is_error", true}, {"result", "quota"}, {"errors", {"x"}}}},
       {},
       0,
       "failed",
       "",
       "quota"},
      {"a failed result without text",
       {{{"type", "result"}, {"is_error", true}, {"errors", {1}}}},
       {"warn"},
       0,
       "failed",
       "",
       "warn"},
      {"exit 1 with replies", {assistant}, {}, 1, "failed", "X", "codebuddy exited with status exit code: 1"},
      {"deprecation passed over",
       {},
       {"(node:1) DeprecationWarning: old", "real failure"},
       1,
       "failed",
       "",
       "real failure"},
      {"only a deprecation",
       {},
       {"(node:1) DeprecationWarning: old"},
       1,
       "failed",
       "",
       "(node:1) DeprecationWarning: old"},
      {"high exit code",
       {},
       {},
       0xC0000005u,
       "failed",
       "",
       "codebuddy exited with status exit code: 0xc0000005"},
      {"silent",
       {{{"type", "result"}, {"result", " "}}},
       {" "},
       0,
       "failed",
       "",
       "codebuddy session s-1 produced no assistant text"},
      {"silent with an error event",
       {{{"type", "error"}, {"message", "offline"}}},
       {},
       0,
       "failed",
       "",
       "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuddyTexts texts = texts_of(c.events);
    // Stderr is added after all stdout events, into the same texts that codebuddy_outcome reads.
    for (const auto& line : c.stderr_lines) take_codebuddy_stderr_line(line, texts);
    // "s-1" is the session id, and it only surfaces in the message for a run that produced no
    // assistant text.
    const AdapterTaskOutput out = codebuddy_outcome(texts, {.code = c.exit_code}, "s-1");
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.final_text, c.final_text);
    EXPECT_EQ(out.error, c.error);
    // Every case, failed or not, reports the same source.
    EXPECT_EQ(out.source, "workbuddy_cli_session");
  }
}

// Runs the real run_codebuddy against a fake Node from WorkBuddyWorld. env_ is built from world_
// and workspace_ from world_.file, so world_ must stay declared first for these members to
// initialize in order.
class CodeBuddyRun : public ::testing::Test {
 protected:
  // The workspace has to exist, because a missing one drops --add-dir (see NoWorkspaceNoAddDir).
  CodeBuddyRun() : env_(world_) { fs::create_directories(workspace_); }

  // A runtime that records how it was started and what came on its standard
  // input, then plays `steps`.
  void runtime(Json steps) {
    // These recording steps come before the caller's steps. That way every run leaves its
    // arguments, cwd, CODEBUDDY_CONFIG_DIR and standard input on file, even a run that then fails
    // or exits early.
    Json all =
        Json::array({step("record_args", world_.file("args.jsonl").string()),
                     {{"record_env", world_.file("env.jsonl").string()}, {"names", {"CODEBUDDY_CONFIG_DIR"}}},
                     step("record_stdin", world_.file("stdin.txt").string())});
    for (auto& s : steps) all.push_back(std::move(s));
    world_.script(Json::array({{{"program", "node"}, {"steps", std::move(all)}}}));
  }

  test::WorkBuddyWorld world_;
  test::WorldEnv env_;
  fs::path workspace_ = world_.file("work");
};

// The prompt travels on standard input, never in the arguments. The arguments are the script path,
// the session id, -p and stream-json output, plus --add-dir for an existing workspace. The config
// dir is set to the WorkBuddy folder.
TEST_F(CodeBuddyRun, ThePromptGoesOnStandardInputAndTheConversationIsResumed) {
  runtime(Json::array(
      {test::codebuddy_init(), test::codebuddy_assistant("fixed"), test::codebuddy_result("fixed")}));
  // A prompt that the runtime's option parser would take for its help flag.
  const std::string prompt = "-h\n  and a second line  \n";
  const auto out = run_codebuddy("s-1", workspace_.string(), prompt);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->status, "completed");
  EXPECT_EQ(out->final_text, "fixed");
  EXPECT_EQ(out->error, std::nullopt);

  const auto runs = test::recorded(world_.file("args.jsonl"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"], Json({world_.codebuddy_script().string(), "--session-id", "s-1", "-p",
                                   "--output-format", "stream-json", "--add-dir", workspace_.string()}));
  // The recorded cwd must equal the canonical workspace path, so the run starts in the resolved
  // folder.
  EXPECT_EQ(fs::path(runs[0]["cwd"].get<std::string>()), fs::canonical(workspace_));
  EXPECT_EQ(test::read_file(world_.file("stdin.txt")), prompt);
  EXPECT_EQ(test::recorded(world_.file("env.jsonl"))[0]["env"]["CODEBUDDY_CONFIG_DIR"],
            world_.workbuddy().string());
}

TEST_F(CodeBuddyRun, NoWorkspaceNoAddDir) {
  runtime(Json::array({test::codebuddy_result("ok")}));
  // A blank workspace and a path naming nothing are treated alike. Both runs succeed but leave out
  // --add-dir; the wildcard stands for the script path.
  for (const std::string& workspace : std::vector<std::string>{"  ", world_.file("missing").string()}) {
    SCOPED_TRACE(workspace);
    ASSERT_TRUE(run_codebuddy("s-1", workspace, "hi").has_value());
  }
  for (const auto& args : test::recorded_args(world_.file("args.jsonl"))) {
    EXPECT_THAT(args,
                ElementsAre(::testing::_, "--session-id", "s-1", "-p", "--output-format", "stream-json"));
  }
}

// On a nonzero exit the error is the first stderr line that is not a deprecation warning, and the
// stdout banner is ignored. This is still a value, a failed outcome, rather than an error result.
TEST_F(CodeBuddyRun, FailuresOfTheRun) {
  runtime(Json::array({step("stdout", "a banner, not JSON"),
                       step("stderr", "(node:9) DeprecationWarning: punycode"),
                       step("stderr", "login required"), step("exit", 2)}));
  auto failed = run_codebuddy("s-1", "", "hi");
  ASSERT_TRUE(failed.has_value()) << failed.error().message();
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->error, "login required");

  runtime(Json::array({step("stdout_hex", "7b 22 c3 28 22 7d 0a"), step("sleep_ms", 50)}));
  // Output that is not valid UTF-8 makes the run itself return an error instead of an outcome.
  auto invalid = run_codebuddy("s-1", "", "hi");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "stream did not contain valid UTF-8");

  env_.env().set("NODE_BIN", world_.root().string());  // a folder cannot be started
  auto not_started = run_codebuddy("s-1", "", "hi");
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error().message(), "failed to start codebuddy");

  env_.env().set("NODE_BIN", std::nullopt);
  // With NODE_BIN unset and nothing on PATH, no runtime is found, which is a different error from
  // a Node that cannot start.
  env_.env().set("PATH", world_.file("nothing").string());
  auto missing = run_codebuddy("s-1", "", "hi");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "codebuddy runtime not found (node + codebuddy script)");
}

// Script search order: nothing is found at first. Then a codebuddy in bin is found, but the app's
// unpacked dist/codebuddy.js beats it, and the unpacked bin/codebuddy beats that. A
// WORKBUDDY_CODEBUDDY_BIN naming a missing file is passed over.
TEST_F(CodeBuddyRun, FindsNodeAndTheScript) {
  const fs::path bin = world_.root() / "bin";
  const fs::path programs = world_.file("Program Files");
  const fs::path unpacked = programs / "WorkBuddy" / "resources" / "app.asar.unpacked" / "cli";
  env_.env().set("WORKBUDDY_CODEBUDDY_BIN", std::nullopt);
  env_.env().set("ProgramFiles", programs.string());
  // Reduces the runtime to its script path, or nullopt when no runtime is found.
  const auto script_found = [] {
    auto runtime = find_workbuddy_runtime();
    return runtime ? std::optional<std::string>(runtime->script) : std::nullopt;
  };

  EXPECT_EQ(script_found(), std::nullopt);
  test::write_text(bin / "codebuddy", "");
  EXPECT_EQ(script_found(), (bin / "codebuddy").string());
  test::write_text(unpacked / "dist" / "codebuddy.js", "");
  EXPECT_EQ(script_found(), (unpacked / "dist" / "codebuddy.js").string());
  test::write_text(unpacked / "bin" / "codebuddy", "");
  EXPECT_EQ(script_found(), (unpacked / "bin" / "codebuddy").string());
  env_.env().set("WORKBUDDY_CODEBUDDY_BIN", world_.file("missing.js").string());
  EXPECT_EQ(script_found(), (unpacked / "bin" / "codebuddy").string());

  // Node: an override naming nothing falls back to PATH; without Node there is no runtime.
  env_.env().set("NODE_BIN", world_.file("missing-node").string());
  // The NODE_BIN override names nothing, so the node in bin is used.
  EXPECT_EQ(find_workbuddy_runtime()->node, (bin / "node").string());
  test::write_text(bin / "node.exe", "");
  // Once node.exe exists beside node, it is chosen.
  EXPECT_EQ(find_workbuddy_runtime()->node, (bin / "node.exe").string());
  env_.env().set("NODE_BIN", world_.app().string());
  // An override naming an existing file is taken as is.
  EXPECT_EQ(find_workbuddy_runtime()->node, world_.app().string());
  env_.env().set("NODE_BIN", std::nullopt);
  env_.env().set("PATH", world_.file("nothing").string());
  // A script alone is not a runtime: with no Node on PATH and no override, nothing is found.
  EXPECT_EQ(find_workbuddy_runtime(), std::nullopt);
}

}  // namespace
}  // namespace zur::adapters
