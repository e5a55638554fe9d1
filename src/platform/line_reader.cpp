// The line reader: lines cut from a buffered reader, checked for UTF-8.
#include "platform/line_reader.h"

#include <utility>

#include "util/unicode.h"

namespace zur::platform {

LineReader::LineReader(ReadStream stream, std::size_t capacity, std::size_t max_line)
    : reader_(std::move(stream), capacity), max_line_(max_line) {}

Result<std::optional<std::string>> LineReader::read_line(const Deadline& deadline) {
  // partial_ survives a timeout, so a line that arrives in pieces across
  // several deadlines is still returned whole.
  ZUR_ASSIGN_OR_RETURN(auto complete, reader_.read_until_newline(partial_, deadline, max_line_));
  if (!complete && partial_.empty()) return std::nullopt;
  std::string line = std::move(partial_);
  partial_.clear();
  if (complete) {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  return line;
}

}  // namespace zur::platform
