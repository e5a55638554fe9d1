// The generators behind session_tree: each agent's files in the shapes the
// agent writes (messages among tool calls, tool output and events), big tool
// output in half of the files, made from a fixed seed so every run and every
// machine gets the same bytes.
#include "session_trees.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string_view>

namespace zur::bench {
namespace {

namespace fs = std::filesystem;

// The number of session files generated per agent; file n is the nth file made, and a higher n is
// given a later modification time.
constexpr int kFiles = 2000;
// The newest files, n from 1400 to 1999, are hard-linked into the twin profile as well.
constexpr int kSmallFiles = 600;
// Every 97th file, at n = 5, 102, 199 and so on, is written as a sub-agent's file: 21 of the 2000.
constexpr int kSubagentEvery = 97;
// Written only after every file is in place, so an interrupted run leaves no marker and the next
// run starts over; a tree made under another marker name is regenerated.
constexpr std::string_view kDoneMarker = ".generated-v4";

// Lines of text, already escaped for a JSON string. Tool output is shell
// output and source code, ASCII but for the odd name; messages are prose,
// in some sessions Chinese.
std::vector<std::string> text_pieces(bool prose, bool chinese) {
  // A fixed seed per kind of text, separate from the writer's own generator, so each kind's 512
  // pieces are the same in every run however many sizes the writer draws later.
  std::mt19937_64 rng(prose ? (chinese ? 11 : 9) : 7);
  const std::vector<std::string> code = {"const",
                                         "auto",
                                         "return",
                                         "std::string",
                                         "if",
                                         "for",
                                         "error:",
                                         "warning:",
                                         "src/main.cpp:42:7",
                                         "\\\"quoted\\\"",
                                         "\\t",
                                         "{",
                                         "}",
                                         "=>",
                                         "0x1f",
                                         "&&",
                                         "npm",
                                         "test",
                                         "PASS",
                                         "(3 ms)"};
  const std::vector<std::string> english = {"the",      "build", "now",    "passes", "I",     "changed",
                                            "function", "to",    "handle", "empty",  "input", "and",
                                            "added",    "a",     "test",   "for",    "it."};
  const std::vector<std::string> chinese_words = {"\xE6\x88\x91",
                                                  "\xE4\xBF\xAE\xE6\x94\xB9\xE4\xBA\x86",
                                                  "\xE8\xBF\x99\xE4\xB8\xAA",
                                                  "\xE5\x87\xBD\xE6\x95\xB0",
                                                  "\xE6\xB5\x8B\xE8\xAF\x95",
                                                  "\xE9\x80\x9A\xE8\xBF\x87",
                                                  "\xEF\xBC\x8C",
                                                  "\xE3\x80\x82",
                                                  "build"};
  // Chinese is used only for prose; code pieces ignore the `chinese` flag.
  const auto& words = prose ? (chinese ? chinese_words : english) : code;
  std::vector<std::string> pieces;
  for (int i = 0; i < 512; ++i) {
    std::string piece;
    // Each piece has 4 to 23 words.
    const int count = 4 + static_cast<int>(rng() % 20);
    // Chinese words are joined with no space between them; code and English words each get a
    // trailing space.
    for (int w = 0; w < count; ++w) piece += words[rng() % words.size()] + (chinese && prose ? "" : " ");
    // Every 64th code piece (0, 64, 128 …) gets a word with non-ASCII bytes, so tool output is not
    // pure ASCII and a UTF-8 check has some work to do.
    if (!prose && i % 64 == 0) piece += "caf\xC3\xA9 ";
    // A backslash and an n, the JSON escape of a line break, so a piece can be placed into a JSON
    // string as it is.
    piece += "\\n";
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Where file n goes, and what a listing does with it.
struct Planned {
  fs::path relative;   // below the profile
  // False for sub-agent files that a listing skips; such files still count in the tree's total
  // bytes.
  bool opened = true;  // a listing reads it
  // False where the file is opened but yields no record, so it does not count toward the `kListed`
  // records.
  bool record = true;  // it gives a record
};

// What every agent's writer draws on: text of three kinds, random sizes from
// one seed, the line being written.
class Writer {
 public:
  // All writers seed their draws with 42, so the bytes depend only on the agent and on the order
  // in which `file` is called, from n = 0 upward.
  Writer()
      : code_(text_pieces(false, false)),
        english_(text_pieces(true, false)),
        chinese_(text_pieces(true, true)),
        rng_(42) {}
  virtual ~Writer() = default;
  virtual Planned plan(int n) const = 0;
  virtual std::string file(int n) = 0;

 protected:
  // Returns a value in [0, below); `below` must not be 0.
  std::size_t draw(std::size_t below) { return static_cast<std::size_t>(rng_() % below); }
  std::string code(std::size_t size) { return text(code_, size); }
  // Files whose n is a multiple of 3 get Chinese prose, and all other files get English.
  std::string prose(int n, std::size_t size) { return text(n % 3 == 0 ? chinese_ : english_, size); }
  // Tool output: now and then very large in the files that have big output.
  std::string output(bool big_outputs) {
    // In files with big output, one call in three (on average) gets 20,000 to 23,999 bytes; every
    // other call gets 200 to 1,699.
    return code(big_outputs && draw(3) == 0 ? 20'000 + draw(4'000) : 200 + draw(1500));
  }
  // Odd n: half of the files.
  static bool big_outputs(int n) { return n % 2 == 1; }
  static bool subagent(int n) { return n % kSubagentEvery == 5; }
  // The same n and salt always give the same id, so `plan` and `file` agree on a session's name;
  // different salts give different ids for the same n.
  static std::string uuid(int n, int salt) {
    return fmt::format(
        "{:08x}-1c2d-7e3f-8a9b-{:012x}", 0x01990000 + n,
        (static_cast<std::uint64_t>(n) * 2654435761u + static_cast<std::uint64_t>(salt)) & 0xffffffffffff);
  }
  static std::string stamp(int line) {
    return fmt::format("2026-06-01T10:{:02}:{:02}.{:03}Z", line / 3600 % 60, line / 60 % 60, line % 1000);
  }

  // The file being built: each `file` clears it first and returns a copy of it.
  std::string out_;

 private:
  // Appends whole pieces until the text reaches `size`, so it may run past `size` by up to one
  // piece; a size of 0 gives an empty string.
  std::string text(const std::vector<std::string>& pieces, std::size_t size) {
    std::string t;
    while (t.size() < size) t += pieces[rng_() % pieces.size()];
    return t;
  }

  std::vector<std::string> code_;
  std::vector<std::string> english_;
  std::vector<std::string> chinese_;
  std::mt19937_64 rng_;
};

// ~/.codex/sessions: rollouts in the line shapes of current Codex (every line
// has an "ordinal" between "timestamp" and "type").
class CodexWriter final : public Writer {
 public:
  // With 170 files per month folder and 28 day folders, file 1999 goes under month 12 and day 12.
  // `plan` draws nothing, so calling it does not change the bytes that `file` writes.
  Planned plan(int n) const override {
    return {.relative = fs::path(".codex/sessions/2026") / fmt::format("{:02}", 1 + n / 170) /
                        fmt::format("{:02}", 1 + n % 28) /
                        fmt::format("rollout-2026-06-01T10-00-00-{:06}.jsonl", n),
            .opened = true,
            .record = !subagent(n)};
  }

  std::string file(int n) override {
    out_.clear();
    // Ordinals, and the timestamps derived from them, restart at 0 in every file.
    ordinal_ = 0;
    // Only sub-agent files carry the thread source member, and the working directory ends in n mod
    // 37, so the files spread over 37 projects.
    line(
        "session_meta",
        fmt::format(
            R"({{"id":"{}","timestamp":"2026-06-01T10:00:00.000Z","cwd":"/home/dev/projects/app{}",)"
            R"("originator":"codex_cli_rs","cli_version":"0.169.0",{}"source":"cli",)"
            R"("model_provider":"openai","base_instructions":{{"text":"{}"}},)"
            R"("git":{{"commit_hash":"abc123","branch":"main","repository_url":"git@example.com:app.git"}}}})",
            uuid(n, 0), n % 37, subagent(n) ? R"("thread_source":"subagent",)" : "", code(3000)));
    line(
        "response_item",
        R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"<permissions instructions>\nsandbox: workspace-write\n</permissions instructions>"}]})");
    line(
        "response_item",
        R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>\n  <cwd>/home/dev/projects/app</cwd>\n  <approval_policy>on-request</approval_policy>\n</environment_context>"}]})");
    // 25 to 88 turns per file.
    const std::size_t turns = 25 + draw(64);
    for (std::size_t t = 0; t < turns; ++t) turn(n, t);
    return out_;
  }

