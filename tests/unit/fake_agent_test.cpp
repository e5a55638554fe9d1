// The scripted fake agent, run through platform::Child as the sidecars run
// the real agents: run selection, every step kind, the substitutions and
// the exit codes of a broken script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zur {
namespace {

using nlohmann::json;
using platform::StartOptions;
using test::TempDir;

class FakeAgentTest : public ::testing::Test {
 protected:
  // Writes the script into the temp folder, points the fake at it through the environment and runs
  // it with input on standard input; program lets a test start a copy installed under another
  // name.
  std::optional<test::ProgramRun> play(const json& script, std::vector<std::string> args = {},
                                       const std::string& input = "", const std::string& program = "") {
    const auto file = test::write_fake_script(dir_ / "script.json", script);
    StartOptions options{.program = program.empty() ? test::fake_agent_binary().string() : program,
                         .args = std::move(args),
                         .env = {test::fake_script_env(file)}};
    return test::run_program(options, input);
  }
  // A path inside the test's temp folder, for files that steps write and the test then reads.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

// Runs are tried in order and the first match is played: "exec --json resume id" matches {"exec",
// "resume"} though --json sits between them, a single text matches like a one-item list, and a run
// without "match" takes any arguments, even none.
TEST_F(FakeAgentTest, FirstMatchingRunIsPlayed) {
  const json script = {
      {"runs",
       json::array({{{"match", {"exec", "resume"}}, {"steps", json::array({{{"stdout", "resumed"}}})}},
                    {{"match", {"exec"}}, {"steps", json::array({{{"stdout", "fresh"}}, {{"exit", 2}}})}},
                    {{"match", "--version"}, {"steps", json::array({{{"stdout", "codex 1.0"}}})}},
                    {{"steps", json::array({{{"stdout", "fallback"}}})}}})}};
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {{"exec", "--json", "resume", "id"}, "resumed\n", 0},
      {{"exec", "--json", "prompt"}, "fresh\n", 2},
      {{"--version"}, "codex 1.0\n", 0},
      {{"app-server"}, "fallback\n", 0},
      {{}, "fallback\n", 0},
  };
  for (const auto& c : cases) {
    auto run = play(script, c.args);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, c.out);
    EXPECT_EQ(run->exit_code, c.code);
  }
}

// With no run matching, the fake exits 97, names the arguments on standard error and writes
// nothing to standard output.
TEST_F(FakeAgentTest, NoMatchingRunExits97) {
  auto run = play({{"runs", json::array({{{"match", {"exec"}}, {"steps", json::array()}}})}}, {"status"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 97U);
  EXPECT_EQ(run->err, "fake_agent: no run matches the arguments: status\n");
  EXPECT_EQ(run->out, "");
}

// One script serves two copies of the binary, and "program" picks the run by the name the copy was
// started as.
TEST_F(FakeAgentTest, RunCanMatchTheProgramName) {
  const auto bin = dir_ / "bin";
  const auto codex = test::install_fake_agent(bin, "codex");
  const auto node = test::install_fake_agent(bin, "node");
  const json script = {
      {"runs", json::array({{{"program", "node"}, {"steps", json::array({{{"stdout", "node"}}})}},
                            {{"program", "codex"}, {"steps", json::array({{{"stdout", "codex"}}})}}})}};
  auto as_codex = play(script, {"--version"}, "", codex.string());
  auto as_node = play(script, {"script.js"}, "", node.string());
  ASSERT_TRUE(as_codex && as_node);
  EXPECT_EQ(as_codex->out, "codex\n");
  EXPECT_EQ(as_node->out, "node\n");
}

// A text step adds a line feed unless "newline" is false, so the empty stdout after "no newline"
// supplies only the line feed; hex steps write their bytes as given with no line feed, as the
// standard error ending without one shows.
TEST_F(FakeAgentTest, OutputSteps) {
  auto run = play({{"steps", json::array({{{"stdout", "line"}},
                                          {{"stdout", "no newline"}, {"newline", false}},
                                          {{"stdout", ""}},
                                          {{"stderr", "warn"}},
                                          {{"stdout_hex", "c3 28 0a"}},
                                          {{"stderr_hex", "41"}},
                                          {{"stdout", R"({"type":"thread.started","thread_id":"t1"})"}}})}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U);
  EXPECT_EQ(run->out, "line\nno newline\n\xc3\x28\n{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n");
  EXPECT_EQ(run->err, "warn\nA");
}

// "expect" reads one input line and checks it against a regular expression; "{stdin:/id}" puts the
// JSON value at that pointer into the reply, a number as a number, and inside a text as its JSON
// text ("x=[1]"); "{stdin}" is the whole last line.
TEST_F(FakeAgentTest, ExpectReadsALineAndAnswersWithIt) {
  const json script = {
      {"steps",
       json::array({{{"expect", R"(^\{.*"method":"initialize")"}, {"save", path("requests.log")}},
                    {{"stdout_json",
                      {{"id", "{stdin:/id}"},
                       {"result", {{"echo", "{stdin:/params/x}"}, {"text", "x={stdin:/params/x}"}}}}}},
                    {{"expect", "^second$"}, {"save", path("requests.log")}},
                    {{"stdout", "got {stdin}"}}})}};
  // The first line ends in "\r\n", and the saved log shows it without the carriage return.
  auto run = play(script, {}, "{\"id\":7,\"method\":\"initialize\",\"params\":{\"x\":[1]}}\r\nsecond\n");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  EXPECT_EQ(run->out, "{\"id\":7,\"result\":{\"echo\":[1],\"text\":\"x=[1]\"}}\ngot second\n");
  EXPECT_EQ(test::read_file(dir_ / "requests.log"),
            "{\"id\":7,\"method\":\"initialize\",\"params\":{\"x\":[1]}}\nsecond\n");
}

// A mismatched line and ended input both exit 98 before any later step, so "not reached" is never
// written.
TEST_F(FakeAgentTest, FailedExpectationsExit98) {
  const json script = {{"steps", json::array({{{"expect", "^hello$"}}, {{"stdout", "not reached"}}})}};
  auto mismatch = play(script, {}, "goodbye\n");
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->exit_code, 98U);
  EXPECT_EQ(mismatch->err, "fake_agent: expectation failed: line \"goodbye\" does not match /^hello$/\n");
  EXPECT_EQ(mismatch->out, "");
  auto ended = play(script, {}, "");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 98U);
  EXPECT_EQ(ended->err, "fake_agent: expectation failed: standard input ended, expected /^hello$/\n");
}

