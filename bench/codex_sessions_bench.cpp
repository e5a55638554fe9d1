// The Codex session listing against the floor it cannot beat: reading the
// same files and splitting them into lines without looking inside.
//
// The first run generates a profile with a Codex sessions tree of about
// 1 GB (1,000 session logs of a few hundred messages each, most bytes in long
// tool-output lines) under ZUR_BENCH_CODEX_PROFILE, or under a temporary
// folder that is removed afterwards when that variable is unset. A folder
// named by the variable is kept and reused by later runs.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "sessions/codex_reader.h"
#include "sessions/session_files.h"

namespace {

namespace fs = std::filesystem;
using namespace zur;

constexpr int kSessions = 1000;
constexpr int kSubagentSessions = 20;
constexpr std::string_view kDoneMarker = ".generated";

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

class SessionWriter {
 public:
  SessionWriter()
      : code_(text_pieces(false, false)),
        english_(text_pieces(true, false)),
        chinese_(text_pieces(true, true)),
        rng_(42) {}

  // One session log of a few hundred messages and roughly `target` bytes.
  std::string session(int n, bool subagent, std::size_t target) {
    std::string out;
    out.reserve(target + (1 << 20));
    const auto& prose = n % 3 == 0 ? chinese_ : english_;
    const std::string id = fmt::format("0197{:04x}-1c2d-7e3f-8a9b-{:012x}", n, rng_() & 0xffffffffffff);
    out +=
        fmt::format(R"({{"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{{"id":"{}",)"
                    R"("timestamp":"2025-06-01T10:00:00.000Z","cwd":"C:\\Users\\dev\\projects\\app{}",)"
                    R"("originator":"codex_cli_rs","cli_version":"0.40.0",{}"instructions":null,)"
                    R"("git":{{"commit_hash":"abc123","branch":"main"}}}}}})"
                    "\n",
                    id, n % 37, subagent ? R"("thread_source":"subagent",)" : "");
    out +=
        R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"response_item","payload":{"type":"message","role":"user",)"
        R"("content":[{"type":"input_text","text":"<environment_context>\n  <cwd>C:\\Users\\dev</cwd>\n)"
        R"(  <approval_policy>on-request</approval_policy>\n</environment_context>"}]}})"
        "\n";
    const int messages = 100 + static_cast<int>(rng_() % 300);
    // The big outputs carry most of the bytes; spread them over the session.
    std::vector<int> big_at;
    for (int i = 0; i < messages; ++i) big_at.push_back(i);
    std::shuffle(big_at.begin(), big_at.end(), rng_);
    std::size_t budget = target;
    std::vector<std::size_t> big_sizes(static_cast<std::size_t>(messages), 0);
    for (int i : big_at) {
      if (budget < 50'000) break;
      const std::size_t size = std::min<std::size_t>(budget, 50'000 + rng_() % 450'000);
      big_sizes[static_cast<std::size_t>(i)] = size;
      budget -= size;
    }
    for (int i = 0; i < messages; ++i) {
      const bool user = i % 2 == 0;
      const std::string said = text(prose, user ? 40 + rng_() % 400 : 80 + rng_() % 1200);
      out += fmt::format(
          R"({{"timestamp":"2025-06-01T10:{:02}:00.000Z","type":"response_item","payload":{{"type":"message",)"
          R"("role":"{}","content":[{{"type":"{}","text":"{}"}}]}}}})"
          "\n",
          i % 60, user ? "user" : "assistant", user ? "input_text" : "output_text", said);
      // Codex records each message a second time as an event.
      out += fmt::format(
          R"({{"timestamp":"2025-06-01T10:00:00.000Z","type":"event_msg","payload":{{"type":"{}","message":"{}"}}}})"
          "\n",
          user ? "user_message" : "agent_message", said);
      if (user) {
        out +=
            R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"turn_context","payload":{"cwd":"C:\\Users\\dev",)"
            R"("approval_policy":"on-request","model":"gpt-5"}})"
            "\n";
        continue;
      }
      out += fmt::format(
          R"({{"timestamp":"2025-06-01T10:00:00.000Z","type":"response_item","payload":{{"type":"reasoning",)"
          R"("summary":[],"encrypted_content":"{}"}}}})"
          "\n",
          std::string(300 + rng_() % 800, 'Q'));
      const std::size_t output = big_sizes[static_cast<std::size_t>(i)]
                                     ? big_sizes[static_cast<std::size_t>(i)]
                                     : 200 + rng_() % 1500;
      out += fmt::format(
          R"({{"timestamp":"2025-06-01T10:00:00.000Z","type":"response_item","payload":{{"type":"function_call",)"
          R"("name":"shell","arguments":"{{\"command\":[\"bash\",\"-lc\",\"rg -n foo src\"]}}","call_id":"call_{}"}}}})"
          "\n",
          i);
      out += fmt::format(
          R"({{"timestamp":"2025-06-01T10:00:00.000Z","type":"response_item","payload":{{"type":"function_call_output",)"
          R"("call_id":"call_{}","output":"{{\"output\":\"{}\",\"metadata\":{{\"exit_code\":0}}}}"}}}})"
          "\n",
          i, text(code_, output));
      out += R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count",)"
             R"("info":{"total_token_usage":{"input_tokens":1200,"output_tokens":300}}}})"
             "\n";
    }
    return out;
  }

 private:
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