 private:
  void turn(int n, std::size_t t) {
    const std::string asked = prose(n, 40 + draw(400));
    line(
        "turn_context",
        R"({"turn_id":"t1","cwd":"/home/dev/projects/app","approval_policy":"on-request","sandbox_policy":{"type":"workspace-write"},"model":"gpt-5.3-codex","effort":"medium","summary":"auto"})");
    line("event_msg", R"({"type":"task_started","turn_id":"t1","model_context_window":272000})");
    line("response_item",
         fmt::format(R"({{"type":"message","role":"user","content":[{{"type":"input_text","text":"{}"}}]}})",
                     asked));
    line("event_msg", fmt::format(R"({{"type":"user_message","message":"{}","images":[]}})", asked));
    // One or two tool calls per turn.
    const std::size_t calls = 1 + draw(2);
    for (std::size_t c = 0; c < calls; ++c) {
      line("event_msg", R"({"type":"agent_reasoning","text":"Looking at the failing test first."})");
      line(
          "response_item",
          fmt::format(
              R"({{"type":"reasoning","summary":[{{"type":"summary_text","text":"Inspecting"}}],"content":null,"encrypted_content":"{}"}})",
              std::string(300 + draw(1500), 'Q')));
      line(
          "response_item",
          fmt::format(
              R"({{"type":"function_call","name":"exec_command","arguments":"{{\"cmd\":\"rg -n foo src\",\"workdir\":\"/home/dev/projects/app\"}}","call_id":"call_{}_{}"}})",
              t, c));
      // Codex output is drawn here rather than by `output`: one call in ten in the big-output
      // files gets 20,000 to 179,999 bytes.
      const std::string shown =
          code(big_outputs(n) && draw(10) == 0 ? 20'000 + draw(160'000) : 200 + draw(1500));
      // The same output goes into both the event line and the function call output line, so a big
      // output costs twice its size.
      line(
          "event_msg",
          fmt::format(
              R"({{"type":"exec_command_end","call_id":"call_{}_{}","exit_code":0,"aggregated_output":"{}","duration":{{"secs":0,"nanos":31000000}}}})",
              t, c, shown));
      line(
          "response_item",
          fmt::format(
              R"({{"type":"function_call_output","call_id":"call_{}_{}","output":"Exit code: 0\nWall time: 0.0 seconds\nOutput:\n{}"}})",
              t, c, shown));
      line(
          "event_msg",
          R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":12000,"cached_input_tokens":9000,"output_tokens":300,"reasoning_output_tokens":120,"total_tokens":12300},"model_context_window":272000},"rate_limits":null})");
    }
    const std::string said = prose(n, 80 + draw(1200));
    line("event_msg",
         fmt::format(R"({{"type":"agent_message","message":"{}","phase":"final_answer"}})", said));
    line(
        "response_item",
        fmt::format(
            R"({{"type":"message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}],"phase":"final_answer"}})",
            said));
    line("event_msg", R"({"type":"task_complete","turn_id":"t1","last_agent_message":null})");
  }

  // Each call writes one line and advances `ordinal_`, so ordinals count the lines of the file
  // from 0.
  void line(std::string_view type, std::string_view payload) {
    fmt::format_to(std::back_inserter(out_), R"({{"timestamp":"{}","ordinal":{},"type":"{}","payload":{}}})",
                   stamp(ordinal_), ordinal_, type, payload);
    out_ += '\n';
    ++ordinal_;
  }

  int ordinal_ = 0;
};

