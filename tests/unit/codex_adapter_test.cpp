// The Codex adapter's ways and their fallbacks, with a scripted Codex.
#include "adapters/codex/codex_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "adapters/codex/codex_executable.h"
#include "adapters/codex/desktop_link.h"
#include "adapters/codex/resume_and_fresh.h"
#include "adapters/registry.h"
#include "support/codex_fake.h"
#include "support/process_fixture.h"
#include "support/test_platform.h"
#include "support/wait_until.h"

namespace zur::adapters {
namespace {

using test::agent_message;
using test::app_server_replying;
using test::FakeCodex;
using test::Json;
using test::step;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ArgLists = std::vector<std::vector<std::string>>;

// The lines of `path` once it has `count` of them (fewer when they never came).
std::vector<std::string> wait_for_lines(const fs::path& path, std::size_t count) {
  test::wait_until([&] { return test::file_lines(path).size() >= count; });
  return test::file_lines(path);
}

// A Codex whose three kinds of run are scripted one by one, with an
// xdg-open stand-in that records the links it is asked to open.
class CodexWays : public ::testing::Test {
 protected:
  CodexWays() {
    fs::create_directories(workspace_);
    FakeCodex::install(fake_.bin(), "xdg-open");
    fake_.env().set("ZURDEX_CODEX_MODEL", "m-test");
  }
  // A run that shows its thread opens the link in a process of its own,
  // which may still be writing its record when the test is over: the
  // folder goes only once every opener has ended.
  ~CodexWays() override {
    test::wait_until([] { return test::child_processes_named("xdg-open") == 0; });
  }

  void script() {
    fake_.script(Json::array({
        {{"program", "xdg-open"}, {"steps", Json::array({step("record_args", opened_.string())})}},
        {{"match", {"app-server"}}, {"steps", with_record(app_server_, "app-server")}},
        {{"match", {"exec", "resume"}}, {"steps", with_record(resume_, "resume", true)}},
        {{"match", {"exec"}}, {"steps", with_record(fresh_, "fresh", true)}},
    }));
  }
  // An exec run also keeps what it read on standard input (to its end).
  Json with_record(const Json& steps, std::string_view name, bool reads_prompt = false) const {
    Json out = Json::array({step("record_args", record(name).string())});
    if (reads_prompt) out.push_back(step("record_stdin", stdin_of(name).string()));
    for (const Json& s : steps) out.push_back(s);
    return out;
  }
  fs::path record(std::string_view way) const { return fake_.file(std::string(way) + ".jsonl"); }
  fs::path stdin_of(std::string_view way) const { return fake_.file(std::string(way) + ".stdin"); }
  ArgLists args_of(std::string_view way) const { return test::recorded_args(record(way)); }

  Result<AdapterTaskOutput> run(std::string session_id = "thread-1", const CodexAdapterLimits& limits = {}) {
    script();
    return codex_adapter_task({.external_session_id = std::move(session_id),
                               .workspace_path = workspace_.string(),
                               .prompt = std::string(kPrompt)},
                              limits);
  }

  // The links opened during a task that should open none. A marker link is
  // opened afterwards and awaited, so an opener the task started has most
  // likely run by then (a late one could only hide a fault, never invent one).
  std::vector<std::string> links_opened() {
    open_codex_thread("marker");
    const std::string marker = "codex://threads/marker";
    std::vector<std::string> links;
    test::wait_until([&] {
      links.clear();
      bool seen = false;
      for (const auto& args : test::recorded_args(opened_)) {
        if (args.at(0) == marker) {
          seen = true;
        } else {
          links.push_back(args.at(0));
        }
      }
      return seen;
    });
    return links;
  }

