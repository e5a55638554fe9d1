// The Codex session listing as a host sees it: from starting the program to
// the last byte of its reply, through the real `zur-agent-adapter-sidecar`
// and `zur-codex-adapter`, against `cat` of the files that the listing opens.
//
// The first run generates a profile with a Codex sessions tree in the shape
// current Codex writes (every line has an "ordinal" between "timestamp" and
// "type"; events, reasoning, tool calls and their output beside the
// messages): 2,000 rollouts of about 2.3 GB, big tool outputs in about half
// of them. It lands under ZUR_BENCH_CODEX_PROFILE (default
// /tmp/zur-codex-bench-profile) and is reused by later runs; it is never part
// of the tree. A second profile beside it holds hard links to the newest 600
// files only, to show that memory does not grow with the files beyond the
// 500 a listing opens.
//
// Usage: codex_sessions_bench [rounds]   (default 7; medians of interleaved runs)
// ZUR_BENCH_PROGRAMS=<folder> runs the programs found there instead;
// ZUR_BENCH_BEFORE=<folder> adds an earlier build's programs to every round.
#include <fcntl.h>
#include <fmt/core.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "sessions/codex_reader.h"
#include "sessions/session_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zur;

constexpr int kSessions = 2000;
constexpr int kSubagentEvery = 97;
constexpr std::string_view kDoneMarker = ".generated-v3";

// Lines of text, already escaped for a JSON string. Tool output is shell
// output and source code, ASCII but for the odd name; messages are prose,
// in some sessions Chinese.
std::vector<std::string> text_pieces(bool prose, bool chinese) {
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
  const auto& words = prose ? (chinese ? chinese_words : english) : code;
  std::vector<std::string> pieces;
  for (int i = 0; i < 512; ++i) {
    std::string piece;
    const int count = 4 + static_cast<int>(rng() % 20);
    for (int w = 0; w < count; ++w) piece += words[rng() % words.size()] + (chinese && prose ? "" : " ");
    if (!prose && i % 64 == 0) piece += "caf\xC3\xA9 ";
    piece += "\\n";
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// One rollout in the line shapes of current Codex.
class SessionWriter {
 public:
  SessionWriter()
      : code_(text_pieces(false, false)),
        english_(text_pieces(true, false)),
        chinese_(text_pieces(true, true)),
        rng_(42) {}

  std::string session(int n, bool subagent, bool big_outputs) {
    out_.clear();
    ordinal_ = 0;
    const auto& prose = n % 3 == 0 ? chinese_ : english_;
    const std::string id = fmt::format("0199{:04x}-1c2d-7e3f-8a9b-{:012x}", n, rng_() & 0xffffffffffff);
    line(
        "session_meta",
        fmt::format(
            R"({{"id":"{}","timestamp":"2026-06-01T10:00:00.000Z","cwd":"/home/dev/projects/app{}",)"
            R"("originator":"codex_cli_rs","cli_version":"0.169.0",{}"source":"cli",)"
            R"("model_provider":"openai","base_instructions":{{"text":"{}"}},)"
            R"("git":{{"commit_hash":"abc123","branch":"main","repository_url":"git@example.com:app.git"}}}})",
            id, n % 37, subagent ? R"("thread_source":"subagent",)" : "", text(code_, 3000)));
    line(
        "response_item",
        R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"<permissions instructions>\nsandbox: workspace-write\n</permissions instructions>"}]})");
    line(
        "response_item",
        R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>\n  <cwd>/home/dev/projects/app</cwd>\n  <approval_policy>on-request</approval_policy>\n</environment_context>"}]})");
    const int turns = 25 + static_cast<int>(rng_() % 64);
    for (int t = 0; t < turns; ++t) {
      const std::string asked = text(prose, 40 + rng_() % 400);
      line(
          "turn_context",
          R"({"turn_id":"t1","cwd":"/home/dev/projects/app","approval_policy":"on-request","sandbox_policy":{"type":"workspace-write"},"model":"gpt-5.3-codex","effort":"medium","summary":"auto"})");
      line("event_msg", R"({"type":"task_started","turn_id":"t1","model_context_window":272000})");
      line(
          "response_item",
          fmt::format(R"({{"type":"message","role":"user","content":[{{"type":"input_text","text":"{}"}}]}})",
                      asked));
      line("event_msg", fmt::format(R"({{"type":"user_message","message":"{}","images":[]}})", asked));
      const int calls = 1 + static_cast<int>(rng_() % 2);
      for (int c = 0; c < calls; ++c) {
        line("event_msg", R"({"type":"agent_reasoning","text":"Looking at the failing test first."})");
        line(
            "response_item",
            fmt::format(
                R"({{"type":"reasoning","summary":[{{"type":"summary_text","text":"Inspecting"}}],"content":null,"encrypted_content":"{}"}})",
                std::string(300 + rng_() % 1500, 'Q')));
        line(
            "response_item",
            fmt::format(
                R"({{"type":"function_call","name":"exec_command","arguments":"{{\"cmd\":\"rg -n foo src\",\"workdir\":\"/home/dev/projects/app\"}}","call_id":"call_{}_{}"}})",
                t, c));
        const std::size_t output =
            big_outputs && rng_() % 10 == 0 ? 20'000 + rng_() % 160'000 : 200 + rng_() % 1500;
        const std::string shown = text(code_, output);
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
      const std::string said = text(prose, 80 + rng_() % 1200);
      line("event_msg",
           fmt::format(R"({{"type":"agent_message","message":"{}","phase":"final_answer"}})", said));
      line(
          "response_item",
          fmt::format(
              R"({{"type":"message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}],"phase":"final_answer"}})",
              said));
      line("event_msg", R"({"type":"task_complete","turn_id":"t1","last_agent_message":null})");
    }
    return out_;
  }

 private:
  void line(std::string_view type, std::string_view payload) {
    fmt::format_to(
        std::back_inserter(out_),
        R"({{"timestamp":"2026-06-01T10:{:02}:{:02}.{:03}Z","ordinal":{},"type":"{}","payload":{}}})",
        ordinal_ / 3600 % 60, ordinal_ / 60 % 60, ordinal_ % 1000, ordinal_, type, payload);
    out_ += '\n';
    ++ordinal_;
  }
  std::string text(const std::vector<std::string>& pieces, std::size_t size) {
    std::string t;
    while (t.size() < size) t += pieces[rng_() % pieces.size()];
    return t;
  }

  std::vector<std::string> code_;
  std::vector<std::string> english_;
  std::vector<std::string> chinese_;
  std::mt19937_64 rng_;
  std::string out_;
  int ordinal_ = 0;
};

