// Throughput of the Content-Length framing through a real pipe: one thread
// keeps the pipe full, the measured thread reads (or writes) whole frames.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/buffered_reader.h"
#include "platform/pipe.h"
#include "protocol/framing.h"

namespace {

using namespace zur;

std::string body_of(std::size_t size) {
  std::string body = "{\"text\":\"";
  body.resize(size - 2, 'x');
  return body + "\"}";
}

void BM_ReadFrame(benchmark::State& state) {
  const std::string body = body_of(static_cast<std::size_t>(state.range(0)));
  const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto pipe = platform::make_pipe().value();
  platform::BufferedReader reader(std::move(pipe.read));

  // The feeder stops when its write fails, which closing the read end causes.
  std::thread feeder([out = std::move(pipe.write), &frame]() mutable {
    while (out.write_all(frame)) {
    }
  });

  for (auto _ : state) {
    auto got = protocol::read_frame(reader);
    if (!got || got->size() != body.size()) {
      state.SkipWithError("read_frame failed");
      break;
    }
    benchmark::DoNotOptimize(got->data());
  }
  reader.stream().close();
  feeder.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame.size()));
}

void BM_WriteFrame(benchmark::State& state) {
  const std::string body = body_of(static_cast<std::size_t>(state.range(0)));
  auto pipe = platform::make_pipe().value();

  // The drain reads until the write end is closed.
  std::thread drain([in = std::move(pipe.read)]() mutable {
    std::string buf(1 << 16, '\0');
    for (;;) {
      auto n = in.read_some(buf);
      if (!n || *n == 0) return;
    }
  });

  for (auto _ : state) {
    if (!protocol::write_frame(pipe.write, body)) {
      state.SkipWithError("write_frame failed");
      break;
    }
  }
  pipe.write.close();
  drain.join();
  const std::size_t frame_size =
      body.size() + std::string("Content-Length: \r\n\r\n").size() + std::to_string(body.size()).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame_size));
}

BENCHMARK(BM_ReadFrame)->Arg(1 << 10)->Arg(16 << 20)->UseRealTime();
BENCHMARK(BM_WriteFrame)->Arg(1 << 10)->Arg(16 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
