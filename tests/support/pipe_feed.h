// Bytes fed into a pipe from a thread of their own, read through a
// BufferedReader as a program reads its standard input.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/buffered_reader.h"
#include "platform/pipe.h"

namespace zur::test {

// Writes `chunks` into a pipe (one write per chunk), then closes it; the test
// reads the other end through reader().
class Feed {
 public:
  explicit Feed(std::vector<std::string> chunks) : Feed(platform::make_pipe().value(), std::move(chunks)) {}
  ~Feed() {
    // A reader that stopped early must not leave the writer blocked on a full pipe.
    reader_.stream().close();
    writer_.join();
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  platform::BufferedReader& reader() { return reader_; }

 private:
  Feed(platform::PipePair pipe, std::vector<std::string> chunks)
      : reader_(std::move(pipe.read)),
        writer_([out = std::move(pipe.write), chunks = std::move(chunks)]() mutable {
          for (const std::string& chunk : chunks) {
            if (!out.write_all(chunk)) return;
          }
        }) {}

  platform::BufferedReader reader_;
  std::thread writer_;
};

}  // namespace zur::test
