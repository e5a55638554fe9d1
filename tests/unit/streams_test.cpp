// Writes to a reader that may stop reading: a pipe whose reader never reads
// (a child that hangs, a server busy elsewhere) holds the write no longer
// than its deadline or its cancel flag, and a reader that reads gets every
// byte. Both on a plain pipe and on a child's standard input.
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"
#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/temp_dir.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;

// Far more than any pipe's buffer (64 KiB on both systems).
const std::string kBig(std::size_t{1} << 20, 'p');

struct StopCase {
  std::string name;
  Deadline deadline;
  CancelFlag cancel;
  bool timeout;  // else cancelled
};

std::vector<StopCase> stop_cases() {
  CancelFlag set = make_cancel_flag();
  set->store(true);
  return {
      {"deadline", deadline_after(200ms), nullptr, true},
      {"flag already set", {}, set, false},
      // The flag is looked at even while the deadline is far off.
      {"flag before a far deadline", deadline_after(1h), set, false},
  };
}

void expect_stopped(const Result<void>& written, const StopCase& c) {
  ASSERT_FALSE(written) << c.name;
  if (c.timeout) {
    EXPECT_TRUE(is_timeout(written.error())) << c.name << ": " << written.error().message();
  } else {
    EXPECT_EQ(written.error().message(), kWriteCancelled) << c.name;
  }
}

// A thread that reads `in` to its end into `received`.
std::thread read_into(ReadStream& in, std::string& received) {
  return std::thread([&in, &received] {
    char buffer[4096];
    for (;;) {
      auto n = in.read_some(buffer);
      if (!n || *n == 0) return;
      received.append(buffer, *n);
    }
  });
}

TEST(BoundedWrite, APipeNobodyReadsGivesUpAtTheDeadlineOrTheFlag) {
  const std::vector<std::string_view> pieces = {"head", kBig, "", kBig};
  for (const StopCase& c : stop_cases()) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe) << pipe.error().message();
    expect_stopped(pipe->write.write_all(kBig, c.deadline, c.cancel), c);
    auto gathered = make_pipe();
    ASSERT_TRUE(gathered) << gathered.error().message();
    expect_stopped(gathered->write.write_pieces(pieces, c.deadline, c.cancel), c);
  }
}

TEST(BoundedWrite, AChildThatDoesNotReadItsInputHoldsNoWrite) {
  test::TempDir dir;
  const auto script = test::write_fake_script(dir / "script.json", {{"steps", {{{"hang", true}}}}});
  for (const StopCase& c : stop_cases()) {
    auto child = Child::start({.program = test::fake_agent_binary().string(),
                               .env = {test::fake_script_env(script)},
                               .stdin_mode = Stdio::Pipe});
    ASSERT_TRUE(child) << child.error().message();
    auto in = child->take_stdin();
    ASSERT_TRUE(in);
    expect_stopped(in->write_all(kBig, c.deadline, c.cancel), c);
  }  // each child is killed as its handle goes
}

TEST(BoundedWrite, AReaderThatReadsGetsEveryByteInOrder) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  std::string received;
  std::thread reader = read_into(pipe->read, received);
  std::string sent;
  for (std::size_t i = 0; sent.size() < kBig.size(); ++i) sent += std::to_string(i) + ",";
  auto written = pipe->write.write_all(sent, deadline_after(60s), make_cancel_flag());
  pipe->write.close();
  reader.join();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(received, sent);
}

// Pieces of every size, empty ones among them, more of them than one
// gathered write takes, and some larger than the pipe holds: the reader gets
// them whole, one after another.
TEST(BoundedWrite, APiecewiseWriteGivesTheReaderEveryPieceInOrder) {
  std::vector<std::string> owned;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t length = i % 500 == 7 ? 200'000 + i : i % 3 == 0 ? 0 : i % 37;
    owned.push_back(std::string(length, static_cast<char>('a' + i % 26)) +
                    (length > 0 ? std::to_string(i) : ""));
  }
  const std::vector<std::string_view> pieces(owned.begin(), owned.end());
  std::string sent;
  for (const auto& piece : owned) sent += piece;
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  std::string received;
  std::thread reader = read_into(pipe->read, received);
  auto written = pipe->write.write_pieces(pieces, deadline_after(60s), make_cancel_flag());
  pipe->write.close();
  reader.join();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace zur::platform