// "append" creates the missing folders and adds a line feed after "line"; each run adds to the
// same file, with "{arg:1}" taken from that run's arguments.
TEST_F(FakeAgentTest, AppendGrowsATranscriptCreatingFolders) {
  const std::string transcript = path("sessions/2024/01/t.jsonl");
  const json script = {{"steps", json::array({{{"append", transcript}, {"line", R"({"n":"{arg:1}"})"}}})}};
  ASSERT_TRUE(play(script, {"one"}));
  ASSERT_TRUE(play(script, {"two"}));
  EXPECT_EQ(test::read_file(transcript), "{\"n\":\"one\"}\n{\"n\":\"two\"}\n");
  // Raw bytes, no line feed: a line written in two parts, cut inside a character.
  const json in_parts = {{"steps", json::array({{{"append", transcript}, {"bytes_hex", "7b 22 e6 96"}},
                                                {{"append", transcript}, {"bytes_hex", "b0 22 7d 0a"}}})}};
  ASSERT_TRUE(play(in_parts, {}));
  EXPECT_EQ(test::read_file(transcript), "{\"n\":\"one\"}\n{\"n\":\"two\"}\n{\"\xe6\x96\xb0\"}\n");
}

// Substitutions traced: "{arg:0}" is the program path, "{arg:-1}" the last argument, "{arg:9}"
// past the end is empty, "{arg:x}", "{unknown}", JSON braces and a lone "{" stay as written, and
// an unset variable gives an empty text.
TEST_F(FakeAgentTest, Substitutions) {
  test::ScopedEnv env;
  env.set("ZUR_FAKE_TEST_VAR", "env value");
  auto run = play({{"steps", json::array({{{"record_pid", path("pid")}},
                                          {{"stdout", "{pid}"}},
                                          {{"stdout", "{arg:0}|{arg:1}|{arg:-1}|{arg:9}|{arg:x}"}},
                                          {{"stdout", "{cwd}"}},
                                          {{"stdout", "{env:ZUR_FAKE_TEST_VAR}|{env:ZUR_FAKE_UNSET_VAR}"}},
                                          {{"stdout", "{unknown} {\"a\":{\"b\":1}} {"}}})}},
                  {"first", "last"});
  ASSERT_TRUE(run);
  const std::string pid = test::read_file(dir_ / "pid");
  const std::string bin = test::fake_agent_binary().string();
  std::istringstream lines(run->out);
  std::string line;
  std::getline(lines, line);
  // The pid file ends with a line feed, while getline strips the one from the output line.
  EXPECT_EQ(line + "\n", pid);
  std::getline(lines, line);
  EXPECT_EQ(line, bin + "|first|last||{arg:x}");
  std::getline(lines, line);
  EXPECT_EQ(line, std::filesystem::current_path().string());
  std::getline(lines, line);
  EXPECT_EQ(line, "env value|");
  std::getline(lines, line);
  EXPECT_EQ(line, R"({unknown} {"a":{"b":1}} {)");
}

