// The Codex adapter program's standard-output writer: whole frames that
// never interleave, and the closing that ends all writing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "codex_program/stdout_writer.h"
#include "platform/pipe.h"
#include "protocol/host_messages.h"

namespace zur::codex_program {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using protocol::error_envelope;
using protocol::write_message;
using protocol::write_response;

// A writer over a pipe whose other end the test reads on a thread of its own,
// so that large volumes never block the writers.
class PipeWriter {
 public:
  PipeWriter() {
    auto pipe = platform::make_pipe();
    EXPECT_TRUE(pipe.has_value());
    writer_ = std::make_shared<StdoutWriter>(std::move(pipe->write));
    reader_ = std::thread([this, in = std::move(pipe->read)]() mutable {
      char buffer[65536];
      while (true) {
        auto n = in.read_some(buffer);
        if (!n || *n == 0) break;
        bytes_.append(buffer, *n);
      }
    });
  }
  ~PipeWriter() { finish(); }

  StdoutWriter& writer() { return *writer_; }
  // Closes the write end and returns everything that was written.
  const std::string& finish() {
    writer_.reset();
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }

 private:
  StdoutWriterRef writer_;
  std::thread reader_;
  std::string bytes_;
};

// Splits a byte stream into frame bodies, failing on anything that is not a
// well-formed frame.
std::vector<std::string> split_frames(const std::string& bytes) {
  std::vector<std::string> bodies;
  std::size_t at = 0;
  constexpr std::string_view kPrefix = "Content-Length: ";
  while (at < bytes.size()) {
    EXPECT_EQ(bytes.compare(at, kPrefix.size(), kPrefix), 0) << "at byte " << at;
    const std::size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "header without its blank line";
      break;
    }
    const std::size_t length = std::stoul(bytes.substr(at + kPrefix.size(), end - at - kPrefix.size()));
    bodies.push_back(bytes.substr(end + 4, length));
    at = end + 4 + length;
  }
  return bodies;
}

TEST(StdoutWriter, WritesCompactSortedFrames) {
  PipeWriter pipe;
  ASSERT_TRUE(write_response(pipe.writer(), 7, Json{{"zeta", 1}, {"alpha", "中"}}));
  ASSERT_TRUE(write_message(pipe.writer(), error_envelope(8, "unsupported method: client/configure")));
  ASSERT_TRUE(write_message(pipe.writer(), Json{{"method", "task.started"}, {"jsonrpc", "2.0"}}));
  const std::string r1 = R"({"id":7,"jsonrpc":"2.0","result":{"alpha":"中","zeta":1}})";
  const std::string r2 =
      R"({"error":{"code":-32000,"message":"unsupported method: client/configure"},"id":8,"jsonrpc":"2.0"})";
  const std::string r3 = R"({"jsonrpc":"2.0","method":"task.started"})";
  EXPECT_EQ(pipe.finish(), "Content-Length: " + std::to_string(r1.size()) + "\r\n\r\n" + r1 +
                               "Content-Length: " + std::to_string(r2.size()) + "\r\n\r\n" + r2 +
                               "Content-Length: " + std::to_string(r3.size()) + "\r\n\r\n" + r3);
}

TEST(StdoutWriter, ConcurrentWritersNeverInterleave) {
  PipeWriter pipe;
  constexpr int kThreads = 16;
  constexpr int kMessages = 200;
  // Bodies larger than a pipe's buffer, so a frame takes many writes.
  const std::string filler(70000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int m = 0; m < kMessages; ++m) {
        const Json message{{"thread", t}, {"message", m}, {"filler", m % 50 == 0 ? filler : "y"}};
        EXPECT_TRUE(write_message(pipe.writer(), message));
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto bodies = split_frames(pipe.finish());
  ASSERT_EQ(bodies.size(), static_cast<std::size_t>(kThreads * kMessages));
  std::vector<int> next(kThreads, 0);
  for (const auto& body : bodies) {
    const Json message = Json::parse(body);  // throws on a torn body
    const int t = message["thread"];
    // Each writer's own messages keep their order.
    EXPECT_EQ(message["message"], next[t]++);
  }
}

TEST(StdoutWriter, NothingIsWrittenAfterAClosingMessageOrClose) {
  {
    PipeWriter pipe;
    ASSERT_TRUE(pipe.writer().write_last_frame(R"({"id":1,"jsonrpc":"2.0","result":{"ok":true}})"));
    EXPECT_FALSE(write_response(pipe.writer(), 2, Json(nullptr)));
    EXPECT_FALSE(write_message(pipe.writer(), error_envelope(3, "late")));
    EXPECT_EQ(pipe.finish(),
              "Content-Length: 45\r\n\r\n"
              R"({"id":1,"jsonrpc":"2.0","result":{"ok":true}})");
  }
  {
    PipeWriter pipe;
    pipe.writer().close(Clock::now() + 1s);
    EXPECT_FALSE(write_response(pipe.writer(), 1, Json(nullptr)));
    EXPECT_EQ(pipe.finish(), "");
  }
}

TEST(StdoutWriter, AFailedWriteIsReported) {
  auto pipe = platform::make_pipe();
  ASSERT_TRUE(pipe);
  StdoutWriter writer(std::move(pipe->write));
  pipe->read.close();
  EXPECT_FALSE(write_response(writer, 1, Json(nullptr)));
}

}  // namespace
}  // namespace zur::codex_program
