// The general sidecar's reply watches, end to end, when the agent is caught
// in the middle of writing its answer: the Trae family's session-memory
// watch, the Claude Code transcript watch and the WorkBuddy desktop agent's
// transcript watch. Each agent writes the line of the new answer in two
// parts, the first without its line feed (cut just before the answer's text,
// or inside its first character), and the rest seconds later. Whenever the
// watch looks in between, it must take nothing from that look: not the
// earlier turn's answer, nor the text of the line before, nor fail on the
// unfinished character. The sidecar runs with its own windows and pauses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "support/claude_transcript.h"
#include "support/host_session.h"
#include "support/trae_memory.h"
#include "support/workbuddy_fake.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

// The new answer: its first character takes three bytes in UTF-8.
constexpr std::string_view kAnswer = "新的回答";
// The gap between the two parts: long after the sidecar's first look, which
// comes as soon as the command has ended or the prompt was taken.
constexpr int kGapMs = 3000;
const std::string kSession = "5f0c1d2e-1111-4222-8333-444455556666";

enum class Agent { TraeFamily, ClaudeCode, WorkBuddy };

struct Watch {
  std::string plugin;
  Agent agent;
  std::string source;  // of a reply read from the agent's files
  // The Trae family: the program override and the memory log below the profile.
  std::string bin_variable = "";
  std::string log = "";
};
void PrintTo(const Watch& w, std::ostream* os) { *os << w.plugin; }

const Watch kWatches[] = {
    {"trae", Agent::TraeFamily, "trae_memory_watch", "TRAE_BIN",
     ".trae/memory/projects/c-Users-me-app/f/session_memory_" + kSession + ".jsonl"},
    {"trae_cn", Agent::TraeFamily, "trae_cn_memory_watch", "TRAE_CN_BIN",
     ".trae-cn/memory/projects/c-Users-me-app/f/session_memory_" + kSession + ".jsonl"},
    {"trae_work_cn", Agent::TraeFamily, "trae_work_memory_watch", "TRAE_WORK_CN_BIN",
     ".trae-cn/memory/projects/TRAE-SOLO-CN-ModularData-ai-agent-work-mode-projects-app/f/session_memory_" +
         kSession + ".jsonl"},
    {"claude_code", Agent::ClaudeCode, "claude_code_transcript_watch"},
    {"workbuddy", Agent::WorkBuddy, "workbuddy_gui_internal_agent"},
};

enum class Cut { BeforeTheText, InsideACharacter };
const Cut kCuts[] = {Cut::BeforeTheText, Cut::InsideACharacter};
std::string cut_name(Cut cut) { return cut == Cut::BeforeTheText ? "BeforeTheText" : "InsideACharacter"; }
void PrintTo(Cut cut, std::ostream* os) { *os << cut_name(cut); }

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

class ReplyWatch : public ::testing::TestWithParam<std::tuple<Watch, Cut>> {
 protected:
  const Watch& watch() const { return std::get<0>(GetParam()); }

  // The agent's file, what it holds before the run (an earlier turn,
  // answered), the lines of the new turn that come whole before the answer,
  // and the answer's line.
  fs::path file() const {
    switch (watch().agent) {
      case Agent::TraeFamily:
        return world_.home() / watch().log;
      case Agent::ClaudeCode:
        return world_.home() / ".claude/projects/-work-app" / (kSession + ".jsonl");
      case Agent::WorkBuddy:
        return world_.transcript(kSession);
    }
    return {};
  }
  std::string before() const {
    switch (watch().agent) {
      case Agent::TraeFamily:
        return memory_turn("old question", "old answer") + "\n";
      case Agent::ClaudeCode:
        return claude::user(kSession, "/work/app", "old question") +
               claude::assistant(kSession, "/work/app", "old answer");
      case Agent::WorkBuddy:
        return transcript_line("user", "old question") + "\n" + transcript_line("assistant", "old answer") +
               "\n";
    }
    return {};
  }
  std::string interim() const {
    switch (watch().agent) {
      case Agent::TraeFamily:
        return "";
      case Agent::ClaudeCode:
        return claude::user(kSession, "/work/app", "new question") +
               claude::assistant(kSession, "/work/app", "Looking into it");
      case Agent::WorkBuddy:
        return transcript_line("assistant", "Looking into it") + "\n";
    }
    return {};
  }
  std::string answer_line() const {
    switch (watch().agent) {
      case Agent::TraeFamily:
        return memory_turn("new question", std::string(kAnswer)) + "\n";
      case Agent::ClaudeCode:
        return claude::assistant(kSession, "/work/app", kAnswer);
      case Agent::WorkBuddy:
        return transcript_line("assistant", kAnswer) + "\n";
    }
    return {};
  }

