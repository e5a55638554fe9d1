// Session records written straight into reply text. A listing can run to
// tens of megabytes; building a value tree of it first and then dumping the
// tree costs more than reading the sessions did. The bytes are exactly what
// to_wire gives for the same records: keys in byte order, compact, the same
// escapes, invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/page_block.h"
#include "protocol/framing.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::protocol {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// The first byte in [p, end) that a JSON string cannot hold as it is (a
// quote, a backslash or a control character), or end.
const char* next_json_escape(const char* p, const char* end);

void append_session_message(std::string& out, const SessionMessage& message);
void append_session_record(std::string& out, const SessionRecord& record);
// The same for a record whose texts are all known to be UTF-8 (taken from
// lines that were checked as they were read): they are not checked again.
void append_session_record_of_utf8(std::string& out, const SessionRecord& record);

// About the size of the record's JSON, a little more when its texts need few
// escapes: room to take at once for writing it.
std::size_t session_record_room(const SessionRecord& record);

// A success reply written in place: {"id":…,"jsonrpc":"2.0","result": comes
// first ("result" is the last key), then the caller appends the result value
// to text(), and finish() closes the envelope.
class SuccessReplyText {
 public:
  explicit SuccessReplyText(std::uint64_t id);
  std::string& text() { return text_; }
  std::string finish() &&;

 private:
  std::string text_;
};

// Writes a listing's records as their JSON on the thread that read them,
// into page blocks of that thread's own (platform::PageBlock): the tens of
// megabytes of fresh memory a reply takes are then touched on all reading
// threads at once, not on the one that gathers the reply, and the reply
// lends them to the host's pipe as they are. One per reading thread; the
// texts hold their blocks.
class RecordTextWriter {
 public:
  // `texts_are_utf8`: every text of every record is known to be UTF-8, so
  // it is not checked again (append_session_record_of_utf8).
  explicit RecordTextWriter(bool texts_are_utf8);
  BodyChunk write(const SessionRecord& record);

 private:
  bool texts_are_utf8_;
  std::string scratch_;
  std::shared_ptr<platform::PageBlock> block_;
};

// The success reply of a listing: `list` hands the records' JSON, one at a
// time, to the sink it is given. The reply is the records' own texts with
// the envelope around them, never copied into one string (a listing runs to
// tens of megabytes). Fails with list's error.
Result<BodyChunks> listing_reply_text(std::uint64_t id,
                                      const std::function<Result<void>(const SessionTextSink&)>& list);

// The success reply of a lookup: the record found, or null.
std::string lookup_reply_text(std::uint64_t id, const SessionRecord* found);

}  // namespace zur::protocol