fs::path rollout_folder(const fs::path& root, int n) {
  return root / "2026" / fmt::format("{:02}", 1 + n / 170) / fmt::format("{:02}", 1 + n % 28);
}

void generate(const fs::path& profile, const fs::path& small_profile) {
  if (fs::exists(profile / kDoneMarker)) return;
  std::fprintf(stderr, "generating Codex sessions under %s ...\n", profile.c_str());
  const fs::path root = profile / ".codex" / "sessions";
  fs::remove_all(profile / ".codex");
  fs::remove_all(small_profile / ".codex");
  SessionWriter writer;
  const auto start = fs::file_time_type::clock::now() - std::chrono::hours(24 * 200);
  for (int n = 0; n < kSessions; ++n) {
    const fs::path folder = rollout_folder(root, n);
    fs::create_directories(folder);
    const fs::path file = folder / fmt::format("rollout-2026-06-01T10-00-00-{:06}.jsonl", n);
    const std::string contents = writer.session(n, n % kSubagentEvery == 5, n % 2 == 1);
    std::ofstream(file, std::ios::binary)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    fs::last_write_time(file, start + std::chrono::minutes(n * 7));
    // The small profile: the same newest 600 files, as hard links.
    if (n >= kSessions - 600) {
      const fs::path twin = rollout_folder(small_profile / ".codex" / "sessions", n);
      fs::create_directories(twin);
      fs::create_hard_link(file, twin / file.filename());
    }
  }
  std::ofstream(profile / kDoneMarker) << "done\n";
}

// ---------------------------------------------------------------- children

struct Run {
  double ms = 0;          // start to the last byte of the reply (or of cat's output)
  double cpu_ms = 0;      // user and system time of the child, all threads
  long peak_kb = 0;       // the child's peak resident set
  std::size_t bytes = 0;  // bytes read from the child
  std::string body;       // the reply body (programs only)
};

