// The Trae-family chat run with small limits: the input check, the chat
// command line, the failures of the command, its limit, and the watch of the
// session memory with its reply or its notice, for each of the three
// applications. The applications are played by the fake agent.
#include "adapters/trae/trae_chat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/trae/trae_adapter.h"
#include "sessions/session_files.h"
#include "support/fake_agent_setup.h"
#include "support/process_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_platform.h"
#include "support/trae_memory.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::append_step;
using test::memory_turn;
using test::step;

struct Member {
  const TraeChatMember* chat;
  std::string bin_variable;
  // The project folder below the memory root that the application reads.
  std::string project;
};
void PrintTo(const Member& m, std::ostream* os) { *os << m.chat->family->tool; }

const Member kMembers[] = {
    {&kTraeChat, "TRAE_BIN", "c-Users-me-app"},
    {&kTraeCnChat, "TRAE_CN_BIN", "c-Users-me-app"},
    {&kTraeWorkChat, "TRAE_WORK_CN_BIN", std::string(sessions::kWorkModeProjects) + "-abc"},
};

// Quick limits; the watch window is only a bound for the runs that get a reply.
constexpr TraeChatLimits kQuick{.command = 10s, .watch = 300ms, .pause = 20ms};
constexpr TraeChatLimits kPatient{.command = 10s, .watch = 20s, .pause = 20ms};

class TraeChat : public ::testing::TestWithParam<Member> {
 protected:
  TraeChat() {
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (dir_ / "home/AppData/Roaming").string());
    fs::create_directories(dir_ / "bin");
    env_.set("PATH", (dir_ / "bin").string());
    for (const char* name : {"TRAE_BIN", "TRAE_CN_BIN", "TRAE_WORK_CN_BIN", "TRAE_SOLO_CN_BIN"})
      env_.set(name, std::nullopt);
    env_.set("FAKE_AGENT_SCRIPT", (dir_ / "script.json").string());
  }

  const Member& member() const { return GetParam(); }
  const TraeChatMember& chat() const { return *member().chat; }

  // The fake agent as the application's program, playing `steps`.
  void install(const Json& steps) {
    const fs::path program = test::install_fake_agent(dir_ / "app", "chat-program");
    env_.set(member().bin_variable, program.string());
    test::write_fake_script(dir_ / "script.json", Json{{"steps", steps}});
  }

  // Where the application keeps the memory log of `session`.
  fs::path log_path(const std::string& session = "s1") const {
    return sessions::trae_memory_root(*chat().family) / member().project / "f" /
           ("session_memory_" + session + ".jsonl");
  }

  Result<AdapterTaskOutput> run(const TraeChatLimits& limits, std::string session = "s1",
                                std::string prompt = "hello") {
    return trae_chat_task(
        chat(),
        {.external_session_id = std::move(session), .workspace_path = "", .prompt = std::move(prompt)},
        limits);
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
};

INSTANTIATE_TEST_SUITE_P(Members, TraeChat, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.chat->family->tool); });

TEST_P(TraeChat, ReplyFromTheMemoryLogThatGrowsDuringTheWatch) {
  // The command writes the turn and goes; the answer lands later, from a
  // process of the application's own. The session id keeps its blanks.
  const std::string log = log_path(" s1 ").string();
  install(Json::array({append_step(log, memory_turn("hello")),
                       step("spawn", Json::array({step("sleep_ms", 200),
                                                  append_step(log, memory_turn("hello", " hi there "))}))}));
  auto out = run(kPatient, " s1 ");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->status, "completed");
  EXPECT_EQ(out->final_text, "hi there");
  EXPECT_EQ(out->source, chat().memory_source);
  EXPECT_EQ(out->error, std::nullopt);
}

TEST_P(TraeChat, ATurnWithANumberBeyond64BitsIsTheReply) {
  // The new turn carries a count beyond every 64-bit integer in a key no
  // reader looks at: it is still the latest turn, not the one before it.
  test::write_text(log_path(), memory_turn("old question", "old answer") + "\n");
  install(Json::array({append_step(
      log_path(),
      R"({"intent":"new question","outcome":"new answer","usage":{"tokens":18446744073709551616}})")}));
  auto out = run(kPatient);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->final_text, "new answer");
  EXPECT_EQ(out->source, chat().memory_source);
}

