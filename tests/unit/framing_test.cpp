// Content-Length framing over real pipes: header rules and limits of the
// reader, exact bytes of the writer.
#include "protocol/framing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/buffered_reader.h"
#include "platform/page_block.h"
#include "platform/pipe.h"
#include "platform/streams.h"
#include "protocol/host_messages.h"
#include "support/pipe_feed.h"

namespace zur::protocol {
namespace {

using platform::BufferedReader;

using test::Feed;

struct Outcome {
  std::vector<std::string> bodies;
  std::string error;  // of the read that ended the sequence
};

// Reads frames from the fed pipe until the first failed read and records every body before it. End
// of input is reported as an error (the text in `kEnd`), so every sequence ends with a non-empty
// error, even a clean one.
Outcome read_all(std::vector<std::string> chunks, HeaderRule rule) {
  Feed feed(std::move(chunks));
  Outcome outcome;
  for (;;) {
    // Each call reads from the same reader. Bytes after one body stay buffered for the next call,
    // which is how several frames written at once are separated.
    auto body = read_frame(feed.reader(), rule);
    if (!body) {
      outcome.error = body.error().message();
      return outcome;
    }
    outcome.bodies.push_back(std::move(*body));
  }
}

// Builds the exact wire form of one frame. For example, frame("ab") is "Content-Length:
// 2\r\n\r\nab", which is 16 + 1 + 4 + 2 = 23 bytes.
std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A header block of exactly `size` bytes announcing `length`, padded with an
// extra header line; without the closing blank line when `terminated` is false.
std::string header_of_size(std::size_t size, std::size_t length, bool terminated) {
  // For length 2 the start is 26 bytes. So a terminated block of 8192 bytes gets 8192 - 26 - 4 =
  // 8162 padding bytes. `size` must be at least start plus end, or the subtraction wraps around.
  const std::string start = "Content-Length: " + std::to_string(length) + "\r\nX-Pad: ";
  const std::string end = terminated ? "\r\n\r\n" : "";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

// `chunks` are written to the pipe as separate writes. `bodies` and `error` are what `read_all`
// must return for them, and `name` labels the failure messages.
struct FrameCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> bodies;
  std::string error;
};

void expect_outcomes(const std::vector<FrameCase>& cases, HeaderRule rule) {
  for (const FrameCase& c : cases) {
    const Outcome got = read_all(c.chunks, rule);
    // ASSERT returns from this helper, so a count mismatch skips all later cases in the list.
    ASSERT_EQ(got.bodies.size(), c.bodies.size()) << c.name << " (error: " << got.error << ")";
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      // Compared as a flag so that a 16 MiB mismatch is not printed.
      EXPECT_TRUE(got.bodies[i] == c.bodies[i]) << c.name << ": body " << i << " of " << got.bodies[i].size()
                                                << " bytes, expected " << c.bodies[i].size();
    }
    // The error is compared as exact text, so a changed message wording fails these cases.
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

// The message of a read that finds no more input, both between frames and inside an unfinished
// header. It is not given for a body cut short, which reports "early eof" instead.
const std::string kEnd = "unexpected end of file";

TEST(ReadFrame, AnyCaseFirstQualifyingHeaders) {
  // One stray CR LF before a header is passed over. Two of them make an empty header block, which
  // has no length line. A value of twenty nines overflows, so it does not qualify and the next
  // length line is used.
  const std::vector<FrameCase> cases = {
      {"lower-case name", {"content-length: 2\r\n\r\n{}"}, {"{}"}, kEnd},
      {"upper-case name", {"CONTENT-LENGTH: 2\r\n\r\n{}"}, {"{}"}, kEnd},
      {"other header lines ignored",
       {"Content-Type: application/json\r\nX-No-Colon\r\ncontent-Length:3\r\n\r\nabc"},
       {"abc"},
       kEnd},
      {"first qualifying line wins",
       {"Content-Length: abc\r\nContent-Length: 5\r\nContent-Length: 1\r\n\r\nhello"},
       {"hello"},
       kEnd},
      {"values that do not qualify are passed over",
       {"Content-Length: -5\r\nContent-Length: 0x10\r\nContent-Length: 5;\r\nContent-Length: +\r\n"
        "Content-Length: ++5\r\nContent-Length:   \r\nContent-Length: 99999999999999999999\r\n"
        "Content-Length: 3\r\n\r\nabc"},
       {"abc"},
       kEnd},
      {"twenty nines alone", {"Content-Length: 99999999999999999999\r\n\r\n"}, {}, "missing Content-Length"},
      {"space before the colon", {"Content-Length : 2\r\n\r\n{}"}, {}, "missing Content-Length"},
      {"space before the name", {" Content-Length: 2\r\n\r\n{}"}, {}, "missing Content-Length"},
      {"plus sign", {"Content-Length: +17\r\n\r\n{\"a\":\"012345678\"}"}, {"{\"a\":\"012345678\"}"}, kEnd},
      {"value trimmed of Unicode white space",
       {"Content-Length:\t 2 \xE3\x80\x80\xC2\xA0\r\n\r\n{}"},
       {"{}"},
       kEnd},
      {"length 0", {"Content-Length: 0\r\n\r\n"}, {""}, kEnd},
      {"two frames in one write", {frame("{\"a\":1}") + frame("[]")}, {"{\"a\":1}", "[]"}, kEnd},
      {"frames split at every byte",
       [] {
         // One chunk per byte, so the reader meets a write boundary at every position of both
         // headers and bodies.
         std::vector<std::string> bytes;
         for (const char c : frame("ab") + frame("cde")) bytes.emplace_back(1, c);
         return bytes;
       }(),
       {"ab", "cde"},
       kEnd},
      {"stray CR LF between frames", {frame("1") + "\r\n" + frame("2")}, {"1", "2"}, kEnd},
      {"stray CR LF CR LF between frames",
       {frame("1") + "\r\n\r\n" + frame("2")},
       {"1"},
       "missing Content-Length"},
      {"bare LFs do not end a header", {"Content-Length: 2\n\n{}"}, {}, kEnd},
      {"no input at all", {}, {}, kEnd},
      {"input ends inside a header", {frame("1") + "Content-Len"}, {"1"}, kEnd},
      {"input ends inside the body", {"Content-Length: 5\r\n\r\nab"}, {}, "early eof"},
      {"header not UTF-8",
       {"X: \xFF\r\nContent-Length: 2\r\n\r\n{}"},
       {},
       "invalid utf-8 sequence of 1 bytes from index 3"},
      {"header with a cut sequence",
       {"X: ok\xE4\xBD\r\nContent-Length: 2\r\n\r\n{}"},
       {},
       "invalid utf-8 sequence of 2 bytes from index 5"},
      {"non-ASCII header line", {"X-备注: 你好\r\nContent-Length: 2\r\n\r\n{}"}, {"{}"}, kEnd},
  };
  // Under this rule a length line may use any letter case, and the first line whose value parses
  // is used.
  expect_outcomes(cases, HeaderRule::AnyCaseFirstQualifying);
}

TEST(ReadFrame, Limits) {
  // `big` is exactly the body limit. The case after it announces 16777217, which is one byte more
  // than 16 MiB.
  const std::string big(kMaxBodyBytes, 'x');
  // Both header rules must apply the same header and body limits.
  for (const HeaderRule rule : {HeaderRule::AnyCaseFirstQualifying, HeaderRule::ExactPrefixFirstLine}) {
    // According to these cases, 8193 bytes are accepted when they end in the closing blank line.
    // The same 8193 bytes before the blank line are rejected. Running out at 8192 unterminated
    // bytes is a plain end of input.
    const std::vector<FrameCase> cases = {
        {"header of 8192 bytes", {header_of_size(8192, 2, true) + "{}"}, {"{}"}, kEnd},
        {"header of 8193 bytes ending in the blank line",
         {header_of_size(8193, 2, true) + "{}"},
         {"{}"},
         kEnd},
        {"8193 header bytes without the blank line",
         {header_of_size(8193, 2, false) + "\r\n\r\n{}"},
         {},
         "protocol header too large"},
        {"8192 header bytes, then the end", {header_of_size(8192, 2, false)}, {}, kEnd},
        {"body of 16 MiB", {frame(big)}, {big}, kEnd},
        {"body of 16 MiB and one byte",
         {"Content-Length: 16777217\r\n\r\n" + big + "x"},
         {},
         "protocol frame too large"},
    };
    expect_outcomes(cases, rule);
  }
}

TEST(ReadFrame, ExactPrefixFirstLineHeaders) {
  // Under this rule only lines starting exactly "Content-Length:" count, and the first such line
  // decides. Its value's parse error is returned rather than passed over, which is why "1x" fails
  // even though a valid line follows.
  const std::vector<FrameCase> cases = {
      {"no blank after the colon", {"Content-Length:12\r\n\r\n{\"a\":\"1234\"}"}, {"{\"a\":\"1234\"}"}, kEnd},
      {"blanks and a plus sign",
       {"Content-Length:   +12  \r\n\r\n{\"a\":\"1234\"}"},
       {"{\"a\":\"1234\"}"},
       kEnd},
      {"lower-case name is not a length line", {"content-length: 2\r\n\r\n{}"}, {}, "missing Content-Length"},
      {"upper-case name is not a length line", {"CONTENT-LENGTH: 2\r\n\r\n{}"}, {}, "missing Content-Length"},
      {"space before the colon", {"Content-Length : 2\r\n\r\n{}"}, {}, "missing Content-Length"},
      {"other capitalisation passed over",
       {"content-length: 9\r\nContent-Length: 2\r\n\r\n{}"},
       {"{}"},
       kEnd},
      {"first length line decides",
       {"Content-Length: 1x\r\nContent-Length: 2\r\n\r\n{}"},
       {},
       "invalid digit found in string"},
      {"empty value", {"Content-Length:\r\n\r\n"}, {}, "cannot parse integer from empty string"},
      {"blank value", {"Content-Length: \t \r\n\r\n"}, {}, "cannot parse integer from empty string"},
      {"lone plus sign", {"Content-Length: +\r\n\r\n"}, {}, "invalid digit found in string"},
      {"minus sign", {"Content-Length: -1\r\n\r\n"}, {}, "invalid digit found in string"},
      {"twenty nines",
       {"Content-Length: 99999999999999999999\r\n\r\n"},
       {},
       "number too large to fit in target type"},
      // Digits are read left to right: the overflow is met before the letter.
      {"twenty nines and a letter",
       {"Content-Length: 99999999999999999999x\r\n\r\n"},
       {},
       "number too large to fit in target type"},
      {"a letter before the overflow",
       {"Content-Length: 9x9999999999999999999\r\n\r\n"},
       {},
       "invalid digit found in string"},
      {"largest 64-bit value",
       {"Content-Length: 18446744073709551615\r\n\r\n"},
       {},
       "protocol frame too large"},
      {"end of input between frames", {frame("{}")}, {"{}"}, kEnd},
      {"input ends inside the body", {"Content-Length: 5\r\n\r\nab"}, {}, "early eof"},
  };
  // These messages come from parsing the number. A value that parses but exceeds the body limit
  // gives "protocol frame too large" instead.
  expect_outcomes(cases, HeaderRule::ExactPrefixFirstLine);
}

// The kind of the failure decides, not its text: an error that merely reads
// like the end of input is none.
TEST(ReadFrame, OnlyAnEndOfInputInsideAHeaderIsClean) {
  // `clean` says whether the failure of the first read counts as a plain end of input.
  struct Case {
    std::string input;
    bool clean;
  };
  // Only running out before or inside a header is clean. A cut body, a bad length value and a
  // header without a length are not.
  const std::vector<Case> cases = {
      {"", true},
      {"Content-Len", true},
      {"Content-Length: 5\r\n\r\nab", false},
      {"Content-Length: x\r\n\r\n", false},
      {"X: 1\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    Feed feed({c.input});
    auto body = read_frame(feed.reader(), HeaderRule::AnyCaseFirstQualifying);
    ASSERT_FALSE(body) << c.input;
    EXPECT_EQ(is_clean_end_of_input(body.error()), c.clean) << c.input;
  }
  // A newly built error with the end-of-input message is not clean, so the check must rest on
  // something other than the text.
  EXPECT_FALSE(is_clean_end_of_input(Error("unexpected end of file")));
}

// Everything written into the pipe until its write end closes.
std::string drain(platform::ReadStream& in) {
  std::string all;
  char buf[4096];
  for (;;) {
    const auto n = in.read_some(buf);
    // A failed read and a zero-byte read both end the drain. A zero-byte read happens once the
    // write end is closed and everything has been read.
    if (!n || *n == 0) return all;
    all.append(buf, *n);
  }
}

TEST(WriteFrame, ExactBytes) {
  auto pipe = platform::make_pipe().value();
  const std::string body(1234, 'b');
  ASSERT_TRUE(write_frame(pipe.write, body).has_value());
  ASSERT_TRUE(write_frame(pipe.write, "").has_value());
  StreamFrameSink frames(pipe.write);
  ASSERT_TRUE(emit_event(frames, "task.started", "任务1", 1, Json{{"status", "running"}}).has_value());
  // The event every run begins with, as both programs write it.
  ASSERT_TRUE(emit_started_event(frames, "t1").has_value());
  // Closing the write end lets `drain` see the end instead of blocking.
  pipe.write.close();
  // The length of `started` is computed rather than written out. In the expected bytes the JSON
  // keys appear in sorted order at every level.
  const std::string started =
      R"({"jsonrpc":"2.0","method":"task.started","params":{"eventType":"task.started","payload":{},"sequence":1,"taskId":"t1"}})";
  EXPECT_EQ(
      drain(pipe.read),
      "Content-Length: 1234\r\n\r\n" + body + "Content-Length: 0\r\n\r\n" +
          R"(Content-Length: 142)"
          "\r\n\r\n"
          R"({"jsonrpc":"2.0","method":"task.started","params":{"eventType":"task.started","payload":{"status":"running"},"sequence":1,"taskId":"任务1"}})" +
          "Content-Length: " + std::to_string(started.size()) + "\r\n\r\n" + started);
}

// A sink that only knows whole bodies: the chunks reach it joined.
class WholeBodySink final : public FrameSink {
 public:
  explicit WholeBodySink(platform::WriteStream& out) : out_(out) {}
  // The class's own `write_frame` hides the free function inside the class, so the `protocol::`
  // qualification is needed to avoid calling itself.
  Result<void> write_frame(std::string_view body) override { return protocol::write_frame(out_, body); }

 private:
  // The sink keeps a reference, so the stream must outlive it.
  platform::WriteStream& out_;
};

// The view points into the block. The shared pointer passed alongside the view is what lets the
// block outlive this function's local `block`.
BodyChunk block_of(std::string_view text) {
  auto block = std::make_shared<platform::PageBlock>(text.size());
  block->append(text);
  return BodyChunk(block->view(), block);
}

TEST(WriteFrame, ABodyInChunksIsTheFrameOfTheWholeBody) {
  // The cases include an empty chunk list and empty chunks. Both must still produce a frame, for
  // example "Content-Length: 0\r\n\r\n".
  const std::vector<BodyChunks> cases = {
      {},
      {""},
      {"", ""},
      {"{}"},
      {"[", "", "1,", "22", "", "]"},
      {std::string(5000, 'p'), "q", ""},
      // Blocks and constants are lent, texts copied: in any order they make
      // one body.
      {block_of("{\"a\":[")},
      {"[", BodyChunk::constant("1"), BodyChunk::constant(","), block_of("2"), "]"},
      {block_of(""), block_of(std::string(3000, 'b')), "1,", "", block_of("2,"), block_of("3"), "]}"},
      {"[", block_of(std::string(5000, 'c')), "]"}};
  for (const auto& chunks : cases) {
    std::string whole;
    // For example, {"[", "", "1,", "22", "", "]"} joins to "[1,22]", so the expected frame is
    // "Content-Length: 6\r\n\r\n[1,22]".
    for (const auto& chunk : chunks) whole += chunk.view();
    const std::string frame = "Content-Length: " + std::to_string(whole.size()) + "\r\n\r\n" + whole;
    auto pipe = platform::make_pipe().value();
    // Three writers put the same chunks into one pipe in turn: the free function, the stream sink
    // and a sink built on whole bodies. Each must produce the identical frame, which is why
    // `frame` appears three times in the expectation.
    ASSERT_TRUE(write_frame(pipe.write, chunks).has_value());
    StreamFrameSink stream(pipe.write);
    ASSERT_TRUE(stream.write_frame_chunks(chunks).has_value());
    WholeBodySink whole_bodies(pipe.write);
    ASSERT_TRUE(whole_bodies.write_frame_chunks(chunks).has_value());
    pipe.write.close();
    EXPECT_EQ(drain(pipe.read), frame + frame + frame) << whole;
  }
}

TEST(WriteFrame, FailsWhenTheReaderHasGone) {
  auto pipe = platform::make_pipe().value();
  // With the read end closed, the write has no reader. It must fail with an error that carries a
  // message.
  pipe.read.close();
  const auto written = write_frame(pipe.write, "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().message().empty());
}

}  // namespace
}  // namespace zur::protocol