// ~/.claude/projects/<folder>/<session>.jsonl in the line shapes Claude Code
// 2.1 writes: every line carries the envelope (uuids, cwd, version, branch),
// tool results come back as user lines with the output twice (the message
// and "toolUseResult"). A sub-agent's transcript lies below "subagents".
class ClaudeWriter final : public Writer {
 public:
  // The folder ends in n mod 37, matching the working directory that `file` writes.
  Planned plan(int n) const override {
    const fs::path project = fs::path(".claude/projects") / fmt::format("-home-dev-projects-app{}", n % 37);
    // A sub-agent file goes under the folder of file n − 1's session; n − 1 is never a sub-agent
    // file itself (n mod 97 is then 4), so that session exists. These files are neither opened nor
    // counted as records.
    if (subagent(n))
      return {.relative = project / uuid(n - 1, 0) / "subagents" / fmt::format("agent-{:08x}.jsonl", n),
              .opened = false,
              .record = false};
    // The file is named after the same id, uuid(n, 0), that `file` writes as the session id.
    return {.relative = project / (uuid(n, 0) + ".jsonl"), .opened = true, .record = true};
  }

  std::string file(int n) override {
    out_.clear();
    line_ = 0;
    // Each envelope line reads `session_` and `cwd_`, so both must be set before the first line is
    // written.
    session_ = uuid(n, 0);
    cwd_ = fmt::format("/home/dev/projects/app{}", n % 37);
    out_ += fmt::format(
        R"({{"type":"file-history-snapshot","messageId":"{}","snapshot":{{"messageId":"{}","trackedFileBackups":{{}},"timestamp":"{}"}},"isSnapshotUpdate":false}})",
        uuid(n, 1), uuid(n, 1), stamp(0));
    out_ += '\n';
    // The first numbered line; the snapshot line above does not advance `line_`.
    envelope(
        "user", R"("isMeta":true,)",
        R"({"role":"user","content":"<local-command-caveat>Caveat: the messages below were generated by the user while running local commands.</local-command-caveat>"})");
    // 10 to 31 turns per file.
    const std::size_t turns = 10 + draw(22);
    for (std::size_t t = 0; t < turns; ++t) turn(n);
    return out_;
  }

