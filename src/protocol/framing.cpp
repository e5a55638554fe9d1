// Reading and writing Content-Length frames under either header rule.
#include "protocol/framing.h"

#include <fmt/core.h>

#include <optional>
#include <vector>

#include "util/unicode.h"

namespace zur::protocol {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kExactLengthPrefix = "Content-Length:";
constexpr std::string_view kLengthName = "content-length";

// Reads up to and including the blank line that ends a header block.
Result<std::string> read_header_block(platform::BufferedReader& in) {
  std::string header;
  for (;;) {
    auto byte = in.read_byte();
    if (!byte) return fail(std::move(byte.error()));
    if (!*byte) return fail(ErrorKind::end_of_input, "unexpected end of file");
    header.push_back(static_cast<char>(**byte));
    // The end test comes before the size test: a block of exactly one byte
    // more than the limit is still taken when that byte completes it.
    if (header.ends_with(kHeaderEnd)) return header;
    if (header.size() > kMaxHeaderBytes) return fail("protocol header too large");
  }
}

Result<void> check_utf8(std::string_view header) {
  const auto fault = find_utf8_fault(header);
  if (!fault) return {};
  if (fault->error_len == 0) return fail("incomplete utf-8 byte sequence from index {}", fault->valid_up_to);
  return fail("invalid utf-8 sequence of {} bytes from index {}", fault->error_len, fault->valid_up_to);
}

// Lines split at LF, each without its LF and one CR before it; the piece after
// the last LF counts only when it is not empty.
std::vector<std::string_view> header_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

enum class NumberFault { Empty, InvalidDigit, TooLarge };

// An unsigned decimal with at most one leading "+", as the host's own
// number parser reads it.
std::expected<std::uint64_t, NumberFault> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(NumberFault::Empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(NumberFault::InvalidDigit);
  }
  // Digits are taken left to right and the first fault met is the one
  // reported: in "99999999999999999999x" the overflow comes before the "x".
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(NumberFault::InvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(NumberFault::TooLarge);
    value = value * 10 + digit;
  }
  return value;
}

std::string_view number_fault_message(NumberFault fault) {
  switch (fault) {
    case NumberFault::Empty:
      return "cannot parse integer from empty string";
    case NumberFault::InvalidDigit:
      return "invalid digit found in string";
    case NumberFault::TooLarge:
      break;
  }
  return "number too large to fit in target type";
}

bool is_length_name(std::string_view name) {
  return name.size() == kLengthName.size() && ascii_lower(name) == kLengthName;
}

// General rule: the first line whose name is "content-length" in any case and
// whose value is a usable number; lines that do not qualify are passed over.
std::optional<std::uint64_t> length_any_case(const std::vector<std::string_view>& lines) {
  for (const std::string_view line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_length_name(line.substr(0, colon))) continue;
    if (auto n = parse_u64(trim(line.substr(colon + 1)))) return *n;
  }
  return std::nullopt;
}

// Codex rule: the first line beginning exactly "Content-Length:" decides, and
// a value on it that does not parse fails the frame.
Result<std::optional<std::uint64_t>> length_exact_prefix(const std::vector<std::string_view>& lines) {
  for (const std::string_view line : lines) {
    if (!line.starts_with(kExactLengthPrefix)) continue;
    auto n = parse_u64(trim(line.substr(kExactLengthPrefix.size())));
    if (!n) return fail(std::string(number_fault_message(n.error())));
    return *n;
  }
  return std::optional<std::uint64_t>{};
}

Result<std::uint64_t> body_length(std::string_view header, HeaderRule rule) {
  const std::vector<std::string_view> lines = header_lines(header);
  std::optional<std::uint64_t> length;
  if (rule == HeaderRule::AnyCaseFirstQualifying) {
    length = length_any_case(lines);
  } else {
    ZUR_ASSIGN_OR_RETURN(auto found, length_exact_prefix(lines));
    length = found;
  }
  if (!length) return fail("missing Content-Length");
  return *length;
}

}  // namespace

Result<std::string> read_frame(platform::BufferedReader& in, HeaderRule rule) {
  ZUR_ASSIGN_OR_RETURN(auto header, read_header_block(in));
  ZUR_TRY(check_utf8(header));
  ZUR_ASSIGN_OR_RETURN(auto length, body_length(header, rule));
  if (length > kMaxBodyBytes) return fail("protocol frame too large");

  std::string body(static_cast<std::size_t>(length), '\0');
  ZUR_ASSIGN_OR_RETURN(auto got, in.read_exact(body));
  if (got < body.size()) return fail("early eof");
  return body;
}

Result<void> write_frame(platform::WriteStream& out, std::string_view body) {
  const std::string header = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  if (auto ok = out.write_all(header); !ok) return ok;
  if (auto ok = out.write_all(body); !ok) return ok;
  return out.flush();
}

Result<void> write_frame(platform::WriteStream& out, const BodyChunks& body) {
  std::size_t size = 0;
  for (const auto& chunk : body) size += chunk.size();
  const std::string header = fmt::format("Content-Length: {}\r\n\r\n", size);
  // The header and every chunk in as few writes as the system takes: one
  // write per chunk made the reader of a pipe wake for each. Texts are
  // copied, and each run of blocks after them is lent.
  std::vector<std::string_view> pieces;
  pieces.reserve(body.size() + 1);
  pieces.emplace_back(header);
  bool lending = false;
  for (const auto& chunk : body) {
    if (chunk.lendable() != lending && !pieces.empty()) {
      const auto written = lending ? out.lend_pieces(pieces) : out.write_pieces(pieces);
      if (!written) return written;
      pieces.clear();
    }
    lending = chunk.lendable();
    pieces.push_back(chunk.view());
  }
  const auto written = lending ? out.lend_pieces(pieces) : out.write_pieces(pieces);
  if (!written) return written;
  return out.flush();
}

Result<void> FrameSink::write_frame_chunks(const BodyChunks& body) {
  std::string joined;
  for (const auto& chunk : body) joined += chunk.view();
  return write_frame(joined);
}

bool is_clean_end_of_input(const Error& read_failure) { return read_failure.is(ErrorKind::end_of_input); }

}  // namespace zur::protocol
