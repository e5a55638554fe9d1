// The agent's standard-error echo and its last look before the process exits.
#include "adapters/acp/stderr_echo.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/line_reader.h"
#include "platform/pipe.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

// What the echoes share with the end of the process. Never freed: detached
// echoes may still run while the process ends.
struct EchoBoard {
  std::mutex mutex;
  std::condition_variable changed;
  // Echoes that have not yet stopped.
  int running = 0;
  bool finishing = false;
  // Written to once, when the end is asked, and never read: from then on it
  // is readable for good, which wakes every echo waiting for its agent.
  std::optional<platform::PipePair> wake;
};

EchoBoard& board() {
  static auto* shared = new EchoBoard;
  return *shared;
}

bool finishing() {
  EchoBoard& b = board();
  std::lock_guard lock(b.mutex);
  return b.finishing;
}

enum class Echoed { Ended, CaughtUp };

// Echoes the lines that are there without waiting; whether the stream ended
// (or failed) or only has nothing whole to give now.
Echoed echo_lines_already_there(platform::LineReader& lines,
                                const std::function<void(std::string_view)>& write) {
  for (;;) {
    auto line = lines.read_line(Clock::now());
    if (!line) return is_timeout(line.error()) ? Echoed::CaughtUp : Echoed::Ended;
    if (!*line) return Echoed::Ended;
    if (!is_blank(**line)) write("[acp:stderr] " + **line + "\n");
  }
}

// The echo of one agent. With a `wake` it is woken when the process is about
// to end, and then writes what is there and stops.
void echo_lines(platform::ReadStream agent_stderr, const std::function<void(std::string_view)>& write,
                const platform::ReadStream* wake) {
  platform::LineReader lines(std::move(agent_stderr), 8192);
  for (;;) {
    if (echo_lines_already_there(lines, write) == Echoed::Ended) return;
    // Bytes of a line begun stay in the reader until the rest comes.
    if (wake == nullptr) {
      if (!lines.stream().wait_readable({})) return;
      continue;
    }
    if (finishing()) return;
    if (!platform::wait_readable_or_woken(lines.stream(), *wake)) return;
  }
}

void stopped() {
  EchoBoard& b = board();
  {
    std::lock_guard lock(b.mutex);
    --b.running;
  }
  b.changed.notify_all();
}

}  // namespace

void forward_agent_stderr(platform::ReadStream agent_stderr,
                          const std::function<void(std::string_view)>& write) {
  echo_lines(std::move(agent_stderr), write, nullptr);
}

void start_agent_stderr_echo(platform::ReadStream agent_stderr, std::function<void(std::string_view)> write) {
  EchoBoard& b = board();
  const platform::ReadStream* wake = nullptr;
  {
    std::lock_guard lock(b.mutex);
    if (!b.wake) {
      if (auto pipe = platform::make_pipe()) b.wake = std::move(*pipe);
    }
    if (b.wake) wake = &b.wake->read;
    // Counted before the thread exists, so an end asked meanwhile waits for it.
    if (wake != nullptr) ++b.running;
  }
  try {
    std::thread([stream = std::move(agent_stderr), write = std::move(write), wake]() mutable {
      echo_lines(std::move(stream), write, wake);
      if (wake != nullptr) stopped();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the agent's diagnostics go unseen, the run goes on.
    if (wake != nullptr) stopped();
  }
}

void finish_agent_stderr_echoes(Clock::duration bound) {
  EchoBoard& b = board();
  std::unique_lock lock(b.mutex);
  if (!b.finishing) {
    b.finishing = true;
    if (b.wake) (void)b.wake->write.write_all("x", Clock::now());
  }
  b.changed.wait_for(lock, bound, [&] { return b.running == 0; });
}

}  // namespace zur::adapters