 private:
  void turn(int n) {
    envelope("user", R"("thinkingMetadata":{"level":"high","disabled":false,"triggers":[]},)",
             fmt::format(R"({{"role":"user","content":"{}"}})", prose(n, 40 + draw(400))));
    assistant(R"([{"type":"thinking","thinking":"Let me look at the code first.","signature":")" +
              std::string(400 + draw(800), 'S') + R"("}])");
    const std::size_t calls = 1 + draw(2);
    for (std::size_t c = 0; c < calls; ++c) {
      // 60 random bits, printed as 16 hex digits padded with zeros.
      const std::string tool = fmt::format("toolu_01{:016x}", draw(1ull << 60));
      assistant(fmt::format(
          R"([{{"type":"tool_use","id":"{}","name":"Bash","input":{{"command":"rg -n foo src","description":"Search the sources"}}}}])",
          tool));
      // The output goes out twice, once in the message's tool result and once in the tail's
      // stdout.
      const std::string shown = output(big_outputs(n));
      envelope(
          "user", "",
          fmt::format(
              R"({{"role":"user","content":[{{"tool_use_id":"{}","type":"tool_result","content":"{}","is_error":false}}]}})",
              tool, shown),
          fmt::format(R"(,"toolUseResult":{{"stdout":"{}","stderr":"","interrupted":false,"isImage":false}})",
                      shown));
    }
    assistant(fmt::format(R"([{{"type":"text","text":"{}"}}])", prose(n, 80 + draw(1200))));
  }

  // Each assistant line draws two ids, one for the message and one for the request, so every call
  // moves the generator on by two draws.
  void assistant(std::string_view content) {
    envelope(
        "assistant", "",
        fmt::format(
            R"({{"model":"claude-sonnet-4-5-20250929","id":"msg_01{:016x}","type":"message","role":"assistant","content":{},"stop_reason":null,"stop_sequence":null,"usage":{{"input_tokens":3,"cache_creation_input_tokens":1200,"cache_read_input_tokens":15000,"cache_creation":{{"ephemeral_5m_input_tokens":1200,"ephemeral_1h_input_tokens":0}},"output_tokens":200,"service_tier":"standard"}}}})",
            draw(1ull << 60), content),
        fmt::format(R"(,"requestId":"req_011{:016x}")", draw(1ull << 60)));
  }

  // `extra` is placed before "type" and must end in a comma; `tail` comes after the message and
  // must start with one. Line k's parent is uuid(k, 7) and its own id is uuid(k + 1, 7), so each
  // line names the line before it as its parent.
  void envelope(std::string_view type, std::string_view extra, std::string_view message,
                std::string_view tail = "") {
    fmt::format_to(
        std::back_inserter(out_),
        R"({{"parentUuid":"{}","isSidechain":false,"userType":"external","cwd":"{}","sessionId":"{}","version":"2.1.3","gitBranch":"main",{}"type":"{}","message":{}{},"uuid":"{}","timestamp":"{}"}})",
        uuid(line_, 7), cwd_, session_, extra, type, message, tail, uuid(line_ + 1, 7), stamp(line_));
    out_ += '\n';
    ++line_;
  }

  // Counts the envelope lines of the current file; it is reset by `file`.
  int line_ = 0;
  std::string session_;
  std::string cwd_;
};