  // Several lines, an option's look and blanks at the end: the prompt as a
  // phone sends it, which no command line through codex.cmd could carry.
  static constexpr std::string_view kPrompt = "line one\nline two\n-h fix it \n";
  FakeCodex fake_;
  fs::path workspace_ = fake_.root() / "work";
  fs::path opened_ = fake_.file("opened.jsonl");
  // Reads the first request (so that it was written whole), then goes.
  Json app_server_ = Json::array({step("expect", "initialize"), step("exit", 0)});
  Json resume_ = Json::array({step("exit", 0)});  // no assistant text
  Json fresh_ = Json::array({step("exit", 0)});
};

TEST_F(CodexWays, AppServerReplyIsTakenAndTheThreadShown) {
  app_server_ = app_server_replying("Hello");
  auto outcome = run(" thread-1 ");
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->status, "completed");
  EXPECT_EQ(outcome->final_text, "Hello");
  EXPECT_EQ(outcome->source, "codex_app_server");
  EXPECT_EQ(outcome->error, std::nullopt);
  EXPECT_EQ(args_of("app-server"), ArgLists{{"app-server"}});
  EXPECT_FALSE(fs::exists(record("resume")));
  if (test::link_opener_is_on_path()) {
    EXPECT_EQ(wait_for_lines(opened_, 1).size(), 1U);
    EXPECT_EQ(test::recorded_args(opened_), ArgLists{{"codex://threads/thread-1"}});
  }
}

TEST_F(CodexWays, ResumedRunRepliesWhenTheAppServerFails) {
  resume_ = Json::array({agent_message("resumed "), step("exit", 0)});
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->status, "completed");
  EXPECT_EQ(outcome->final_text, "resumed ");  // not trimmed
  EXPECT_EQ(outcome->source, "codex_exec_resume_fallback");
  EXPECT_EQ(args_of("resume"),
            (ArgLists{{"exec", "--model", "m-test", "--json", "--sandbox", "workspace-write", "--cd",
                       workspace_.string(), "resume", "--", "thread-1", "-"}}));
  EXPECT_EQ(test::read_file(stdin_of("resume")), kPrompt);
  EXPECT_FALSE(fs::exists(record("fresh")));
  if (test::link_opener_is_on_path()) {
    EXPECT_EQ(wait_for_lines(opened_, 1).size(), 1U);
    EXPECT_EQ(test::recorded_args(opened_), ArgLists{{"codex://threads/thread-1"}});
  }
}

// npm installs Codex as codex.cmd on Windows, found first and run through
// cmd.exe, where no argument can hold a line break: on standard input a
// prompt of several lines arrives whole.
TEST_F(CodexWays, ThroughCodexCmdAMultiLinePromptArrivesWhole) {
  const fs::path cmd = FakeCodex::install(fake_.bin(), "codex.cmd");
  ASSERT_EQ(find_codex_executable(), cmd.string());
  resume_ = Json::array({agent_message("resumed"), step("exit", 0)});
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->source, "codex_exec_resume_fallback");
  EXPECT_EQ(test::read_file(stdin_of("resume")), kPrompt);
  EXPECT_EQ(args_of("resume").at(0).back(), "-");
}

TEST_F(CodexWays, FreshRunRepliesWhenTheResumedOneGivesNoText) {
  resume_ = Json::array({agent_message(" \n "), step("exit", 0)});
  fresh_ = Json::array({agent_message("fresh reply"), step("exit", 0)});
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->final_text, "fresh reply");
  EXPECT_EQ(outcome->source, "codex_exec_fresh_fallback");
  EXPECT_EQ(args_of("fresh"), (ArgLists{{"exec", "--model", "m-test", "--json", "--sandbox",
                                         "workspace-write", "--cd", workspace_.string(), "-"}}));
  EXPECT_EQ(test::read_file(stdin_of("fresh")), kPrompt);
  EXPECT_EQ(links_opened(), std::vector<std::string>{});
}

TEST_F(CodexWays, AllThreeFailuresAreNamedTogether) {
  struct Case {
    std::string name;
    Json app_server;
    Json resume;
    CodexAdapterLimits limits;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"each way's own text",
       Json::array({step("expect", "initialize"), step("exit", 0)}),
       Json::array(
           {step("stderr", "2025 WARN codex: retry"), step("stderr", "resume broke"), step("exit", 1)}),
       {},
       "codex app-server failed (codex app-server closed stdout); exec resume failed (resume broke); "
       "fresh exec failed (no assistant text)"},
      {"app-server past its deadline, resumed run without text",
       Json::array({step("hang", true)}),
       Json::array({step("exit", 0)}),
       {.app_server = 300ms},
       "codex app-server failed (codex app-server timed out after 180 seconds); exec resume failed (no "
       "assistant "
       "text); fresh exec failed (no assistant text)"},
  };
  for (const Case& c : cases) {
    app_server_ = c.app_server;
    resume_ = c.resume;
    auto outcome = run("thread-1", c.limits);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().message(), c.expected) << c.name;
    EXPECT_TRUE(test::no_codex_left()) << c.name;
    EXPECT_EQ(args_of("fresh").size(), 1U) << c.name;
    fs::remove(record("fresh"));
  }
}

