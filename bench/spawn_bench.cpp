// Starting many task runs at once through zur-codex-adapter: N "task/start"
// requests for a fake Codex whose "exec" notes that it has started and then
// waits. Measured: the time from the first request until every Codex process
// has started, and meanwhile how long a "task/status" request (sent every
// 50 ms) waits for its reply. The programs are the built ones, or those named
// by ZUR_BENCH_CODEX_ADAPTER and ZUR_BENCH_FAKE_AGENT (to measure another
// build of the adapter with the same host).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/buffered_reader.h"
#include "platform/process.h"
#include "protocol/framing.h"

namespace {

using namespace zur;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string program(const char* variable, const char* built) {
  const char* named = std::getenv(variable);
  return named != nullptr ? named : built;
}

struct World {
  fs::path dir;
  fs::path started;  // one line per Codex process that reached its exec

  World() {
    dir = fs::temp_directory_path() / ("zur-spawn-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "work");
    fs::copy_file(program("ZUR_BENCH_FAKE_AGENT", ZUR_FAKE_AGENT), dir / "bin" / "codex");
    started = dir / "started";
    const Json script = {
        {"runs",
         Json::array({
             {{"match", {"--version"}}, {"steps", Json::array({{{"stdout", "codex 0"}}})}},
             {{"match", {"exec"}},
              {"steps", Json::array({{{"append", started.string()}, {"line", "x"}}, {{"hang", true}}})}},
         })}};
    std::ofstream(dir / "script.json") << script.dump();
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::size_t started_count() const {
    std::error_code ec;
    const auto size = fs::file_size(started, ec);
    return ec ? 0 : static_cast<std::size_t>(size / 2);  // "x\n" per process
  }
};

std::string request(std::uint64_t id, std::string_view method, Json params) {
  return protocol::to_wire(
      {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void BM_ConcurrentTaskStarts(benchmark::State& state) {
  const auto runs = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    World world;
    auto child = platform::Child::start({
        .program = program("ZUR_BENCH_CODEX_ADAPTER", ZUR_CODEX_ADAPTER),
        .env = {{"PATH", (world.dir / "bin").string()},
                {"HOME", (world.dir / "home").string()},
                {"CODEX_BIN", std::nullopt},
                {"FAKE_AGENT_SCRIPT", (world.dir / "script.json").string()}},
        .stdin_mode = platform::Stdio::Pipe,
        .stdout_mode = platform::Stdio::Pipe,
        .stderr_mode = platform::Stdio::Null,
    });
    if (!child) {
      state.SkipWithError("cannot start zur-codex-adapter");
      return;
    }
    auto in = std::move(*child->take_stdin());
    platform::BufferedReader out(std::move(*child->take_stdout()));

    // Status replies are matched by id to the time their request went out.
    constexpr std::uint64_t kFirstStatusId = 1'000'000;
    std::mutex lock;
    std::map<std::uint64_t, Clock::time_point> sent;
    std::vector<double> waits_ms;
    std::thread reader([&] {
      for (;;) {
        auto body = protocol::read_frame(out);
        if (!body) return;
        const Json message = Json::parse(*body, nullptr, false);
        if (!message.is_object() || !message.contains("id")) continue;
        const auto id = message["id"].get<std::uint64_t>();
        std::lock_guard guard(lock);
        if (auto it = sent.find(id); it != sent.end()) {
          waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
          sent.erase(it);
        }
      }
    });

    const auto t0 = Clock::now();
    for (std::uint64_t i = 1; i <= runs; ++i) {
      const Json task = {{"taskId", "t" + std::to_string(i)},
                         {"externalSessionId", ""},
                         {"workspacePath", (world.dir / "work").string()},
                         {"prompt", "p"},
                         {"permissionMode", "default"}};
      (void)protocol::write_frame(in, request(i, "task/start", task));
    }
    std::uint64_t next_status = kFirstStatusId;
    auto next_probe = Clock::now();
    while (world.started_count() < runs && Clock::now() - t0 < std::chrono::minutes(5)) {
      if (Clock::now() >= next_probe) {
        {
          std::lock_guard guard(lock);
          sent[next_status] = Clock::now();
        }
        (void)protocol::write_frame(in, request(next_status++, "task/status", {{"taskId", "t1"}}));
        next_probe += std::chrono::milliseconds(50);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double all_started = std::chrono::duration<double>(Clock::now() - t0).count();
    // Status requests still queued are waited for: theirs are the longest waits.
    const auto give_up = Clock::now() + std::chrono::minutes(5);
    while (Clock::now() < give_up) {
      {
        std::lock_guard guard(lock);
        if (sent.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)protocol::write_frame(in, request(0, "shutdown", nullptr));
    reader.join();
    (void)child->wait();

    state.SetIterationTime(all_started);
    std::sort(waits_ms.begin(), waits_ms.end());
    state.counters["started"] = static_cast<double>(world.started_count());
    state.counters["status_requests"] = static_cast<double>(waits_ms.size());
    if (!waits_ms.empty()) {
      state.counters["status_p50_ms"] = waits_ms[waits_ms.size() / 2];
      state.counters["status_max_ms"] = waits_ms.back();
    }
  }
}
BENCHMARK(BM_ConcurrentTaskStarts)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