// ~/.cursor/projects/<folder>/agent-transcripts/<session>.jsonl: the agent's
// transcript, the user's question wrapped in <user_query>, tool calls and
// their results between the answers.
class CursorWriter final : public Writer {
 public:
  // The folder ends in n mod 37, like the other writers' project folders.
  Planned plan(int n) const override {
    const fs::path folder =
        fs::path(".cursor/projects") / fmt::format("home-dev-projects-app{}", n % 37) / "agent-transcripts";
    // Sub-agent transcripts go into a subfolder; they are neither opened by a listing nor counted
    // as records.
    if (subagent(n))
      return {.relative = folder / "subagents" / (uuid(n, 0) + ".jsonl"), .opened = false, .record = false};
    return {.relative = folder / (uuid(n, 0) + ".jsonl"), .opened = true, .record = true};
  }

  // 20 to 59 turns, each with 1 to 3 tool calls and their results, and no envelope on any line.
  std::string file(int n) override {
    out_.clear();
    const std::size_t turns = 20 + draw(40);
    for (std::size_t t = 0; t < turns; ++t) {
      line(fmt::format(
          R"({{"role":"user","message":{{"content":[{{"type":"text","text":"<user_info>\nOS: linux\nWorkspace: /home/dev/projects/app\n</user_info>\n<user_query>\n{}\n</user_query>"}}]}}}})",
          prose(n, 40 + draw(400))));
      const std::size_t calls = 1 + draw(3);
      for (std::size_t c = 0; c < calls; ++c) {
        line(fmt::format(
            R"({{"role":"assistant","message":{{"content":[{{"type":"tool_use","name":"Shell","input":{{"command":"rg -n foo src","id":"call_{:x}"}}}}]}}}})",
            draw(1ull << 40)));
        line(fmt::format(
            R"({{"role":"tool","message":{{"content":[{{"type":"tool_result","content":"{}"}}]}}}})",
            output(big_outputs(n))));
      }
      line(fmt::format(R"({{"role":"assistant","message":{{"content":[{{"type":"text","text":"{}"}}]}}}})",
                       prose(n, 80 + draw(1200))));
    }
    return out_;
  }

 private:
  // `text` must be a whole JSON object already, since nothing is added to it but the line end.
  void line(std::string_view text) {
    out_ += text;
    out_ += '\n';
  }
};

