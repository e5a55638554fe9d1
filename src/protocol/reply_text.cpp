// Session records and listing replies written straight as text.
#include "protocol/reply_text.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>

#include "protocol/json_escape_bits.h"

namespace zur::protocol {
namespace {

static_assert(std::endian::native == std::endian::little, "the byte search reads words little-endian");

// What a byte becomes inside a JSON string; 0 where it stays as it is.
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> table{};
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of byte `c` at `out`; answers its length.
std::size_t write_escape(char* out, unsigned char c) {
  out[0] = '\\';
  if (const char short_form = kShortEscapes[c]; short_form != 0) {
    out[1] = short_form;
    return 2;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const char rest[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  std::memcpy(out + 1, rest, sizeof rest);
  return 6;
}

// Room one escaping step may write past where it starts: a whole block
// stored (16 bytes), or fifteen plain bytes and an escape (21).
constexpr std::size_t kStepRoom = 24;

// Writes [p, end) escaped from `out` on, while it stays below `limit` (which
// has kStepRoom bytes after it); answers the end of what it wrote and moves
// `p` past what it took. The bytes are stored as they are searched, a block
// at a time, so a text with a line break or a quote every few dozen bytes
// costs a step per escape, not a search, a copy and an append.
char* write_escaped(char* out, char* limit, const char*& p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16 && out < limit) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const unsigned mask = json_escape_bits(bytes);
    if (mask == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
    out += plain;
    p += plain;
    out += write_escape(out, static_cast<unsigned char>(*p++));
  }
#endif
  for (; p < end && out < limit; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (needs_escape(c)) {
      out += write_escape(out, c);
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  return out;
}

void append_valid_string(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // Room for the rest and a few escapes; a text that needs more goes on
    // in more room.
    const auto left = static_cast<std::size_t>(end - p);
    const std::size_t room = left + left / 8 + kStepRoom;
    const std::size_t at = out.size();
    if (out.capacity() < at + room + kStepRoom)
      out.reserve(std::max(at + room + kStepRoom, 2 * out.capacity()));
    out.resize_and_overwrite(at + room + kStepRoom, [&](char* data, std::size_t) {
      char* const written = write_escaped(data + at, data + at + room, p, end);
      return static_cast<std::size_t>(written - data);
    });
  }
  out += '"';
}

struct Member {
  std::string_view key;
  std::string_view value;
};

// How a text becomes a JSON string: append_json_string, or
// append_valid_string for texts known to be UTF-8.
using AppendString = void (*)(std::string& out, std::string_view text);

// "key":"value" pairs, comma-separated, in the order given (byte order of
// the keys, as the callers list them).
void append_members(std::string& out, std::initializer_list<Member> members, AppendString append) {
  bool first = true;
  for (const Member& member : members) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += member.key;
    out += "\":";
    append(out, member.value);
  }
}

void append_message(std::string& out, const SessionMessage& message, AppendString append) {
  out += '{';
  append_members(out, {{"content", message.content}, {"id", message.id}, {"role", message.role}}, append);
  out += '}';
}

void append_record(std::string& out, const SessionRecord& record, AppendString append) {
  out += '{';
  append_members(out, {{"external_session_id", record.external_session_id}}, append);
  out += ",\"messages\":[";
  for (std::size_t i = 0; i < record.messages.size(); ++i) {
    if (i > 0) out += ',';
    append_message(out, record.messages[i], append);
  }
  out += "],";
  append_members(out,
                 {{"project_name", record.project_name},
                  {"status", record.status},
                  {"title", record.title},
                  {"tool", record.tool},
                  {"workspace_path", record.workspace_path}},
                 append);
  out += '}';
}

}  // namespace

// The first byte in [p, end) that needs an escape, or end; eight bytes at a
// time, as message texts run long between escapes.
const char* next_json_escape(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the machine has the instructions.
  while (end - p >= 16) {
    if (const unsigned mask = json_escape_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        mask != 0)
      return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    // Bytes below 0x20, by the same trick: x - 0x20 borrows into the high
    // bit for them (and the high bit of x itself rules out bytes >= 0x80).
    const std::uint64_t found = ((word - kOnes * 0x20) & ~word & kHighs) | zero_bytes(word ^ (kOnes * '"')) |
                                zero_bytes(word ^ (kOnes * '\\'));
    if (found != 0) {
      // Flags above the lowest may be spurious; the lowest is exact.
      return p + std::countr_zero(found) / 8;
    }
    p += 8;
  }
  while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return p;
}

void append_json_string(std::string& out, std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) {
    append_valid_string(out, text);
    return;
  }
  // Rare: leave the replacement of broken sequences to the library whose
  // output this must match, exactly as it does it.
  out += to_wire(Json(text));
}

void append_session_message(std::string& out, const SessionMessage& message) {
  append_message(out, message, append_json_string);
}

void append_session_record(std::string& out, const SessionRecord& record) {
  append_record(out, record, append_json_string);
}

void append_session_record_of_utf8(std::string& out, const SessionRecord& record) {
  append_record(out, record, append_valid_string);
}

std::size_t session_record_room(const SessionRecord& record) {
  // The keys, quotes and separators of a record and of each message.
  constexpr std::size_t kRecordFrame = 128;
  constexpr std::size_t kMessageFrame = 40;
  std::size_t texts = record.external_session_id.size() + record.project_name.size() + record.status.size() +
                      record.title.size() + record.tool.size() + record.workspace_path.size();
  for (const auto& message : record.messages)
    texts += message.content.size() + message.id.size() + message.role.size() + kMessageFrame;
  // Line breaks and quotes in the texts take two bytes each.
  return kRecordFrame + texts + texts / 16;
}

SuccessReplyText::SuccessReplyText(std::uint64_t id) {
  fmt::format_to(std::back_inserter(text_), R"({{"id":{},"jsonrpc":"2.0","result":)", id);
}

std::string SuccessReplyText::finish() && {
  text_ += '}';
  return std::move(text_);
}

namespace {

// Blocks of one huge page: a reading thread's last block is seldom full,
// and each thread holds one.
constexpr std::size_t kRecordBlockBytes = std::size_t{2} << 20;

}  // namespace

RecordTextWriter::RecordTextWriter(bool texts_are_utf8) : texts_are_utf8_(texts_are_utf8) {}

BodyChunk RecordTextWriter::write(const SessionRecord& record) {
  // The text is made in memory this thread keeps warm, then copied once
  // into the block, whose pages are fresh.
  scratch_.clear();
  scratch_.reserve(session_record_room(record));
  if (texts_are_utf8_) {
    append_session_record_of_utf8(scratch_, record);
  } else {
    append_session_record(scratch_, record);
  }
  if (!block_ || block_->capacity() - block_->size() < scratch_.size())
    block_ = std::make_shared<platform::PageBlock>(std::max(kRecordBlockBytes, scratch_.size()));
  const char* at = block_->view().data() + block_->size();
  block_->append(scratch_);
  return BodyChunk(std::string_view(at, scratch_.size()), block_);
}

Result<BodyChunks> listing_reply_text(std::uint64_t id,
                                      const std::function<Result<void>(const SessionTextSink&)>& list) {
  // Whatever reader lists, running out of memory fails the listing.
  return failing_on_exhausted_memory<BodyChunks>([&]() -> Result<BodyChunks> {
    BodyChunks chunks;
    {
      SuccessReplyText head(id);
      head.text() += '[';
      chunks.push_back(std::move(head.text()));
    }
    bool first = true;
    ZUR_TRY(list([&](BodyChunk&& record_json) {
      if (!first) chunks.push_back(BodyChunk::constant(","));
      first = false;
      chunks.push_back(std::move(record_json));
    }));
    chunks.push_back(BodyChunk::constant("]}"));
    return chunks;
  });
}

std::string lookup_reply_text(std::uint64_t id, const SessionRecord* found) {
  SuccessReplyText reply(id);
  if (found != nullptr) {
    append_session_record(reply.text(), *found);
  } else {
    reply.text() += "null";
  }
  return std::move(reply).finish();
}

}  // namespace zur::protocol
