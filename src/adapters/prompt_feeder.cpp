// Writing a prompt to an agent's standard input on a thread of its own.
#include "adapters/prompt_feeder.h"

#include <memory>
#include <system_error>
#include <utility>

namespace zur::adapters {
namespace {

struct Feed {
  platform::WriteStream stream;
  std::string prompt;
  Deadline deadline;
  CancelFlag stop;

  void run() {
    // A child that exits or stops without reading makes this fail; what it
    // made of its input shows in its output and exit, which the run reads.
    (void)stream.write_all(prompt, deadline, stop);
    stream.close();
  }
};

}  // namespace

PromptFeeder::PromptFeeder(platform::WriteStream stdin_stream, std::string prompt, const Deadline& deadline)
    : stop_(make_cancel_flag()) {
  // Shared, so that the feed is still here when no thread can be started.
  auto feed = std::make_shared<Feed>(Feed{
      .stream = std::move(stdin_stream), .prompt = std::move(prompt), .deadline = deadline, .stop = stop_});
  try {
    thread_ = std::thread([feed] { feed->run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the write is made here, bounded all the same.
    feed->run();
  }
}

PromptFeeder::~PromptFeeder() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace zur::adapters
