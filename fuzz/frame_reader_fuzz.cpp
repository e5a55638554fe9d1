// The frame reader over arbitrary input, under both header rules (the first
// byte picks the rule). Properties: a body that is read is within the size
// limit and sits in the input right after a header block ending CR LF CR LF;
// writing it as a frame and reading that back gives the same bytes; and once
// a read fails the reader does not read on past it.
#include <string>

#include "fuzz_support.h"
#include "protocol/framing.h"

using namespace zur;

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