// The block of two steps runs three times, and "exit" stops the script with its code, so the step
// after it never runs.
TEST_F(FakeAgentTest, RepeatSleepAndExit) {
  auto run =
      play({{"steps",
             json::array({{{"repeat", 3}, {"steps", json::array({{{"stdout", "tick"}}, {{"sleep_ms", 1}}})}},
                          {{"exit", 7}},
                          {{"stdout", "not reached"}}})}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "tick\ntick\ntick\n");
  EXPECT_EQ(run->exit_code, 7U);
}

// record_args writes the arguments, a space-holding one unsplit, and the working folder;
// record_env writes each named variable, null for one that is not set.
TEST_F(FakeAgentTest, RecordsArgumentsAndEnvironment) {
  test::ScopedEnv env;
  env.set("ZUR_FAKE_SEEN", "yes");
  auto run = play(
      {{"steps",
        json::array({{{"record_args", path("args.jsonl")}},
                     {{"record_env", path("env.jsonl")}, {"names", {"ZUR_FAKE_SEEN", "ZUR_FAKE_NOT"}}}})}},
      {"exec", "a b"});
  ASSERT_TRUE(run);
  const json args = json::parse(test::read_file(dir_ / "args.jsonl"));
  EXPECT_EQ(args["args"], json::array({"exec", "a b"}));
  EXPECT_EQ(args["cwd"], std::filesystem::current_path().string());
  EXPECT_EQ(json::parse(test::read_file(dir_ / "env.jsonl")),
            json({{"env", {{"ZUR_FAKE_SEEN", "yes"}, {"ZUR_FAKE_NOT", nullptr}}}}));
}

// drain_stdin reads to the end and saves each line with "\n", turning "\r\n" into "\n" and ending
// the last line too; after "close" standard error takes no more, yet the run still exits 0.
TEST_F(FakeAgentTest, DrainStdinAndCloseStreams) {
  auto run = play({{"steps", json::array({{{"drain_stdin", true}, {"save", path("input.log")}},
                                          {{"stderr", "before close"}},
                                          {{"close", "stderr"}},
                                          {{"stderr", "lost"}},
                                          {{"stdout", "still here"}}})}},
                  {}, "a\nb\r\nc");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U);
  EXPECT_EQ(test::read_file(dir_ / "input.log"), "a\nb\nc\n");
  EXPECT_EQ(run->err, "before close\n");
  EXPECT_EQ(run->out, "still here\n");
}

// Every broken script exits 96; only the start of the message is compared where it goes on with
// details.
TEST_F(FakeAgentTest, BrokenScriptsExit96) {
  struct Case {
    std::string name;
    std::optional<std::string> contents;  // nothing: the file is not there
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, "fake_agent: cannot read the script "},
      {"not json", "{not json", "fake_agent: the script is not a JSON object: "},
      {"not an object", "[1,2]", "fake_agent: the script is not a JSON object: "},
      {"no steps", "{}", "fake_agent: the script has neither \"runs\" nor \"steps\""},
      {"unknown step", R"({"steps":[{"dance":true}]})", "fake_agent: unknown step: {\"dance\":true}"},
      {"wrong type", R"({"steps":[{"stdout":5}]})", "fake_agent: \"stdout\" must be a text"},
      {"bad exit", R"({"steps":[{"exit":"x"}]})", "fake_agent: bad script: "},
  };
  for (const auto& c : cases) {
    // Each case gets its own file, numbered by its place in the table; the missing-file case never
    // writes its file.
    const auto file = dir_ / ("script-" + std::to_string(&c - cases.data()) + ".json");
    if (c.contents) {
      std::ofstream(file) << *c.contents;
    }
    auto run = test::run_program(
        {.program = test::fake_agent_binary().string(), .env = {test::fake_script_env(file)}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 96U) << c.name;
    EXPECT_TRUE(run->err.starts_with(c.message)) << c.name << ": " << run->err;
  }
  // std::nullopt removes the variable from the child's environment altogether, a case apart from a
  // script path that cannot be read.
  auto unset = test::run_program(
      {.program = test::fake_agent_binary().string(), .env = {{"FAKE_AGENT_SCRIPT", std::nullopt}}});
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->exit_code, 96U);
  EXPECT_EQ(unset->err, "fake_agent: FAKE_AGENT_SCRIPT is not set\n");
}

}  // namespace
}  // namespace zur
