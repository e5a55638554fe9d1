// The frame reader over arbitrary input, under both header rules (the first
// byte picks the rule). Properties: a body that is read is within the size
// limit and sits in the input right after a header block ending CR LF CR LF;
// writing it as a frame and reading that back gives the same bytes; and a
// read that fails has read no further than the fault it found.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "protocol/framing.h"

using namespace zur;

namespace {

// A read that fails stops where it found the fault: a header block is read
// to its CR LF CR LF (whatever was wrong with it, its body stays unread), a
// header that never ends to one byte past the limit, and only the end of
// the input stops a read that ran out of bytes. What it left unread is
// still in the reader, in order.
void check_rest_after_failure(platform::BufferedReader& in, std::string_view input, std::size_t consumed,
                              const Error& failure) {
  std::string rest(input.size() - consumed, '\0');
  const auto got = in.read_exact(rest);
  ZUR_FUZZ_CHECK(got.has_value());
  rest.resize(*got);
  const std::size_t stopped_at = input.size() - rest.size();
  ZUR_FUZZ_CHECK(input.substr(stopped_at) == rest);

  const std::size_t header_end = input.find("\r\n\r\n", consumed);
  const std::size_t most = protocol::kMaxHeaderBytes + 1;
  if (header_end != std::string_view::npos && header_end + 4 - consumed <= most) {
    const std::size_t body_start = header_end + 4;
    // Either the header block was at fault, or the body ran out.
    ZUR_FUZZ_CHECK(stopped_at == body_start ||
                   (stopped_at == input.size() && failure.message() == "early eof"));
  } else {
    ZUR_FUZZ_CHECK(stopped_at == std::min(consumed + most, input.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rule = (data[0] & 1) != 0 ? protocol::HeaderRule::ExactPrefixFirstLine
                                       : protocol::HeaderRule::AnyCaseFirstQualifying;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);

  fuzz::MemoryFile source(input);
  platform::BufferedReader in(source.reader());
  std::size_t consumed = 0;
  for (int frames = 0; frames < 64; ++frames) {
    auto body = protocol::read_frame(in, rule);
    if (!body) {
      ZUR_FUZZ_CHECK(!body.error().message().empty());
      check_rest_after_failure(in, input, consumed, body.error());
      break;
    }
    ZUR_FUZZ_CHECK(body->size() <= protocol::kMaxBodyBytes);
    // The body follows its header block in the input.
    const std::size_t header_end = input.find("\r\n\r\n", consumed);
    ZUR_FUZZ_CHECK(header_end != std::string_view::npos);
    const std::size_t body_start = header_end + 4;
    ZUR_FUZZ_CHECK(body_start - consumed <= protocol::kMaxHeaderBytes + 1);
    ZUR_FUZZ_CHECK(input.substr(body_start, body->size()) == *body);
    consumed = body_start + body->size();

    // Written as a frame and read back under the same rule: the same bytes.
    fuzz::MemoryFile echo;
    {
      platform::WriteStream out = echo.writer();
      ZUR_FUZZ_CHECK(protocol::write_frame(out, *body).has_value());
    }
    const std::string written = echo.contents();
    ZUR_FUZZ_CHECK(written == "Content-Length: " + std::to_string(body->size()) + "\r\n\r\n" + *body);
    platform::BufferedReader again(echo.reader());
    auto reread = protocol::read_frame(again, rule);
    ZUR_FUZZ_CHECK(reread.has_value() && *reread == *body);
  }
  return 0;
}
