// The threads behind read_in_order: a window of slots that the readers fill
// in any order and the caller empties in index order.
#include "sessions/read_in_order.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/cores.h"

namespace zur::sessions {

std::size_t reader_count(std::size_t items) {
  // The processors this process may use, not those the machine has: threads
  // beyond them only take turns with each other and with the caller.
  return std::max<std::size_t>(1, std::min({platform::usable_cores(), kMaxReaders, items}));
}

// Items differ in size a hundredfold (a session with large tool output
// against one without): with only a couple of slots per reader, the readers
// stood waiting behind a large one much of the time. The records waiting in
// the window are held at once, so on many cores they share a fixed number.
std::size_t read_ahead(std::size_t items) {
  constexpr std::size_t kMostWaiting = 128;
  const std::size_t readers = reader_count(items);
  return std::max(2 * readers, std::min(16 * readers, kMostWaiting));
}

namespace {

// The index of the first item past `handed` items handed on that is not
// needed when `wanted` more are.
std::size_t wanted_end(std::size_t handed, ItemsWanted wanted) {
  return wanted.more > SIZE_MAX - handed ? SIZE_MAX : handed + wanted.more;
}

void run_one_after_another(std::size_t count, const InOrderSteps& steps) {
  if (steps.wanted.more == 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    steps.read(0, i);
    steps.take(i);
    if (steps.pass().more == 0) return;
  }
}

// What the readers and the caller share. A slot belongs to the reader that
// claimed its index until it is marked filled, then to the caller until the
// caller moves past it: each writes it only while it holds it, so the slots
// themselves need no lock.
class Window {
 public:
  Window(std::size_t count, const InOrderSteps& steps)
      : count_(count),
        size_(read_ahead(count)),
        steps_(steps),
        filled_(size_, false),
        wanted_end_(wanted_end(0, steps.wanted)) {}

  void read_loop(std::size_t reader) {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        // An item is claimed only while it may still be needed, so that
        // no file past the one that settles the listing is ever opened.
        room_.wait(lock, [&] {
          return stopping_ || next_claim_ >= count_ ||
                 (next_claim_ < next_take_ + size_ && next_claim_ < wanted_end_);
        });
        if (stopping_ || next_claim_ >= count_) return;
        index = next_claim_++;
      }
      steps_.read(reader, index);
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      filled_[index % size_] = true;
      ready_.notify_all();
    }
  }

  // Hands item after item on until `pass` says stop or the items run out.
  void take_loop() {
    for (std::size_t i = 0; i < count_; ++i) {
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return filled_[i % size_]; });
        steps_.take(i);
        filled_[i % size_] = false;
        next_take_ = i + 1;
      }
      room_.notify_all();
      const ItemsWanted wanted = steps_.pass();
      if (wanted.more == 0) return;
      {
        std::lock_guard lock(mutex_);
        wanted_end_ = wanted_end(i + 1, wanted);
      }
      room_.notify_all();
    }
  }

  // The readers must not wait for a take that will never come.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
  }

 private:
  const std::size_t count_;
  const std::size_t size_;
  const InOrderSteps& steps_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable room_;   // the caller moved on, or the reading stops
  std::vector<bool> filled_;
  std::size_t next_claim_ = 0;  // the next index a reader takes up
  std::size_t next_take_ = 0;   // the next index handed on
  std::size_t wanted_end_;      // the first index not needed (yet)
  bool stopping_ = false;
};

}  // namespace

void run_in_order(std::size_t count, const InOrderSteps& steps) {
  const std::size_t readers = reader_count(count);
  if (readers <= 1 || steps.wanted.more == 0) return run_one_after_another(count, steps);
  Window window(count, steps);
  std::vector<std::jthread> threads;
  threads.reserve(readers);
  const auto stop = [&] {
    window.stop();
    threads.clear();  // joins
  };
  try {
    for (std::size_t r = 0; r < readers; ++r) threads.emplace_back([&window, r] { window.read_loop(r); });
  } catch (const std::system_error&) {
    // No more threads to be had: the ones that started do the reading.
    if (threads.empty()) return run_one_after_another(count, steps);
  }
  try {
    window.take_loop();
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

}  // namespace zur::sessions