  // The agent's writes: the lines before the answer and the answer's first
  // part in one write; then, after the gap, the rest.
  Json first_part() const {
    return {{"append", file().string()}, {"bytes_hex", hex(interim() + answer_line().substr(0, cut()))}};
  }
  Json rest_after_the_gap() const {
    return Json::array({step("sleep_ms", kGapMs),
                        {{"append", file().string()}, {"bytes_hex", hex(answer_line().substr(cut()))}}});
  }
  std::size_t cut() const {
    const std::size_t text = answer_line().find(kAnswer);
    return std::get<1>(GetParam()) == Cut::BeforeTheText ? text : text + 1;
  }

  // The sidecar with the agent in place, the agent's file holding `before()`.
  HostSession::Options sidecar() {
    write_text(file(), before());
    EnvChanges env = world_.env();
    env.emplace_back("ZUR_PLUGIN_ID", watch().plugin);
    for (const char* name :
         {"TRAE_BIN", "TRAE_CN_BIN", "TRAE_WORK_CN_BIN", "TRAE_SOLO_CN_BIN", "CLAUDE_CODE_BIN", "CLAUDE_BIN"})
      env.emplace_back(name, std::nullopt);
    switch (watch().agent) {
      case Agent::TraeFamily:
      case Agent::ClaudeCode: {
        // The command writes the first part and ends, so that the watch's
        // first look finds it; a process of the application's own writes the
        // rest. Claude Code prints nothing.
        const bool trae = watch().agent == Agent::TraeFamily;
        const fs::path program = install_fake_agent(world_.root() / "bin", trae ? "chat-program" : "claude");
        if (trae) env.emplace_back(watch().bin_variable, program.string());
        world_.script(Json::array({{{"steps", Json::array({step("drain_stdin", true), first_part(),
                                                           step("spawn", rest_after_the_gap())})}}}));
        break;
      }
      case Agent::WorkBuddy: {
        Json routes = agent_routes(204, 202);
        // Written once the prompt is taken; the watch looks every half second.
        Json after = rest_after_the_gap();
        after.insert(after.begin(), first_part());
        routes[1]["after"] = std::move(after);
        agent_ = std::make_unique<FakeDesktopAgent>(world_, "a", kSession, std::move(routes));
        break;
      }
    }
    return {.program = program_path("zur-agent-adapter-sidecar"), .env = std::move(env), .cwd = std::nullopt};
  }

  WorkBuddyWorld world_;
  std::unique_ptr<FakeDesktopAgent> agent_;
};

INSTANTIATE_TEST_SUITE_P(Watches, ReplyWatch,
                         ::testing::Combine(::testing::ValuesIn(kWatches), ::testing::ValuesIn(kCuts)),
                         [](const auto& info) {
                           return std::get<0>(info.param).plugin + "_" + cut_name(std::get<1>(info.param));
                         });

TEST_P(ReplyWatch, ALineCaughtHalfWrittenIsWaitedFor) {
  HostSession session(sidecar());
  const Json result = send_conversation(session, 1,
                                        {{"taskId", "t1"},
                                         {"externalSessionId", kSession},
                                         {"workspacePath", ""},
                                         {"prompt", "new question"},
                                         {"permissionMode", "auto"}});
  EXPECT_EQ(result["finalText"], std::string(kAnswer));
  EXPECT_EQ(result["error"], nullptr);
  EXPECT_EQ(result["metadata"], Json({{"source", watch().source}, {"attachmentCount", 0}}));
  shut_down(session);
}

}  // namespace
}  // namespace zur::test
