// Reading a child's standard output and standard error together.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/line_reader.h"
#include "platform/multiplex.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/temp_dir.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Lines {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// A fake agent playing `steps`, with both output streams piped.
class Agent {
 public:
  explicit Agent(const json& steps, Stdio stdin_mode = Stdio::Null) {
    const auto script = test::write_fake_script(dir_ / "script.json", {{"steps", steps}});
    auto started = Child::start({.program = test::fake_agent_binary().string(),
                                 .env = {test::fake_script_env(script)},
                                 .stdin_mode = stdin_mode,
                                 .stdout_mode = Stdio::Pipe,
                                 .stderr_mode = Stdio::Pipe});
    EXPECT_TRUE(started) << started.error().message();
    child = std::move(*started);
    out.emplace(*child.take_stdout());
    err.emplace(*child.take_stderr());
  }

  test::TempDir dir_;
  Child child;
  std::optional<LineReader> out;
  std::optional<LineReader> err;
};

// Like collect, and answers `answer` on the agent's standard input when the
// standard error line `cue` arrives: the agent waits for it, which orders its
// output after the reader's progress.
Result<MultiplexEnd> collect_answering(Agent& agent, Lines& lines, std::string_view cue,
                                       std::string_view answer) {
  auto in = agent.child.take_stdin();
  return read_lines_together(*agent.out, &*agent.err,
                             [&](StreamId id, std::string line) {
                               if (id == StreamId::Stderr && line == cue)
                                 (void)in->write_all(std::string(answer) + "\n");
                               (id == StreamId::Stdout ? lines.out : lines.err).push_back(line);
                             },
                             {.deadline = deadline_after(10s)});
}

Result<MultiplexEnd> collect(Agent& agent, Lines& lines, const MultiplexOptions& options = {}) {
  return read_lines_together(
      *agent.out, &*agent.err,
      [&](StreamId id, std::string line) {
        (id == StreamId::Stdout ? lines.out : lines.err).push_back(line);
      },
      options);
}

TEST(MultiplexTest, ReadsBothStreamsInOrderUntilStdoutEnds) {
  // The agent ends standard output only once the reader has answered the
  // last standard error line: lines still unread when standard output ends
  // are dropped, so without the answer the test would race.
  Agent agent(json::array({{{"stdout", "o1"}},
                           {{"stderr", "e1"}},
                           {{"stdout", "o2"}},
                           {{"stderr", "e2\r"}},
                           {{"expect", "^seen$"}},
                           {{"stdout", "o3"}, {"newline", false}}}),
              Stdio::Pipe);
  Lines lines;
  auto end = collect_answering(agent, lines, "e2", "seen");
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(*end, MultiplexEnd::StdoutEnded);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"o1", "o2", "o3"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"e1", "e2"}));
  auto status = agent.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0U);
}

TEST(MultiplexTest, StderrClosingFirstDoesNotEndTheRead) {
  Agent agent(json::array({{{"stderr", "early"}},
                           {{"close", "stderr"}},
                           {{"sleep_ms", 100}},
                           {{"stdout", "late"}},
                           {{"exit", 0}}}));
  Lines lines;
  auto end = collect(agent, lines, {.deadline = deadline_after(10s)});
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(*end, MultiplexEnd::StdoutEnded);
  EXPECT_EQ(lines.out, std::vector<std::string>{"late"});
  EXPECT_EQ(lines.err, std::vector<std::string>{"early"});
}

TEST(MultiplexTest, APartialLineOnOneStreamDoesNotBlockTheOther) {
  // The agent leaves half a line on standard output and goes on only when
  // the reader has answered a standard error line: a reader stuck on the
  // half line would never answer, and the deadline would end the test.
  Agent agent(json::array({{{"stdout", "par"}, {"newline", false}},
                           {{"stderr", "ask"}},
                           {{"expect", "^go$"}},
                           {{"stdout", "tial"}}}),
              Stdio::Pipe);
  Lines lines;
  auto end = collect_answering(agent, lines, "ask", "go");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::StdoutEnded);
  EXPECT_EQ(lines.out, std::vector<std::string>{"partial"});
  EXPECT_EQ(lines.err, std::vector<std::string>{"ask"});
}