// ~/.workbuddy/projects/<folder>/<session>.jsonl: message, function call and
// call output lines, each with the workspace.
class WorkBuddyWriter final : public Writer {
 public:
  // Every file is opened and gives a record; this writer makes no sub-agent files.
  Planned plan(int n) const override {
    return {.relative = fs::path(".workbuddy/projects") / fmt::format("c-Users-dev-projects-app{}", n % 37) /
                        (uuid(n, 0) + ".jsonl"),
            .opened = true,
            .record = true};
  }

  std::string file(int n) override {
    out_.clear();
    // The doubled backslashes are JSON escapes, so the path reads with single backslashes once the
    // JSON is parsed.
    cwd_ = fmt::format(R"(C:\\Users\\dev\\projects\\app{})", n % 37);
    const std::size_t turns = 20 + draw(40);
    for (std::size_t t = 0; t < turns; ++t) {
      line(fmt::format(
          R"({{"id":"{:x}","type":"message","role":"user","content":[{{"type":"input_text","text":"<system-reminder>Keep answers short.</system-reminder>\n<user_query>{}</user_query>"}}])",
          draw(1ull << 40), prose(n, 40 + draw(400))));
      const std::size_t calls = 1 + draw(3);
      for (std::size_t c = 0; c < calls; ++c) {
        const auto call = draw(1ull << 40);
        line(fmt::format(
            R"({{"id":"{:x}","type":"function_call","name":"execute_command","arguments":"{{\"command\":\"rg -n foo src\"}}","call_id":"call_{:x}")",
            draw(1ull << 40), call));
        line(fmt::format(R"({{"id":"{:x}","type":"function_call_output","call_id":"call_{:x}","output":"{}")",
                         draw(1ull << 40), call, output(big_outputs(n))));
      }
      line(fmt::format(
          R"({{"id":"{:x}","type":"message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}])",
          draw(1ull << 40), prose(n, 80 + draw(1200))));
    }
    return out_;
  }

 private:
  // The line's own members so far; the workspace and time close it.
  void line(std::string_view members) {
    // The members passed in open the object but leave it unclosed; this line adds the working
    // directory, a timestamp and the closing brace. Each timestamp is drawn afresh within a window
    // of one million above a fixed base, so timestamps are not in line order.
    fmt::format_to(std::back_inserter(out_), R"({},"cwd":"{}","timestamp":{}}})", members, cwd_,
                   1780000000000 + draw(1'000'000));
    out_ += '\n';
  }

  std::string cwd_;
};

// ~/.trae/memory/projects/<folder>/<folder>/session_memory_<id>.jsonl: a line
// per turn with the intent, the outcome and the tools the turn ran.
class TraeWriter final : public Writer {
 public:
  // Every file is opened and gives a record.
  Planned plan(int n) const override {
    return {.relative = fs::path(".trae/memory/projects") /
                        fmt::format("c-Users-dev-projects-app{}", n % 37) / "memory" /
                        fmt::format("session_memory_{}.jsonl", uuid(n, 0)),
            .opened = true,
            .record = true};
  }

  // One line per turn (20 to 59 of them), with 1 to 3 tool runs collected into that line's array.
  std::string file(int n) override {
    out_.clear();
    const std::size_t turns = 20 + draw(40);
    for (std::size_t t = 0; t < turns; ++t) {
      std::string tools;
      const std::size_t calls = 1 + draw(3);
      for (std::size_t c = 0; c < calls; ++c) {
        // Commas go between the entries only, never before the first one.
        if (c > 0) tools += ',';
        tools += fmt::format(R"({{"name":"run_command","input":"rg -n foo src","output":"{}"}})",
                             output(big_outputs(n)));
      }
      // The intent is drawn before the outcome, as the arguments are listed in that order.
      fmt::format_to(std::back_inserter(out_),
                     R"({{"turn":{},"timestamp":"{}","intent":"{}","tools":[{}],"outcome":"{}"}})", t,
                     stamp(t), prose(n, 40 + draw(400)), tools, prose(n, 80 + draw(1200)));
      out_ += '\n';
    }
    return out_;
  }
};