void generate(const fs::path& profile) {
  if (fs::exists(profile / kDoneMarker)) return;
  std::fprintf(stderr, "generating Codex sessions under %s ...\n", profile.c_str());
  const fs::path root = profile / ".codex" / "sessions";
  SessionWriter writer;
  std::mt19937_64 rng(1);
  const auto start = fs::file_time_type::clock::now() - std::chrono::hours(24 * 200);
  for (int n = 0; n < kSessions + kSubagentSessions; ++n) {
    const bool subagent = n % ((kSessions + kSubagentSessions) / kSubagentSessions) == 7;
    const fs::path folder =
        root / "2025" / fmt::format("{:02}", 1 + n / 100) / fmt::format("{:02}", 1 + n % 28);
    fs::create_directories(folder);
    const fs::path file = folder / fmt::format("rollout-2025-06-01T10-00-00-{:06}.jsonl", n);
    // Sizes vary from about a hundred kilobytes to a few megabytes, about 1 MB
    // on average.
    const std::size_t target = n % 10 == 0 ? 2'500'000 : 50'000 + rng() % 700'000;
    const std::string contents = writer.session(n, subagent, target);
    std::ofstream(file, std::ios::binary)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    fs::last_write_time(file, start + std::chrono::minutes(n * 7));
  }
  std::ofstream(profile / kDoneMarker) << "done\n";
}

struct Fixture {
  fs::path profile;
  bool remove = false;
  std::vector<fs::path> all;     // newest first
  std::vector<fs::path> opened;  // the files a listing of 500 opens
  std::uintmax_t all_bytes = 0;
  std::uintmax_t opened_bytes = 0;

  Fixture() {
    if (const char* named = getenv("ZUR_BENCH_CODEX_PROFILE")) {
      profile = named;
    } else {
      std::string pattern = (fs::temp_directory_path() / "zur-codex-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
      profile = pattern;
      remove = true;
    }
    generate(profile);
    setenv("HOME", profile.c_str(), 1);
    std::vector<fs::path> files;
    if (!sessions::collect_jsonl_files(profile / ".codex" / "sessions", files)) std::abort();
    all = sessions::newest_first(std::move(files));
    std::size_t records = 0;
    for (const auto& path : all) {
      all_bytes += fs::file_size(path);
      if (records >= 500) continue;
      opened.push_back(path);
      opened_bytes += fs::file_size(path);
      if (auto record = sessions::read_codex_session(path).value()) ++records;
    }
  }
  ~Fixture() {
    if (remove) fs::remove_all(profile);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A plain read through the same file streams: big chunks, lines found with
// memchr, nothing else.
std::size_t count_lines(const std::vector<fs::path>& files) {
  constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::size_t lines = 0;
  for (const auto& path : files) {
    auto in = platform::open_file_for_reading(path).value();
    char last = '\n';
    for (;;) {
      const std::size_t got = in.read_some(std::span<char>(buffer.get(), kChunk)).value();
      if (got == 0) break;
      const char* p = buffer.get();
      const char* end = p + got;
      while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(nl) + 1;
      }
      last = end[-1];
    }
    if (last != '\n') ++lines;  // a last line without a line feed
  }
  return lines;
}

void BM_PlainLineRead(benchmark::State& state) {
  const auto& f = fixture();
  const bool everything = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(count_lines(everything ? f.all : f.opened));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(everything ? f.all_bytes : f.opened_bytes));
}

void BM_DiscoverCodexSessions(benchmark::State& state) {
  const auto& f = fixture();
  const bool everything = state.range(0) != 0;
  const std::size_t limit = everything ? f.all.size() : 500;
  for (auto _ : state) {
    auto sessions = sessions::discover_codex_sessions(limit);
    if (!sessions || (!everything && sessions->size() != 500)) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(sessions->data());
    // Freeing the records is the caller's business, not the listing's.
    state.PauseTiming();
    sessions = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(everything ? f.all_bytes : f.opened_bytes));
}

// Arg 0: the 500 sessions a full "sessions/discover" lists; arg 1: every file.
// The machine's other work only ever adds time, so the fastest of several
// repetitions is the figure compared.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// Both measurements run the same way, so that their figures compare.
void compared(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ComputeStatistics(
      "min", fastest);
}
BENCHMARK(BM_PlainLineRead)->Apply(compared);
BENCHMARK(BM_DiscoverCodexSessions)->Apply(compared);

// Prints each listing's time as a multiple of the plain read of the same files.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" && !run.error_occurred) {
        times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& f = fixture();
    std::printf("\n%zu files (%.0f MB); a listing of 500 opens %zu of them (%.0f MB)\n", f.all.size(),
                static_cast<double>(f.all_bytes) / 1e6, f.opened.size(),
                static_cast<double>(f.opened_bytes) / 1e6);
    for (const auto& [arg, what] :
         std::map<std::string, std::string>{{"0", "limit 500"}, {"1", "all files"}}) {
      const auto read = times_.find("BM_PlainLineRead/" + arg);
      const auto list = times_.find("BM_DiscoverCodexSessions/" + arg);
      if (read != times_.end() && list != times_.end()) {
        std::printf("%s: listing %.1f ms, plain line read %.1f ms (fastest of 5), ratio %.2f\n", what.c_str(),
                    list->second, read->second, list->second / read->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fixture();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