// An app-server that stops reading before the turn, with a prompt larger than
// the pipe holds: the write of "turn/start" ends at the way's deadline and
// the resumed run gets the prompt whole on its standard input.
TEST_F(CodexWays, AnAppServerThatStopsReadingGivesWayToTheResumedRun) {
  app_server_ = Json::array({step("expect", "initialize"), test::rpc_reply(1), step("expect", "initialized"),
                             step("expect", "thread/resume"), test::rpc_reply(2), step("hang", true)});
  resume_ = Json::array({agent_message("resumed"), step("exit", 0)});
  script();
  const std::string prompt = "first line\n" + std::string(std::size_t{1} << 20, 'p');
  auto outcome = codex_adapter_task(
      {.external_session_id = "thread-1", .workspace_path = workspace_.string(), .prompt = prompt},
      {.app_server = 3s});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->source, "codex_exec_resume_fallback");
  EXPECT_EQ(test::read_file(stdin_of("resume")), prompt);
  EXPECT_TRUE(test::no_codex_left());
}

TEST_F(CodexWays, ResumedRunThatFailsOutrightEndsTheTask) {
  struct Case {
    std::string name;
    std::string session_id;
    Json resume;
    CodexAdapterLimits limits;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"blank session id", "  ", Json::array(), {}, "session_id and prompt are required"},
      {"past its deadline",
       "thread-1",
       Json::array({step("hang", true)}),
       {.exec_resume = 300ms},
       "codex exec resume timed out after 300 seconds"},
      {"unreadable output",
       "thread-1",
       Json::array({step("stdout_hex", "ff 0a"), step("hang", true)}),
       {},
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    resume_ = c.resume;
    auto outcome = run(c.session_id, c.limits);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().message(), c.expected) << c.name;
    EXPECT_EQ(args_of("app-server").size(), 1U) << c.name;  // the first way was tried
    EXPECT_FALSE(fs::exists(record("fresh"))) << c.name;
    EXPECT_TRUE(test::no_codex_left()) << c.name;
    for (const char* way : {"app-server", "resume"}) fs::remove(record(way));
  }
}

TEST_F(CodexWays, FreshRunPastItsDeadlineEndsTheTask) {
  fresh_ = Json::array({step("hang", true)});
  auto outcome = run("thread-1", {.exec_fresh = 300ms});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "fresh codex exec timed out after 300 seconds");
  EXPECT_TRUE(test::no_codex_left());
}

// Behind a launcher an exec way that outlives its limit ends Codex itself,
// not only the launcher: the next way never runs beside it.
TEST_F(CodexWays, BehindALauncherAnExecWayAtItsLimitEndsCodexItself) {
  fake_.behind_launcher();
  const fs::path pid_file = fake_.file("resume.pid");
  resume_ = Json::array({step("record_pid", pid_file.string()), step("hang", true)});
  // Room for a slow start behind the launcher (Wine on a loaded machine).
  auto outcome = run("thread-1", {.exec_resume = 3s});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "codex exec resume timed out after 300 seconds");
  ASSERT_TRUE(fs::exists(pid_file)) << "codex never started";
  const long codex = test::read_pid(pid_file);
  EXPECT_TRUE(test::wait_until([&] { return test::process_ended(codex); }))
      << "codex " << codex << " outlived its way";
}

TEST_F(CodexWays, WithoutCodexTheResumedRunSaysSo) {
  fake_.env().set("PATH", (fake_.root() / "empty").string());
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "本机未找到 Codex CLI。请安装 Codex，或在设置里改用模型对话");
}

TEST(CodexAdapter, ConversationAlwaysAvailableAndRunStartsOnlyWhenCalled) {
  FakeCodex fake;
  fake.env().set("PATH", (fake.root() / "empty").string());
  const fs::path record = fake.file("app-server.jsonl");
  const CodexAdapter adapter;
  EXPECT_EQ(adapter.id(), "codex");
  EXPECT_TRUE(adapter.adapter_status().conversation_available);
  EXPECT_TRUE(adapter.adapter_status().sessions_importable);
  ASSERT_FALSE(adapter_registry().empty());
  EXPECT_EQ(adapter_registry().front()->id(), "codex");

  fake.env().set("PATH", fake.bin().string());
  fake.script(Json::array({
      {{"match", {"app-server"}},
       {"steps", Json::array({step("record_args", record.string()), step("exit", 0)})}},
  }));
  fs::create_directories(fake.root() / "work");
  AdapterTask task = adapter.run_task(
      {.external_session_id = "", .workspace_path = (fake.root() / "work").string(), .prompt = "hi"});
  EXPECT_FALSE(fs::exists(record));
  auto outcome = task();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "session_id and prompt are required");
  EXPECT_TRUE(fs::exists(record));
}

// ---- the exec runs' checks ---------------------------------------------------