TEST_P(TraeChat, CountThatFailsBeforeTheRunIsABaselineOfNothing) {
  if (auto reason = test::symlink_skip_reason()) GTEST_SKIP() << *reason;
  // The log is a link to a file not written yet: it is found but cannot be
  // opened. The command then writes through it, and its one line is growth.
  fs::create_directories(log_path().parent_path());
  fs::create_symlink(log_path().parent_path() / "written-later", log_path());
  ASSERT_FALSE(sessions::trae_count_memory_lines(*chat().family, "s1").has_value());
  install(Json::array({append_step(log_path(), memory_turn("q", "through the link"))}));
  auto out = run(kPatient);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->final_text, "through the link");
  EXPECT_EQ(out->source, chat().memory_source);
}

TEST_P(TraeChat, NoticeWhenTheLogDoesNotGrow) {
  // An answered turn from before the run is no reply to this prompt, and
  // output of a command that exits with 0 is ignored.
  test::write_text(log_path(), memory_turn("old", "old answer") + "\n");
  install(Json::array({step("stdout", "error: something odd")}));
  auto out = run(kQuick);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->status, "completed");
  EXPECT_EQ(out->final_text, chat().notice);
  EXPECT_EQ(out->source, chat().command_source);
  EXPECT_EQ(out->error, std::nullopt);
}

TEST_P(TraeChat, CommandThatOutlivesItsLimitIsKilledAndTheWatchGoesOn) {
  const Json answered = append_step(log_path(), memory_turn("q", "answered"));
  const Json ways[] = {
      Json::array({answered, step("hang", true)}),
      // Its exit code would fail the run, but a process of its own holds its
      // outputs open: it counts as running until the limit.
      Json::array({answered,
                   Json{{"spawn_sleeper", (dir_ / "sleeper").string()}, {"ms", 3000}, {"keep_streams", true}},
                   step("exit", 5)}),
  };
  for (const Json& steps : ways) {
    fs::remove(log_path());
    install(steps);
    // The limit leaves the command time to start and write its turn even
    // where starting a process is slow (Wine on a loaded machine).
    auto out = run({.command = 2s, .watch = 20s, .pause = 20ms});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->status, "completed");
    EXPECT_EQ(out->final_text, "answered");
    EXPECT_EQ(out->source, chat().memory_source);
    EXPECT_EQ(test::child_processes_named("chat-program"), 0u);
  }
}

// At its limit the chat command alone is killed: what it started (it may
// start the desktop application itself) goes on.
TEST_P(TraeChat, AtItsLimitTheCommandAloneIsKilledAndWhatItStartedGoesOn) {
  const fs::path app = dir_ / "app.pid";
  install(Json::array({append_step(log_path(), memory_turn("q", "answered")),
                       Json{{"spawn_sleeper", app.string()}, {"ms", 60000}}, step("hang", true)}));
  auto out = run({.command = 2s, .watch = 20s, .pause = 20ms});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->final_text, "answered");
  const long started = test::read_pid(app);
  EXPECT_FALSE(test::process_ended(started)) << "the process the command started was ended";
  test::kill_process(started);
}

TEST_P(TraeChat, NonZeroExitFailsWithTheFirstTextThatSaysSomething) {
  const std::string exit_text = std::string(chat().command_name) + " exited with status exit code: 2";
  const struct {
    Json steps;
    std::string error;
  } cases[] = {
      {Json::array({step("stdout", "on stdout"), step("stderr", "  on stderr \n"), step("exit", 2)}),
       "on stderr"},
      {Json::array({step("stdout", " on stdout "), step("exit", 2)}), "on stdout"},
      {Json::array({step("stderr", " \t"), step("exit", 2)}), exit_text},
  };
  for (const auto& c : cases) {
    install(c.steps);
    auto out = run(kQuick);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->status, "failed");
    EXPECT_EQ(out->final_text, "");
    EXPECT_EQ(out->source, chat().command_source);
    EXPECT_EQ(out->error, c.error);
  }
}