TEST(MultiplexTest, LinesAlreadyBufferedAreHandedOverWithoutNewInput) {
  // Both lines come in one write and the child then goes quiet: the second
  // line sits in the reader's buffer, where polling the pipe would not see it.
  Agent agent(json::array({{{"stdout", "a\nb"}}, {{"hang", true}}}));
  const CancelFlag flag = make_cancel_flag();
  Lines lines;
  auto end = read_lines_together(*agent.out, &*agent.err,
                                 [&](StreamId, std::string line) {
                                   lines.out.push_back(line);
                                   if (line == "b") flag->store(true);
                                 },
                                 {.deadline = deadline_after(10s), .cancel = flag});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::Cancelled);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"a", "b"}));
}

TEST(MultiplexTest, SetFlagEndsTheReadWhileTheChildHangs) {
  Agent agent(json::array({{{"stdout", "first"}}, {{"hang", true}}}));
  const CancelFlag flag = make_cancel_flag();
  Lines lines;
  auto end = read_lines_together(*agent.out, &*agent.err,
                                 [&](StreamId, std::string line) {
                                   lines.out.push_back(line);
                                   flag->store(true);
                                 },
                                 {.deadline = deadline_after(10s), .cancel = flag});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::Cancelled);
  EXPECT_EQ(lines.out, std::vector<std::string>{"first"});
}

TEST(MultiplexTest, FlagSetByAnotherThreadIsSeenWithinThePollTime) {
  Agent agent(json::array({{{"stdout", "first"}}, {{"hang", true}}}));
  const CancelFlag flag = make_cancel_flag();
  std::promise<void> reading;
  // Set once the read is known to be under way: its first line has come.
  std::thread canceller([&flag, line_came = reading.get_future()] {
    line_came.wait_for(20s);
    flag->store(true);
  });
  const auto started = Clock::now();
  bool first = true;
  auto end = read_lines_together(*agent.out, &*agent.err,
                                 [&](StreamId, std::string) {
                                   if (std::exchange(first, false)) reading.set_value();
                                 },
                                 {.deadline = deadline_after(20s), .cancel = flag, .cancel_poll = 20ms});
  if (first) reading.set_value();
  canceller.join();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::Cancelled);
  // Far below the deadline: the flag, not the deadline, ended the read.
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST(MultiplexTest, FlagSetBeforehandReadsNothing) {
  Agent agent(json::array({{{"stdout", "never read"}}}));
  const CancelFlag flag = make_cancel_flag();
  flag->store(true);
  Lines lines;
  auto end = collect(agent, lines, {.cancel = flag});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::Cancelled);
  EXPECT_TRUE(lines.out.empty());
}

TEST(MultiplexTest, DeadlineEndsTheReadOfAHangingChild) {
  Agent agent(json::array({{{"stderr", "working"}}, {{"hang", true}}}));
  // Once the child is known to be up, nothing more comes but the deadline.
  auto first = agent.err->read_line(deadline_after(10s));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "working");
  Lines lines;
  auto end = collect(agent, lines, {.deadline = deadline_after(100ms)});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::DeadlineReached);
  EXPECT_TRUE(lines.out.empty());
  EXPECT_TRUE(lines.err.empty());
  // A deadline that has already passed ends the read before any wait.
  end = collect(agent, lines, {.deadline = Clock::now()});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::DeadlineReached);
}

TEST(MultiplexTest, InvalidUtf8OnEitherStreamIsTheReadError) {
  for (const char* stream : {"stdout_hex", "stderr_hex"}) {
    Agent agent(json::array({{{stream, "c3 28 0a"}}, {{"hang", true}}}));
    Lines lines;
    auto end = collect(agent, lines, {.deadline = deadline_after(10s)});
    ASSERT_FALSE(end) << stream;
    EXPECT_EQ(end.error().message(), "stream did not contain valid UTF-8") << stream;
  }
}