// VmHWM of a running process, in KiB.
long high_water_kb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Starts `argv` with HOME=profile, writes `request` (when not empty) as one
// frame, reads standard output until the frame's body is complete (or until
// end of output for cat), then asks it to shut down and reaps it. `keep`
// keeps the reply's body.
Run run_child(const std::vector<std::string>& argv, const fs::path& profile, const std::string& request,
              bool keep = false) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  const std::string home = "HOME=" + profile.string();
  std::vector<std::string> env_text = {home, "PATH=/usr/bin:/bin", "ZUR_PLUGIN_ID=codex"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (!request.empty()) {
    const std::string frame = fmt::format("Content-Length: {}\r\n\r\n{}", request.size(), request);
    if (write(in_pipe[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
  }
  Run run;
  // The reply is kept only when asked for; otherwise it is counted and
  // dropped, as cat's output is, so that both are read alike.
  std::string got;
  std::vector<char> buffer(1 << 20);
  std::size_t want = std::string::npos;  // header plus body, once the header is in
  for (;;) {
    const ssize_t n = read(out_pipe[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    run.bytes += static_cast<std::size_t>(n);
    if (request.empty()) continue;
    if (keep || want == std::string::npos) got.append(buffer.data(), static_cast<std::size_t>(n));
    if (want == std::string::npos) {
      const auto end = got.find("\r\n\r\n");
      if (end != std::string::npos) want = end + 4 + std::stoull(got.substr(got.find(':') + 1));
    }
    if (want != std::string::npos && run.bytes >= want) break;
  }
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!request.empty()) {
    // The child's own high-water mark, read while it still runs: the rusage
    // of a spawned child would start from this (much larger) process's.
    run.peak_kb = high_water_kb(pid);
    const std::string shutdown = R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})";
    const std::string frame = fmt::format("Content-Length: {}\r\n\r\n{}", shutdown.size(), shutdown);
    if (write(in_pipe[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
  }
  close(in_pipe[1]);
  while (read(out_pipe[0], buffer.data(), buffer.size()) > 0) {
  }
  close(out_pipe[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto ms_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  run.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
  if (!request.empty()) {
    if (want == std::string::npos || run.bytes < want) {
      std::fprintf(stderr, "%s gave no whole reply\n", argv[0].c_str());
      std::exit(1);
    }
    if (keep) run.body = got.substr(got.find("\r\n\r\n") + 4);
  }
  return run;
}

std::vector<std::string> cat_of(const std::vector<fs::path>& files) {
  std::vector<std::string> argv = {"/bin/cat"};
  for (const auto& f : files) argv.push_back(f.string());
  return argv;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Series {
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  long peak_kb = 0;
  std::size_t bytes = 0;
  void add(const Run& run) {
    ms.push_back(run.ms);
    cpu_ms.push_back(run.cpu_ms);
    peak_kb = std::max(peak_kb, run.peak_kb);
    bytes = run.bytes;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const char* named = std::getenv("ZUR_BENCH_CODEX_PROFILE");
  const fs::path profile = named ? named : "/tmp/zur-codex-bench-profile";
  const fs::path small_profile = profile.string() + "-600";
  generate(profile, small_profile);
  // ZUR_BENCH_PROGRAMS names another folder of the programs to measure;
  // ZUR_BENCH_BEFORE one of an earlier build, measured in the same rounds
  // (and its replies compared byte for byte with these).
  struct Build {
    std::string label;
    fs::path sidecar;
    fs::path codex_adapter;
  };
  std::vector<Build> builds;
  const auto add_build = [&builds](std::string label, const fs::path& folder) {
    builds.push_back({std::move(label), folder / "zur-agent-adapter-sidecar", folder / "zur-codex-adapter"});
  };
  const char* programs = std::getenv("ZUR_BENCH_PROGRAMS");
  add_build("", programs ? programs : ZUR_PROGRAMS_DIR);
  if (const char* before = std::getenv("ZUR_BENCH_BEFORE")) add_build("before: ", before);

  // What a listing of 500 opens, and the session it ends with.
  setenv("HOME", profile.c_str(), 1);
  std::vector<fs::path> collected;
  if (!sessions::collect_jsonl_files(profile / ".codex" / "sessions", collected)) return 1;
  const auto ordered = sessions::newest_first(collected);
  std::vector<fs::path> opened;
  std::string last_id;
  std::uintmax_t all_bytes = 0;
  std::uintmax_t opened_bytes = 0;
  for (const auto& path : ordered) all_bytes += fs::file_size(path);
  for (const auto& path : ordered) {
    opened.push_back(path);
    opened_bytes += fs::file_size(path);
    if (auto record = sessions::read_codex_session(path).value()) last_id = record->external_session_id;
    if (opened.size() >= 500 && !last_id.empty()) break;
  }
  // "sessions/get" in zur-codex-adapter reads in collection order up to the match.
  std::vector<fs::path> lookup_opened;
  for (const auto& path : collected) {
    lookup_opened.push_back(path);
    if (auto record = sessions::read_codex_session(path).value();
        record && record->external_session_id == last_id)
      break;
  }
  std::uintmax_t lookup_bytes = 0;
  for (const auto& path : lookup_opened) lookup_bytes += fs::file_size(path);

  const std::string discover =
      R"({"jsonrpc":"2.0","id":1,"method":"sessions/discover","params":{"limit":500}})";
  const std::string get = fmt::format(
      R"({{"jsonrpc":"2.0","id":2,"method":"sessions/get","params":{{"externalSessionId":"{}"}}}})", last_id);

  std::map<std::string, Series> series;
  for (int round = 0; round < rounds; ++round) {
    series["cat, listing's files"].add(run_child(cat_of(opened), profile, ""));
    series["cat, lookup's files"].add(run_child(cat_of(lookup_opened), profile, ""));
    std::vector<std::string> replies;
    for (const auto& build : builds) {
      const auto measure = [&](const std::string& what, const fs::path& program, const fs::path& home,
                               const std::string& request) {
        Run run = run_child({program.string()}, home, request, round == 0);
        series[build.label + what].add(run);
        if (round == 0) replies.push_back(std::move(run.body));
      };
      measure("sidecar discover", build.sidecar, profile, discover);
      measure("codex-adapter discover", build.codex_adapter, profile, discover);
      measure("sidecar get", build.sidecar, profile, get);
      measure("codex-adapter get", build.codex_adapter, profile, get);
      measure("sidecar discover, 600 files", build.sidecar, small_profile, discover);
      measure("codex-adapter discover, 600 files", build.codex_adapter, small_profile, discover);
    }
    if (round > 0) continue;
    const auto reply = nlohmann::json::parse(replies[0]);
    std::size_t messages = 0;
    for (const auto& record : reply["result"]) messages += record["messages"].size();
    std::printf("listing: %zu records, %zu messages, reply %.1f MB\n", reply["result"].size(), messages,
                static_cast<double>(replies[0].size()) / 1e6);
    // Both programs, and every build, must give the same bytes.
    for (std::size_t i = 0; i < replies.size(); ++i) {
      const std::size_t same_as = i % 6 < 2 ? 0 : i % 6 < 4 ? 2 : 4;  // discover, get, discover of 600
      const bool same =
          replies[i].substr(replies[i].find(',')) == replies[same_as].substr(replies[same_as].find(','));
      if (!same) std::printf("reply %zu differs from reply %zu\n", i, same_as);
    }
  }

  std::printf(
      "%zu files (%.0f MB); a listing of 500 opens %zu (%.0f MB); the lookup of the 500th opens %zu (%.0f "
      "MB)\n",
      ordered.size(), static_cast<double>(all_bytes) / 1e6, opened.size(),
      static_cast<double>(opened_bytes) / 1e6, lookup_opened.size(), static_cast<double>(lookup_bytes) / 1e6);
  std::printf(
      "medians of %d interleaved runs: start to last byte of the reply, its ratio to cat of the same files, "
      "the\n"
      "ratio to Codex's warm thread/list (2,086 ms where cat took 469 ms), the child's CPU time, its peak "
      "memory\n",
      rounds);
  const double cat_list = median(series["cat, listing's files"].ms);
  const double cat_lookup = median(series["cat, lookup's files"].ms);
  // Codex's own warm thread/list of 500 took 2,086 ms where cat of the same
  // files took 469 ms: the ratio to cat carries over.
  constexpr double kCodexThreadListPerCat = 2086.0 / 469.0;
  for (const auto& [name, s] : series) {
    const bool lookup_side = name.find("codex-adapter get") != std::string::npos ||
                             name.find("lookup's files") != std::string::npos;
    const double base = lookup_side ? cat_lookup : cat_list;
    const double m = median(s.ms);
    std::printf("%-44s %8.1f ms  %5.2fx cat  %5.2fx Codex thread/list  cpu %7.1f ms  peak %6.1f MB\n",
                name.c_str(), m, m / base, m / base / kCodexThreadListPerCat, median(s.cpu_ms),
                static_cast<double>(s.peak_kb) / 1024.0);
  }
  return 0;
}