TEST_P(TraeChat, ReaderErrorEndsTheRun) {
  // The log has grown, but a line in it is not UTF-8: the latest reply
  // cannot be read, although the command succeeded.
  test::write_text(log_path(), memory_turn("q", "a") + "\n\xc3\x28\n");
  install(Json::array({append_step(log_path(), memory_turn("q2", "a2"))}));
  auto out = run(kQuick);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), sessions::kInvalidUtf8Message);
}

TEST_P(TraeChat, InputCheckAndMissingProgram) {
  const struct {
    std::string session;
    std::string prompt;
  } blanks[] = {{" \t", "hello"}, {"s1", " \u3000\n"}, {"", ""}};
  install(Json::array({step("exit", 5)}));
  for (const auto& c : blanks) {
    auto out = run(kQuick, c.session, c.prompt);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "session_id and prompt are required");
  }
  env_.set(member().bin_variable, std::nullopt);
  auto out = run(kQuick);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), chat().not_installed);
}

TEST_P(TraeChat, ProgramThatCannotStart) {
  // Found (it exists) but no program: a folder.
  fs::create_directories(dir_ / "not-a-program");
  env_.set(member().bin_variable, (dir_ / "not-a-program").string());
  auto out = run(kQuick);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), chat().start_failure);
}

TEST(TraeChatCommand, PromptIsTheMessageEvenWhenItLooksLikeAnOption) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  env.set("FAKE_AGENT_SCRIPT", (dir / "script.json").string());
  env.set("TRAE_BIN", test::install_fake_agent(dir / "bin", "trae").string());
  test::write_fake_script(
      dir / "script.json",
      Json{{"steps", Json::array({step("record_args", (dir / "args").string()), step("exit", 1)})}});
  for (const std::string prompt : {"-h", "--version", " two words "}) {
    auto out =
        trae_chat_task(kTraeChat, {.external_session_id = "s", .workspace_path = "/w", .prompt = prompt});
    ASSERT_TRUE(out.has_value()) << out.error().message();
  }
  EXPECT_EQ(test::recorded_args(dir / "args"),
            (std::vector<std::vector<std::string>>{{"chat", "-r", "-m", "agent", "--", "-h"},
                                                   {"chat", "-r", "-m", "agent", "--", "--version"},
                                                   {"chat", "-r", "-m", "agent", "--", " two words "}}));
}

TEST(TraeAdapters, StatusFollowsTheProgramAndRunTaskWaits) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  env.set("PATH", (dir / "bin").string());
  for (const char* name : {"TRAE_BIN", "TRAE_CN_BIN", "TRAE_WORK_CN_BIN", "TRAE_SOLO_CN_BIN"})
    env.set(name, std::nullopt);
  const TraeAdapter trae;
  const TraeCnAdapter trae_cn;
  const TraeWorkAdapter trae_work;
  EXPECT_EQ(trae.id(), "trae");
  EXPECT_EQ(trae_cn.id(), "trae_cn");
  EXPECT_EQ(trae_work.id(), "trae_work_cn");
  EXPECT_TRUE(trae.adapter_status().sessions_importable);
  EXPECT_FALSE(trae.adapter_status().conversation_available);

  // Creating the task starts nothing; the program is looked for when it runs.
  env.set("FAKE_AGENT_SCRIPT", (dir / "script.json").string());
  test::write_fake_script(
      dir / "script.json",
      Json{{"steps", Json::array({step("record_pid", (dir / "ran").string()), step("exit", 1)})}});
  AdapterTask task = trae_work.run_task({.external_session_id = "s", .workspace_path = "", .prompt = "p"});
  env.set("TRAE_SOLO_CN_BIN", test::install_fake_agent(dir / "bin", "trae-solo-cn").string());
  EXPECT_TRUE(trae_work.adapter_status().conversation_available);
  EXPECT_FALSE(fs::exists(dir / "ran"));
  auto out = task();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(fs::exists(dir / "ran"));
  EXPECT_EQ(out->source, "trae_work_cli_chat");
  EXPECT_EQ(out->error, "trae-solo-cn chat exited with status exit code: 1");
}

}  // namespace
}  // namespace zur::adapters