TEST(MultiplexTest, WithoutStderrReaderOnlyStdoutIsRead) {
  Agent agent(json::array({{{"stderr", "ignored"}}, {{"stdout", "a"}}}));
  Lines lines;
  auto end = read_lines_together(*agent.out, nullptr,
                                 [&](StreamId id, std::string line) {
                                   EXPECT_EQ(id, StreamId::Stdout);
                                   lines.out.push_back(line);
                                 },
                                 {.deadline = deadline_after(10s)});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, MultiplexEnd::StdoutEnded);
  EXPECT_EQ(lines.out, std::vector<std::string>{"a"});
}

TEST(MultiplexTest, WhenBothStreamsAreReadyEitherMayGoFirst) {
  int stdout_first = 0;
  int stderr_first = 0;
  for (int trial = 0; trial < 200; ++trial) {
    auto o = make_pipe();
    auto e = make_pipe();
    ASSERT_TRUE(o && e);
    ASSERT_TRUE(o->write.write_all("o\n"));
    ASSERT_TRUE(e->write.write_all("e\n"));
    o->write.close();
    e->write.close();
    LineReader out(std::move(o->read));
    LineReader err(std::move(e->read));
    std::optional<StreamId> first;
    auto end = read_lines_together(out, &err, [&](StreamId id, std::string) {
      if (!first) first = id;
    });
    ASSERT_TRUE(end);
    (first == StreamId::Stdout ? stdout_first : stderr_first)++;
  }
  EXPECT_GT(stdout_first, 0);
  EXPECT_GT(stderr_first, 0);
}

// A child that writes without pause (a broken agent, the wrong program
// named) keeps its streams readable on every look: the deadline holds all
// the same, and what is kept of a stream stays within its bound.
TEST(ReadToEndTest, AWriterThatNeverStopsIsCutAtTheDeadline) {
  Agent agent(json::array({{{"flood", "stdout"}}}));
  // Once the flood has begun, the pipe is never empty again.
  auto flowing = agent.out->stream().wait_readable(deadline_after(20s));
  ASSERT_TRUE(flowing && *flowing);
  std::string out;
  std::string err;
  auto ended = read_to_end_together(agent.out->stream(), agent.err->stream(), out, err, deadline_after(100ms),
                                    SIZE_MAX);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_FALSE(*ended);
  EXPECT_FALSE(out.empty());
}

TEST(ReadToEndTest, AStreamBeyondItsBoundFailsTheRead) {
  for (const char* stream : {"stdout", "stderr"}) {
    SCOPED_TRACE(stream);
    Agent agent(json::array({{{"flood", stream}}}));
    std::string out;
    std::string err;
    constexpr std::size_t kBound = std::size_t{1} << 20;
    auto ended = read_to_end_together(agent.out->stream(), agent.err->stream(), out, err, {}, kBound);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "output longer than 1048576 bytes");
    EXPECT_LE(out.size(), kBound);
    EXPECT_LE(err.size(), kBound);
  }
}

TEST(ReadToEndTest, OutputRightAtTheBoundIsKeptWhole) {
  Agent agent(json::array({{{"stdout", std::string(999, 'a')}}, {{"stderr", "e"}, {"newline", false}}}));
  std::string out;
  std::string err;
  auto ended =
      read_to_end_together(agent.out->stream(), agent.err->stream(), out, err, deadline_after(20s), 1000);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_TRUE(*ended);
  std::string expected(999, 'a');
  expected += '\n';
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, "e");
}

// With the rest dropped, each stream keeps its start and is still read to
// its end, so that its writer finishes.
TEST(ReadToEndTest, BeyondTheBoundTheRestCanBeDropped) {
  Agent agent(json::array({{{"stdout", std::string(3000, 'a')}},
                           {{"stdout", "end"}},
                           {{"stderr", std::string(10, 'e')}, {"newline", false}}}));
  std::string out;
  std::string err;
  auto ended = read_to_end_together(agent.out->stream(), agent.err->stream(), out, err, deadline_after(20s),
                                    1000, BeyondBound::Drop);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_TRUE(*ended);
  EXPECT_EQ(out, std::string(1000, 'a'));
  EXPECT_EQ(err, std::string(10, 'e'));
}

}  // namespace
}  // namespace zur::platform
