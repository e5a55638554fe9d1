// The line reader: line ends, the last line, invalid UTF-8, very long lines,
// and lines completed across a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_reader.h"
#include "platform/pipe.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;

// One read_line outcome: a line, the end, or an error's message.
struct Outcome {
  // An error carries its message in text. A line carries its content. End carries nothing.
  enum Kind { Line, End, Failure } kind;
  std::string text;
  // The defaulted comparison includes text, so an End outcome must keep its text empty to equal
  // kEnd.
  bool operator==(const Outcome&) const = default;
};
Outcome line(std::string text) { return {Outcome::Line, std::move(text)}; }
const Outcome kEnd{Outcome::End, ""};
Outcome failure(std::string message) { return {Outcome::Failure, std::move(message)}; }

// Found by gtest through argument-dependent lookup, so that failing comparisons print outcomes
// readably.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.kind == Outcome::Line  ? "line "
          : o.kind == Outcome::End ? "end"
                                   : "failure ")
      << '"' << o.text << '"';
}

// An error becomes Failure; an empty optional is the end of the stream. The default Deadline makes
// read_line wait as long as it takes.
Outcome next(LineReader& reader, const Deadline& deadline = {}) {
  auto r = reader.read_line(deadline);
  if (!r) return failure(r.error().message());
  if (!*r) return kEnd;
  return line(**r);
}

// Reads everything `input` gives, up to and including the end.
std::vector<Outcome> read_all(const std::string& input, std::size_t capacity) {
  auto p = make_pipe();
  EXPECT_TRUE(p);
  EXPECT_TRUE(p->write.write_all(input));
  p->write.close();
  LineReader reader(std::move(p->read), capacity);
  std::vector<Outcome> out;
  // A reader that never reports the end would otherwise loop forever. After 100 outcomes the list
  // is returned and the comparison fails.
  for (int guard = 0; guard < 100; ++guard) {
    out.push_back(next(reader));
    if (out.back() == kEnd) break;
  }
  return out;
}

struct Case {
  std::string name;
  std::string input;
  std::vector<Outcome> expected;
};

// Only a single CR right before the LF is removed. A CR with no LF after it stays in the line.
TEST(LineReaderTest, Table) {
  // An invalid line is reported once as this error, and reading resumes at the next line.
  const std::string kInvalid = "stream did not contain valid UTF-8";
  const std::vector<Case> cases = {
      {"empty input", "", {kEnd}},
      {"lf", "a\nb\n", {line("a"), line("b"), kEnd}},
      {"crlf", "a\r\nb\r\n", {line("a"), line("b"), kEnd}},
      {"bare cr kept mid-line", "a\rb\n", {line("a\rb"), kEnd}},
      {"only one cr removed", "a\r\r\n", {line("a\r"), kEnd}},
      {"last line without lf", "a\nlast", {line("a"), line("last"), kEnd}},
      {"last line keeps its cr without lf", "last\r", {line("last\r"), kEnd}},
      {"empty lines", "\n\nx\n\r\n", {line(""), line(""), line("x"), line(""), kEnd}},
      {"unicode", "h\u00e9 \u4e16\r\n\U0001f600", {line("h\u00e9 \u4e16"), line("\U0001f600"), kEnd}},
      {"invalid utf-8 is an error for its line only",
       "ok\n\xc3\x28 bad\nafter\n",
       {line("ok"), failure(kInvalid), line("after"), kEnd}},
      {"invalid last line", "ok\n\xff", {line("ok"), failure(kInvalid), kEnd}},
  };
  // A capacity of 1 or 3 splits line ends, CRLF pairs and multi-byte characters across refills of
  // the buffer.
  for (const std::size_t capacity : {1U, 3U, 8192U}) {
    for (const auto& c : cases) {
      EXPECT_EQ(read_all(c.input, capacity), c.expected) << c.name << " (buffer " << capacity << ")";
    }
  }
}

TEST(LineReaderTest, FiveMegabyteLine) {
  auto p = make_pipe();
  ASSERT_TRUE(p);
  std::string big(5 * 1024 * 1024, 'x');
  // A different letter every 4096 bytes, so a chunk that is lost or repeated changes the text.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  // 5 MiB does not fit in a pipe at once, so the writer must run while the reader drains it.
  std::thread writer([&] {
    (void)p->write.write_all(big + "\r\nnext\n");
    p->write.close();
  });
  LineReader reader(std::move(p->read));
  auto first = reader.read_line();
  auto second = reader.read_line();
  auto end = reader.read_line();
  writer.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(first->value().size(), big.size());
  // EXPECT_TRUE rather than EXPECT_EQ, so that a failure does not print 5 MiB.
  EXPECT_TRUE(**first == big);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, "next");
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(LineReaderTest, ALineBeyondTheBoundIsAReadError) {
  for (const std::size_t capacity : {1U, 3U, 8192U}) {
    SCOPED_TRACE(capacity);
    auto p = make_pipe();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->write.write_all("12345678\n1234567\r\n123456789\n"));
    p->write.close();
    // The bound is 8 bytes: "12345678" fits, and so does "1234567" with its CR. "123456789" does
    // not.
    LineReader reader(std::move(p->read), capacity, 8);
    EXPECT_EQ(next(reader), line("12345678"));
    EXPECT_EQ(next(reader), line("1234567"));
    EXPECT_EQ(next(reader), failure("line longer than 8 bytes"));
  }
  // A writer that never ends its line is cut off long before it stops.
  auto p = make_pipe();
  ASSERT_TRUE(p);
  std::thread writer([&] {
    const std::string chunk(64 * 1024, 'x');
    while (p->write.write_all(chunk)) {
    }
  });
  LineReader reader(std::move(p->read), 8192, 1 << 20);
  EXPECT_EQ(next(reader), failure("line longer than 1048576 bytes"));
  // Closing the read end is what makes the writer's write_all fail, so the writer thread stops and
  // can be joined.
  reader.stream().close();
  writer.join();
}

TEST(LineReaderTest, PartialLineSurvivesADeadlineAndIsCompletedLater) {
  auto p = make_pipe();
  ASSERT_TRUE(p);
  LineReader reader(std::move(p->read));
  ASSERT_TRUE(p->write.write_all("done\npar"));
  EXPECT_EQ(next(reader, deadline_after(1s)), line("done"));

  // The unfinished "par" stays buffered across a timeout, and "t" is added to it after a second
  // one.
  auto timed_out = reader.read_line(deadline_after(30ms));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(is_timeout(timed_out.error()));
  ASSERT_TRUE(p->write.write_all("t"));
  timed_out = reader.read_line(deadline_after(30ms));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(is_timeout(timed_out.error()));

  ASSERT_TRUE(p->write.write_all("ial\r\n"));
  EXPECT_EQ(next(reader, deadline_after(1s)), line("partial"));
  p->write.close();
  EXPECT_EQ(next(reader, deadline_after(1s)), kEnd);
}

TEST(LineReaderTest, NoDeadlineWaitsForTheLine) {
  auto p = make_pipe();
  ASSERT_TRUE(p);
  LineReader reader(std::move(p->read));
  std::thread writer([&] {
    (void)p->write.write_all("slow");
    std::this_thread::sleep_for(20ms);
    (void)p->write.write_all(" line\n");
  });
  EXPECT_EQ(next(reader), line("slow line"));
  writer.join();
}

}  // namespace
}  // namespace zur::platform
