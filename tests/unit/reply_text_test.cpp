// The reply text written straight from records must be byte for byte what
// the JSON library writes for the same records.
#include "protocol/reply_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/session_records.h"
#include "util/unicode.h"

namespace zur::protocol {
namespace {

// Texts that exercise every branch of string writing: each escape, every
// control character, DEL and "/" (written as they are), non-ASCII of every
// length, broken UTF-8 of each kind, and escapes at every position around
// the eight-byte steps of the search.
std::vector<std::string> tricky_texts() {
  std::vector<std::string> texts = {
      "",
      "plain",
      "\"quoted\" \\ back/slash",
      "\b\f\n\r\t",
      "\x7F del",
      "中文 é — 😀 \xF4\x8F\xBF\xBF",
      "\xFF",
      "a\x80z",
      "\xC3",
      "tail \xE4\xB8",
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 beyond U+10FFFF",
      "\xE4\xB8\xAD\xFF\xE4\xB8\xAD",
      "ok\xE4\"x",
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  texts.push_back(controls);
  for (std::size_t at = 0; at < 18; ++at) {
    for (const char special : {'"', '\\', '\x01', '\x1f', '\n'}) {
      std::string text(17, 'x');
      text[at % text.size()] = special;
      texts.push_back(text);
    }
  }
  // Escapes on both sides of sixteen-byte steps, alone and in runs.
  for (std::size_t at = 0; at < 41; ++at) {
    for (const char special : {'"', '\x1f', '\n'}) {
      std::string text(41, 'y');
      text[at] = special;
      text[(at * 7 + 3) % text.size()] = '\\';
      texts.push_back(text);
      texts.push_back(std::string(at, special) + "z");
    }
  }
  // Random texts from a skewed alphabet, broken sequences included.
  const std::vector<std::string> alphabet = {"a",        " ",    "\"", "\\", "\n",   "\x01",
                                             "\x7f",     "é",    "中", "😀",  "\x80", "\xC3",
                                             "\xE4\xB8", "\xFF", "/",  "\t", "\x1f"};
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 40);
    for (int p = 0; p < pieces; ++p) text += alphabet[rng() % alphabet.size()];
    texts.push_back(text);
  }
  return texts;
}

TEST(ReplyText, StringsMatchTheLibrary) {
  for (const auto& text : tricky_texts()) {
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, to_wire(Json(text))) << testing::PrintToString(text);
  }
}

// `count` records whose texts are taken from `texts` in turn; record r has
// r % 5 messages.
std::vector<SessionRecord> records_of(const std::vector<std::string>& texts, int count) {
  std::size_t next = 0;
  const auto text = [&] { return texts[next++ % texts.size()]; };
  std::vector<SessionRecord> records;
  for (int r = 0; r < count; ++r) {
    SessionRecord record{.external_session_id = text(),
                         .tool = "codex",
                         .project_name = text(),
                         .workspace_path = text(),
                         .title = text(),
                         .status = "active",
                         .messages = {}};
    for (int m = 0; m < r % 5; ++m)
      record.messages.push_back({.id = text(), .role = text(), .content = text()});
    records.push_back(std::move(record));
  }
  return records;
}

TEST(ReplyText, RecordsOfTextsKnownToBeUtf8AreWrittenTheSame) {
  std::vector<std::string> texts;
  for (auto& text : tricky_texts())
    if (is_valid_utf8(text)) texts.push_back(std::move(text));
  ASSERT_GT(texts.size(), 300u);
  for (const auto& record : records_of(texts, 200)) {
    std::string checked;
    std::string trusted;
    append_session_record(checked, record);
    append_session_record_of_utf8(trusted, record);
    EXPECT_EQ(trusted, checked);
  }
}

TEST(ReplyText, RecordsAndTheReplyMatchTheLibrary) {
  std::vector<SessionRecord> records = records_of(tricky_texts(), 60);
  // Records larger than the blocks their texts are written in, and many
  // that fill several of them, so that records fall on both sides of a
  // block's end.
  std::vector<SessionRecord> large;
  for (const std::size_t bytes : {std::size_t{9} << 20, std::size_t{3} << 20, std::size_t{3} << 20,
                                  std::size_t{1} << 20, std::size_t{1}}) {
    large.push_back(records[large.size()]);
    large.back().messages.push_back(
        {.id = "big", .role = "user", .content = std::string(bytes, 'q') + "\n\""});
  }
  std::vector<SessionRecord> none;
  for (const std::vector<SessionRecord>* some : {&none, &records, &large}) {
    const auto reply = listing_reply_text(18446744073709551615ULL, [&](const SessionTextSink& sink) {
      // As reading threads write them, into blocks that outlive the writer.
      RecordTextWriter writer(false);
      for (const auto& record : *some) sink(writer.write(record));
      return Result<void>{};
    });
    ASSERT_TRUE(reply.has_value());
    std::string joined;
    for (const auto& chunk : *reply) joined += chunk.view();
    EXPECT_EQ(joined, to_wire(success_envelope(18446744073709551615ULL, test::records_json(*some))));
  }
  std::string one;
  append_session_record(one, records[7]);
  EXPECT_EQ(one, to_wire(session_record_to_json(records[7])));
}

}  // namespace
}  // namespace zur::protocol