TEST(CodexExecRuns, ChecksComeFirstAndStartNothing) {
  FakeCodex fake;
  const fs::path record = fake.file("exec.jsonl");
  fake.script(Json::array({
      {{"match", {"exec"}}, {"steps", Json::array({step("record_args", record.string())})}},
  }));
  const std::string workspace = (fake.root() / "work").string();
  fs::create_directories(workspace);
  const std::string missing = (fake.root() / "missing").string();

  struct Case {
    std::string name;
    std::function<Result<ExecResult>()> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"resume, blank session id", [&] { return run_codex_exec_resume(" \t", workspace, "hi"); },
       "session_id and prompt are required"},
      {"resume, blank prompt", [&] { return run_codex_exec_resume("s1", workspace, "\xE3\x80\x80"); },
       "session_id and prompt are required"},
      {"resume, blank id before a missing workspace",
       [&] { return run_codex_exec_resume("", missing, "hi"); }, "session_id and prompt are required"},
      {"resume, missing workspace", [&] { return run_codex_exec_resume("s1", missing, "hi"); },
       "workspace_path does not exist"},
      {"resume, empty workspace", [&] { return run_codex_exec_resume("s1", "", "hi"); },
       "workspace_path does not exist"},
      {"fresh, blank prompt", [&] { return run_codex_exec_fresh(workspace, "  "); }, "prompt is required"},
      {"fresh, missing workspace", [&] { return run_codex_exec_fresh(missing, "hi"); },
       "workspace_path does not exist"},
      // The part before the NUL exists; the path as a whole names nothing.
      {"fresh, workspace with a NUL",
       [&] { return run_codex_exec_fresh(workspace + std::string("\0/x", 3), "hi"); },
       "workspace_path does not exist"},
      {"resume, workspace with a NUL",
       [&] { return run_codex_exec_resume("s1", workspace + std::string(1, '\0'), "hi"); },
       "workspace_path does not exist"},
  };
  for (const Case& c : cases) {
    auto result = c.run();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.expected) << c.name;
  }
  EXPECT_FALSE(fs::exists(record));

  fake.env().set("PATH", (fake.root() / "empty").string());
  // A cancel flag has no say over a failed check: the check's error stands.
  const CancelFlag set_flag = make_cancel_flag();
  set_flag->store(true);
  for (const CancelFlag& flag : {CancelFlag(), set_flag}) {
    for (auto result :
         {run_codex_exec_resume("s1", workspace, "hi", flag), run_codex_exec_fresh(workspace, "hi", flag)}) {
      ASSERT_FALSE(result) << "flag set: " << is_set(flag) << ", status " << result->status;
      EXPECT_EQ(result.error().message(), std::string(kCodexNotFoundMessage));
    }
  }
}

TEST(CodexExecRuns, PassTheirTextsUntrimmedWithThePromptOnStandardInput) {
  FakeCodex fake;
  const fs::path record = fake.file("exec.jsonl");
  const fs::path prompt = fake.file("prompt");
  fake.script(Json::array({
      {{"match", {"exec"}},
       {"steps", Json::array({step("record_args", record.string()), step("record_stdin", prompt.string()),
                              agent_message("ok")})}},
  }));
  // A file is as good a workspace as a folder for the check.
  const fs::path workspace = fake.root() / "-a file";
  test::write_text(workspace, "");
  fake.env().set("ZURDEX_CODEX_MODEL", "model x ");

  auto resumed = run_codex_exec_resume(" s1 ", workspace.string(), "--version");
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(resumed->final_text, "ok");
  EXPECT_EQ(test::read_file(prompt), "--version");
  auto fresh = run_codex_exec_fresh(workspace.string(), " -h\r\n");
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(test::read_file(prompt), " -h\r\n");

  const std::vector<std::string> head = {"exec",      "--model",         "model x ", "--json",
                                         "--sandbox", "workspace-write", "--cd",     workspace.string()};
  auto with = [&](std::vector<std::string> tail) {
    auto args = head;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  EXPECT_EQ(test::recorded_args(record), (ArgLists{with({"resume", "--", " s1 ", "-"}), with({"-"})}));
}

TEST(CodexThreadLink, OnlyPlainIdsGetALink) {
  struct Case {
    std::string id;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"019a-7f_Ab", "codex://threads/019a-7f_Ab"},
      {"  abc\t", "codex://threads/abc"},
      {"\xE3\x80\x80"
       "abc",
       "codex://threads/abc"},
      {"a b", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a&calc", std::nullopt},
      {"a\"b", std::nullopt},
      {"../x", std::nullopt},
      {"a.b", std::nullopt},
      {"\xC3\xA9t\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(codex_thread_link(c.id), c.link) << "'" << c.id << "'";
}

}  // namespace
}  // namespace zur::adapters