// Returns null for a name it does not know; `session_tree` reports it and exits.
std::unique_ptr<Writer> writer_for(const std::string& agent) {
  if (agent == "codex") return std::make_unique<CodexWriter>();
  if (agent == "claude_code") return std::make_unique<ClaudeWriter>();
  if (agent == "cursor") return std::make_unique<CursorWriter>();
  if (agent == "workbuddy") return std::make_unique<WorkBuddyWriter>();
  if (agent == "trae") return std::make_unique<TraeWriter>();
  return nullptr;
}

fs::file_time_type modified(int n) {
  // Computed once per process, 200 days before the first call, so every tree made in one run
  // shares the same start.
  static const auto start = fs::file_time_type::clock::now() - std::chrono::hours(24 * 200);
  // Seven minutes apart: file 0 gets the start time and file 1999 gets 13,993 minutes later, so a
  // higher n is always newer.
  return start + std::chrono::minutes(n * 7);
}

void generate(Writer& writer, const SessionTree& tree) {
  // A tree whose marker is present is used as it stands, and the writer draws nothing.
  if (fs::exists(tree.profile / kDoneMarker)) return;
  std::fprintf(stderr, "generating %s sessions under %s ...\n", tree.plugin.c_str(), tree.profile.c_str());
  // Both profiles are cleared so that files from a partial run cannot survive into the new tree.
  fs::remove_all(tree.profile);
  fs::remove_all(tree.small_profile);
  for (int n = 0; n < kFiles; ++n) {
    const fs::path file = tree.profile / writer.plan(n).relative;
    fs::create_directories(file.parent_path());
    const std::string contents = writer.file(n);
    // Written in binary mode so the bytes are exactly those that `file` built.
    std::ofstream(file, std::ios::binary)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Set only after the stream above is closed, since a later write would move the time again.
    fs::last_write_time(file, modified(n));
    // For n ≥ 1400: the newest 600 files.
    if (n >= kFiles - kSmallFiles) {
      const fs::path twin = tree.small_profile / writer.plan(n).relative;
      fs::create_directories(twin.parent_path());
      // A hard link shares the file's data and modification time, so the twin costs no extra space
      // and lists in the same order.
      fs::create_hard_link(file, twin);
    }
  }
  // Written last, so a marker means every file and link above is in place.
  std::ofstream(tree.profile / kDoneMarker) << "done\n";
}

}  // namespace

// Listed in the same order and spelled the same as the names that `writer_for` accepts.
const std::vector<std::string>& tree_agents() {
  static const std::vector<std::string> agents = {"codex", "claude_code", "cursor", "workbuddy", "trae"};
  return agents;
}

SessionTree session_tree(const std::string& agent, const fs::path& base) {
  auto writer = writer_for(agent);
  if (!writer) {
    std::fprintf(stderr, "no tree for %s\n", agent.c_str());
    std::exit(2);
  }
  // The twin profile lies beside the main one, named after the agent with "-600" appended.
  SessionTree tree{.plugin = agent, .profile = base / agent, .small_profile = base / (agent + "-600")};
  generate(*writer, tree);
  tree.files = kFiles;
  std::size_t records = 0;
  // Newest first is the reverse of the order the files were made in.
  for (int n = kFiles - 1; n >= 0; --n) {
    // `plan` is pure, so this finds the same paths that `generate` wrote, even when generation was
    // skipped.
    const Planned planned = writer->plan(n);
    const fs::path file = tree.profile / planned.relative;
    tree.bytes += fs::file_size(file);
    // Every file adds to the total bytes. A file is opened only while fewer than `kListed` records
    // have been found, so for a Codex tree a sub-agent file (opened, no record) is added to the
    // list without using up one of the 500.
    if (!planned.opened || records >= kListed) continue;
    tree.opened.push_back(file);
    tree.opened_bytes += fs::file_size(file);
    // The loop stops adding files after the 500th record; files older than that count only toward
    // the total bytes.
    if (planned.record) ++records;
  }
  return tree;
}

}  // namespace zur::bench
