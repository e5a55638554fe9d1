// The Codex reader: session logs into records, newest first.
#include "sessions/codex_reader.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sessions/session_files.h"
#include "support/codex_session_log.h"
#include "support/scoped_env.h"
#include "support/session_records.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/test_profile.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;

using test::Message;
using test::codex::header;
using test::codex::log_of;
using test::codex::message;
using test::codex::message_with;
using test::codex::tool_output;

// Fixture that points HOME at a fresh test profile, so every Codex lookup resolves under that
// profile's .codex/sessions folder. Logs are written as files there, and then read back singly or
// through the listing.
class CodexReader : public ::testing::Test {
 protected:
  // The listing and codex_sessions_root find the sessions folder through HOME;
  // AMissingSessionsFolderGivesNoSessions checks that it lands at home/.codex/sessions.
  CodexReader() { env_.set("HOME", home_.path().string()); }
  // Writes a log from JSON lines joined by log_of under .codex/sessions/relative, creating date
  // subfolders such as 2025/05/01 as needed, and returns the file's path for later ageing.
  fs::path log(const std::string& relative, const std::vector<std::string>& lines) {
    return home_.write(fs::path(".codex") / "sessions" / relative, log_of(lines));
  }
  // Writes contents byte for byte, for logs that log_of would not produce, such as ones holding an
  // invalid UTF-8 byte or a header with no lines after it.
  fs::path raw_log(const std::string& relative, const std::string& contents) {
    return home_.write(fs::path(".codex") / "sessions" / relative, contents);
  }
  // Every call overwrites the same one.jsonl, so table-driven loops can call it once per case. A
  // read error is reported as a test failure, and value_or(std::nullopt) then folds it into "no
  // record".
  std::optional<SessionRecord> read(const std::vector<std::string>& lines) {
    const auto record = read_codex_session(log("one.jsonl", lines));
    EXPECT_TRUE(record.has_value()) << record.error().message();
    return record.value_or(std::nullopt);
  }
  // Keeps only the ids in listing order, so checks can assert both which sessions came back and
  // how they were ordered. A listing error fails the test and yields an empty list.
  std::vector<std::string> discovered_ids(std::size_t limit) {
    const auto sessions = discover_sessions(codex_session_listing(), limit);
    EXPECT_TRUE(sessions.has_value()) << sessions.error().message();
    std::vector<std::string> ids;
    for (const auto& s : sessions.value_or(std::vector<SessionRecord>{}))
      ids.push_back(s.external_session_id);
    return ids;
  }
  // Makes each file newer than the one before it.
  static void age(const std::vector<fs::path>& oldest_first) {
    // The start is ten hours back so that the aged files stay older than anything written later in
    // the test. The += runs before each use, so with three files they get now minus 9h59m, 9h58m
    // and 9h57m.
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (const auto& path : oldest_first) fs::last_write_time(path, when += std::chrono::minutes(1));
  }

  // Declared before env_, so it is constructed first and destroyed last.
  test::TestProfile home_;
  test::ScopedEnv env_;
};

// Message ids are the session id, a colon, and the line's index after the header, so the first
// line after it is "s1:1". The title and the content are the first user text with its surrounding
// whitespace trimmed. The project name is the last component of the Windows-style cwd.
TEST_F(CodexReader, ReadsASession) {
  const auto record = read(
      {header("s1", "C:\\work\\app"), message("user", "  Fix the build \n"), message("assistant", "Done.")});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->external_session_id, "s1");
  EXPECT_EQ(record->tool, "codex");
  EXPECT_EQ(record->project_name, "app");
  EXPECT_EQ(record->workspace_path, "C:\\work\\app");
  EXPECT_EQ(record->title, "Fix the build");
  EXPECT_EQ(record->status, "active");
  EXPECT_THAT(record->messages,
              ElementsAre(Message("s1:1", "user", "Fix the build"), Message("s1:2", "assistant", "Done.")));
}

// A record exists only when the first line is a session_meta whose payload object has a non-empty
// string id and a non-empty string cwd, and is not a sub-agent's. A session_id key takes
// precedence over id, even when it is not a string or is null: then there is no record, and id is
// not tried. The type is matched case-sensitively, and no later line can stand in for the header.
TEST_F(CodexReader, HeaderDecidesWhetherThereIsARecord) {
  const std::string later = message("user", "hello");
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::string> id;  // nothing: no record
  };
  const std::vector<Case> cases = {
      {"id", {header("abc", "/w/p"), later}, "abc"},
      {"session_id wins over id",
       {R"({"type":"session_meta","payload":{"session_id":"sid","id":"other","cwd":"/w"}})", later},
       "sid"},
      {"session_id not a string",
       {R"({"type":"session_meta","payload":{"session_id":5,"id":"other","cwd":"/w"}})", later},
       std::nullopt},
      {"session_id null",
       {R"({"type":"session_meta","payload":{"session_id":null,"id":"x","cwd":"/w"}})"},
       std::nullopt},
      {"id not a string", {R"({"type":"session_meta","payload":{"id":1,"cwd":"/w"}})", later}, std::nullopt},
      {"empty id", {header("", "/w"), later}, std::nullopt},
      {"empty cwd", {header("abc", ""), later}, std::nullopt},
      {"cwd not a string",
       {R"({"type":"session_meta","payload":{"id":"abc","cwd":7}})", later},
       std::nullopt},
      {"payload not an object", {R"({"type":"session_meta","payload":"abc"})", later}, std::nullopt},
      {"subagent",
       {R"({"type":"session_meta","payload":{"id":"abc","cwd":"/w","thread_source":"subagent"}})", later},
       std::nullopt},
      {"other thread source",
       {R"({"type":"session_meta","payload":{"id":"abc","cwd":"/w","thread_source":"user"}})", later},
       "abc"},
      {"blank first line", {"", header("abc", "/w"), later}, std::nullopt},
      {"first line not JSON", {"{oops", header("abc", "/w"), later}, std::nullopt},
      {"header on the second line", {later, header("abc", "/w")}, std::nullopt},
      {"type in other case", {R"({"type":"Session_Meta","payload":{"id":"abc","cwd":"/w"}})"}, std::nullopt},
  };
  // read reuses one.jsonl, so each case replaces the previous case's file.
  for (const auto& c : cases) {
    const auto record = read(c.lines);
    // Maps a record to its id, so a missing record and an expected nullopt compare equal.
    EXPECT_EQ(record ? std::optional(record->external_session_id) : std::nullopt, c.id) << c.name;
  }
}

TEST_F(CodexReader, KeepsUserAndAssistantMessagesWithText) {
  const auto record = read({
      header("s", "/w/p"),
      message("user", "question"),
      message("system", "rules"),
      message("developer", "more rules"),
      message("User", "wrong case"),
      message_with("assistant", Json("plain string content")),
      message_with("assistant",
                   Json::array({{{"text", "a"}}, {{"type", "x"}}, {{"text", ""}}, {{"text", "b"}}})),
      message_with("assistant", Json::array({{{"type", "output_text"}, {"text", " \u3000 "}}})),
      "",
      "not json at all",
      R"({"type":"response_item","payload":{"type":"reasoning","role":"assistant","content":[{"text":"hm"}]}})",
      R"({"type":"event_msg","payload":{"type":"message","role":"user","content":[{"text":"event"}]}})",
      R"({"type":"response_item","payload":{"type":"message","role":"user"}})",
      R"({"type":"session_meta","payload":{"id":"late","cwd":"/late"}})",
      message("assistant", "answer"),
  });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->external_session_id, "s");
  EXPECT_THAT(record->messages,
              ElementsAre(Message("s:1", "user", "question"), Message("s:6", "assistant", "a\n\nb"),
                          Message("s:14", "assistant", "answer")));
}

TEST_F(CodexReader, DropsContextInjectedAsUserMessages) {
  const auto record = read({
      header("s", "/w/p"),
      message("user", "  <environment_context>\n  <cwd>/w/p</cwd>\n</environment_context>"),
      message("user", "<permissions instructions>sandbox</permissions instructions>"),
      message("user", "<turn_aborted>"),
      message("user", "see <environment_context> here"),
      message("assistant", "  <environment_context> echoed  "),
  });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "see <environment_context> here");
  EXPECT_THAT(record->messages, ElementsAre(Message("s:4", "user", "see <environment_context> here"),
                                            Message("s:5", "assistant", "<environment_context> echoed")));
}

// The prefix test itself neither trims nor ignores case, and it applies only to the "user" role.
TEST(IsInjectedUserMessage, ComparesExactPrefixesForUsersOnly) {
  EXPECT_TRUE(is_injected_user_message("user", "<environment_context>"));
  EXPECT_TRUE(is_injected_user_message("user", "<turn_aborted> by user"));
  EXPECT_TRUE(is_injected_user_message("user", "<permissions instructions>"));
  EXPECT_FALSE(is_injected_user_message("user", "<Environment_context>"));
  EXPECT_FALSE(is_injected_user_message("user", " <environment_context>"));
  EXPECT_FALSE(is_injected_user_message("assistant", "<environment_context>"));
  EXPECT_FALSE(is_injected_user_message("system", "<turn_aborted>"));
}

TEST_F(CodexReader, KeepsTheLast300MessagesAndTitlesFromTheFirstUserMessage) {
  std::vector<std::string> lines = {header("long", "/w/p"), message("assistant", "greeting"),
                                    message("user", "the very first question")};
  for (int i = 0; i < 303; ++i)
    lines.push_back(message(i % 2 ? "user" : "assistant", "m" + std::to_string(i)));
  const auto record = read(lines);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->messages.size(), 300u);
  EXPECT_EQ(record->title, "the very first question");
  EXPECT_THAT(record->messages.front(), Message("long:6", "user", "m3"));
  EXPECT_THAT(record->messages.back(), Message("long:305", "assistant", "m302"));
}

TEST_F(CodexReader, KeepsTheLast300MessagesInOrderHoweverManyCameBefore) {
  // Counts just below, at, and well above the 300-message window. The loop checks that none of
  // them loses the order of the kept messages or mixes up their texts.
  for (const int count : {299, 300, 301, 600, 1000}) {
    std::vector<std::string> lines = {header("s", "/w/p")};
    // Texts of changing lengths, so that newer messages take the places of
    // older ones both longer and shorter than they.
    const auto text = [](int i) {
      // Lengths run through i * 37 % 500 + 1, between 1 and 500 bytes, with the index appended so
      // that each text is distinct; text(3), for example, is 112 x's then "3".
      return std::string(static_cast<std::size_t>(i * 37 % 500 + 1), 'x') + std::to_string(i);
    };
    for (int i = 0; i < count; ++i) lines.push_back(message(i % 3 ? "assistant" : "user", text(i)));
    const auto record = read(lines);
    ASSERT_TRUE(record);
    const int kept = std::min(count, 300);
    ASSERT_EQ(record->messages.size(), static_cast<std::size_t>(kept));
    for (int k = 0; k < kept; ++k) {
      // The kept window starts count - kept messages in, and message i sits on line i + 1; for
      // count 1000, k = 0 is i = 700 with id "s:701".
      const int i = count - kept + k;
      EXPECT_THAT(record->messages[static_cast<std::size_t>(k)],
                  Message("s:" + std::to_string(i + 1), i % 3 ? "assistant" : "user", text(i)))
          << count << " " << k;
    }
    // text(0) is a single x then "0", so the 80-character cut leaves "x0" unchanged.
    EXPECT_EQ(record->title, text(0).substr(0, 80));
  }
}

TEST_F(CodexReader, CutsTheTitleTo80ScalarValues) {
  std::string cjk;
  // 100 three-byte characters make 300 bytes of UTF-8.
  for (int i = 0; i < 100; ++i) cjk += "\xE6\xBC\xA2";  // 漢
  const auto record = read({header("s", "/w/p"), message("user", cjk)});
  ASSERT_TRUE(record);
  // The title cut counts characters, not bytes: 80 characters are the first 240 bytes. The message
  // itself keeps all 300 bytes.
  EXPECT_EQ(record->title, cjk.substr(0, 80 * 3));
  EXPECT_EQ(record->messages.at(0).content, cjk);
}

// With no user message the title falls back to the project name, from which the trailing separator
// is stripped. A root cwd such as "C:\" is its own name, and a log with only a header still gives
// a record with no messages.
TEST_F(CodexReader, TitlesASessionWithoutUserMessagesByItsProject) {
  const auto record = read({header("s", "/home/me/tool/"), message("assistant", "hi")});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "tool");
  const auto empty = read({header("s", "C:\\")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->title, "C:\\");
  EXPECT_THAT(empty->messages, IsEmpty());
}

TEST(ProjectNameOf, TakesTheLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\work\\app", "app"},
      {"C:\\work\\app\\", "app"},
      {"C:/work/app//", "app"},
      {"/home/me/app", "app"},
      {"C:\\work/mixed\\x", "x"},
      {"app", "app"},
      {"C:\\", "C:\\"},
      {"C:", "C:"},
      {"c:/", "c:/"},
      {"/", "/"},
      {"\\\\", "\\\\"},
      {"", ""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\proj", "proj"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\work\\w", "w"},
      {"C:\\work\\app\\.", "app"},
      {"/a/b/..", "/a/b/.."},
      {"D:proj", "proj"},
      {"\xE9\xA1\xB9\xE7\x9B\xAE/\xE5\xB7\xA5", "\xE5\xB7\xA5"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(project_name_of(path), name) << path;
}

// Blank, whitespace-only, non-object and truncated lines still advance the count, so the user
// message on the fifth line after the header is "id:5".
TEST_F(CodexReader, CountsEveryLineInMessageIds) {
  const auto record =
      read({header("id", "/w"), "", "   ", "[1,2]", "{\"type\":\"response_item\"", message("user", "x")});
  ASSERT_TRUE(record);
  EXPECT_THAT(record->messages, ElementsAre(Message("id:5", "user", "x")));
}

TEST_F(CodexReader, ReadsMessagesThatOnlyAFullParseRecognises) {
  // Escapes, key order and duplicate keys: the quick look at a line's start
  // must never drop a line that parsing would keep, nor keep one it drops.
  const auto record = read({
      header("s", "/w"),
      R"({"typ\u0065":"response_item","payload":{"type":"message","role":"user","content":[{"text":"escaped key"}]}})",
      R"({"type":"response\u005fitem","payload":{"type":"mess\u0061ge","role":"assistant","content":[{"text":"escaped values"}]}})",
      R"({"payload":{"role":"user","content":[{"text":"payload first"}],"type":"message"},"type":"response_item"})",
      R"({"meta":{"x":[1,{"y":2}]},"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"text":"nested before"}]}})",
      R"({"type":"event_msg","type":"response_item","payload":{"type":"message","role":"user","content":[{"text":"first type wins"}]}})",
      R"({"type":"response_item","payload":{"type":"function_call_output","type":"message","role":"user","content":[{"text":"first payload type wins"}]}})",
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"text":"broken"}]})",
      R"( {"type" : "response_item" , "payload" : {"type" : "message" , "role":"assistant","content":[{"text":"spaced"}]}} )",
      tool_output(100'000),
  });
  ASSERT_TRUE(record);
  EXPECT_THAT(
      record->messages,
      ElementsAre(Message("s:1", "user", "escaped key"), Message("s:2", "assistant", "escaped values"),
                  Message("s:3", "user", "payload first"), Message("s:4", "assistant", "nested before"),
                  Message("s:8", "assistant", "spaced")));
}

TEST_F(CodexReader, ReadsLinesLaidOutAsCodexWritesThem) {
  // Codex's own key orders (current versions put an "ordinal" before the
  // type), which the reader reads off at fixed places, with the same cases a
  // full parse must decide. Ordinals that are no plain count are left to the
  // full parse.
  for (const std::string ordinal : {"", R"("ordinal":0,)", R"("ordinal":1234567,)", R"("ordinal":-1,)",
                                    R"("ordinal":1.5e3,)", R"("ordinal":"7",)", R"("ordinal":null,)"}) {
    // Tags each failure with the ordinal variant in which it happened.
    SCOPED_TRACE(ordinal);
    const std::string stamp = R"({"timestamp":"2025-06-01T10:00:00.000Z",)" + ordinal;
    const auto line = [&](const std::string& rest) { return stamp + rest; };
    const auto record = read({
        header("s", "/w"),
        line(
            R"("type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"plain"}]}})"),
        line(
            R"("type":"response\u005fitem","payload":{"type":"message","role":"user","content":[{"text":"escaped type"}]}})"),
        line(
            R"("type":"response_item","payload":{"type":"mess\u0061ge","role":"user","content":[{"text":"escaped payload type"}]}})"),
        line(
            R"("type":"event_msg","payload":{"type":"message","role":"user","content":[{"text":"event"}]}})"),
        line(
            R"("type":"response_item","payload":{"type":"function_call_output","output":"{\"type\":\"message\"}"}})"),
        line(
            R"("type":"response_item","payload":{"type":"messages","role":"user","content":[{"text":"plural"}]}})"),
        line(
            R"("type":"response_item","payload":{"type":"message","role":"assistant","content":[{"text":"broken"}]})"),
        R"({"timestamp":"2025-06-01T10:00:00\".000Z",)" + ordinal +
            R"("type":"response_item","payload":{"type":"message","role":"user","content":[{"text":"odd stamp"}]}})",
        R"({"timestamp":"",)" + ordinal +
            R"("type":"response_item","payload":{"type":"message","role":"assistant","content":[{"text":"empty stamp"}]}})",
        line(
            R"("type":"response_item","type":"x","payload":{"type":"message","role":"user","content":[{"text":"first type"}]}})"),
        line(
            R"("type":"response_item","payload":{"type":"message","type":"x","role":"user","content":[{"text":"first payload type"}]}})"),
    });
    ASSERT_TRUE(record);
    EXPECT_THAT(
        record->messages,
        ElementsAre(Message("s:1", "user", "plain"), Message("s:2", "user", "escaped type"),
                    Message("s:3", "user", "escaped payload type"), Message("s:8", "user", "odd stamp"),
                    Message("s:9", "assistant", "empty stamp"), Message("s:10", "user", "first type"),
                    Message("s:11", "user", "first payload type")));
  }
}

TEST_F(CodexReader, TellsLaidOutTypesFromLongerOnesThatBeginAlike) {
  const std::string stamp = R"({"timestamp":"2025-06-01T10:00:00.000Z",)";
  const auto line = [&](const std::string& type, const std::string& payload_type, const std::string& text) {
    return stamp + R"("type":")" + type + R"(","payload":{"type":")" + payload_type +
           R"(","role":"user","content":[{"type":"input_text","text":")" + text + R"("}]}})";
  };
  const auto record = read({
      header("s", "/w"),
      line("response_items", "message", "longer type"),
      line("response_item", "messages", "longer payload type"),
      line("response_item\\u0020", "message", "escaped space after the type"),
      line("response_item", "message\\u0020", "escaped space after the payload type"),
      line("response_item", "message", "kept"),
  });
  ASSERT_TRUE(record);
  EXPECT_THAT(record->messages, ElementsAre(Message("s:5", "user", "kept")));
}

TEST_F(CodexReader, ReadsLinesInCodexLayoutAsTheParserDoes) {
  // A message line laid out as Codex writes it is read without the parser.
  // Each line here must give what the parser makes of the same line with a
  // space before it, which only the parser reads: texts with every kind of
  // escape, several parts, keys after the content, and lines that only
  // nearly have the layout.
  const std::string stamp = R"({"timestamp":"2025-06-01T10:00:00.000Z","ordinal":7,)";
  const std::string user = R"("type":"response_item","payload":{"type":"message","role":"user",)";
  const std::string assistant = R"("type":"response_item","payload":{"type":"message","role":"assistant",)";
  // The cases cover escapes, surrogate pairs and lone surrogates, invalid escapes, raw control
  // characters, blank and padded texts, several parts, keys after content, duplicate content,
  // truncation, and roles or types that only nearly match.
  const std::vector<std::string> lines = {
      user + R"("content":[{"type":"input_text","text":"plain"}]}})",
      user +
          R"("content":[{"type":"input_text","text":"caf\u00e9 \u4e2d \u0041 \/ \" \\ \b\f\n\r\t end"}]}})",
      user + R"("content":[{"type":"input_text","text":"pair \ud83d\ude00 lone \ud800 x"}]}})",
      user + R"("content":[{"type":"input_text","text":"bad \x escape"}]}})",
      user + R"("content":[{"type":"input_text","text":"short \u12"}]}})",
      user + "\"content\":[{\"type\":\"input_text\",\"text\":\"raw\ttab\"}]}}",
      user + R"("content":[{"type":"input_text","text":"  padded \n "}]}})",
      user + R"("content":[{"type":"input_text","text":" \n "}]}})",
      user + R"("content":[{"type":"input_text","text":"<environment_context>x"}]}})",
      assistant +
          R"("content":[{"type":"output_text","text":"<environment_context>x"}],"phase":"final_answer"}})",
      assistant +
          R"("content":[{"type":"output_text","text":"a"},{"type":"x","text":""},{"type":"y","text":"b"}]}})",
      assistant + R"("content":[]}})",
      assistant + R"("content":[{"type":"output_text","text":"after"}],"phase":"fin\u0061l"}})",
      assistant + R"("content":[{"type":"output_text","text":"number after"}],"n":1}})",
      assistant + R"("content":[{"type":"output_text","text":"key after"}]},"more":"x"})",
      assistant + R"("content":[{"type":"output_text","text":"cut short"}])",
      assistant + R"("content":[{"type":"output_text","text":"cut in the text)",
      assistant + R"("content":[{"type":"output_text","text":"trailing space"}]}} )",
      assistant + R"("content":[{"text":"no type","type":"output_text"}]}})",
      assistant + R"("content":[{"type":"output_text","text":"other part key","x":1}]}})",
      assistant + R"("content":"a string"}})",
      assistant + R"("content":[{"type":"output_text","text":"é ü 中文"}],"content":[]}})",
      R"("type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"dev"}]}})",
      R"("type":"response_item","payload":{"type":"message","role":"us\u0065r","content":[{"type":"input_text","text":"escaped role"}]}})",
      R"("type":"event_msg","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"event"}]}})",
      R"("type":"response_item","payload":{"type":"reasoning","role":"user","content":[{"type":"input_text","text":"reasoning"}]}})",
  };
  std::vector<std::string> quick = {header("s", "/w")};
  std::vector<std::string> parsed = {header("s", "/w")};
  // The leading space moves each line off the Codex layout, so only the full parser reads the copy
  // in parsed.
  for (const auto& rest : lines) {
    quick.push_back(stamp + rest);
    parsed.push_back(" " + stamp + rest);
  }
  // An ordinal with a leading zero is no JSON number.
  quick.push_back(R"({"timestamp":"t","ordinal":07,)" + lines.front());
  parsed.push_back(R"( {"timestamp":"t","ordinal":07,)" + lines.front());
  const auto by_parser = read(parsed);
  const auto read_quickly = read(quick);
  ASSERT_TRUE(by_parser && read_quickly);
  // The whole serialised records are compared, so any difference in id, title, order or message
  // text between the two reads shows up.
  EXPECT_EQ(protocol::session_record_to_json(*read_quickly), protocol::session_record_to_json(*by_parser));
  EXPECT_EQ(read_quickly->messages.size(), 13u);
}

TEST_F(CodexReader, ReadsLinesInCodexLayoutAsTheParserDoesWhereverTheyEnd) {
  // The quick read looks at a line a block of bytes at a time, so strings
  // that end at every place in a block, escapes at every place, and the
  // line cut short after every byte must all give what the parser makes of
  // the same line with a space before it.
  const std::string start =
      R"({"timestamp":"2025-06-01T10:00:00.000Z","ordinal":7,"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")";
  // Text lengths 0 through 40 move the end of the string across byte positions, with each escape
  // placed at the text's midpoint.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const std::string escape : {"", "\\n", "\\\"", "\\u00e9", "\\\\"}) {
      SCOPED_TRACE(fmt::format("{} bytes, escape {}", length, escape));
      std::string text(length, 'x');
      text.insert(length / 2, escape);
      // The full line has a second part "é" and a key after the content, so its text joins two
      // parts.
      const std::string line = start + text + R"("},{"type":"input_text","text":"é"}],"phase":"a"}})";
      std::vector<std::string> quick = {header("s", "/w")};
      std::vector<std::string> parsed = {header("s", "/w")};
      // Each cut becomes its own line, from 10 bytes before the text begins up to the whole line.
      for (std::size_t cut = start.size() - 10; cut <= line.size(); ++cut) {
        // Not inside a character: that would be a line that is no UTF-8.
        if (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) continue;
        quick.push_back(line.substr(0, cut));
        parsed.push_back(" " + line.substr(0, cut));
      }
      const auto by_parser = read(parsed);
      const auto read_quickly = read(quick);
      ASSERT_TRUE(by_parser && read_quickly);
      EXPECT_EQ(protocol::session_record_to_json(*read_quickly),
                protocol::session_record_to_json(*by_parser));
      // Every cut line is broken JSON, so only the uncut line gives a message.
      EXPECT_EQ(read_quickly->messages.size(), 1u);
    }
  }
}

TEST_F(CodexReader, FailsOnAnUnreadableSession) {
  // A missing file is a read error, with the platform's missing-file message, not an empty record.
  const auto missing = read_codex_session(home_ / "missing.jsonl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), test::missing_file_message());

  // One line with an invalid UTF-8 byte fails the whole read, not just that line.
  const auto bad = read_codex_session(raw_log("bad.jsonl", header("s", "/w") + "\n" + "{\"x\":\"\xFF\"}\n"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");

  // A sub-agent's log is left at its header: what follows is never read.
  const auto subagent = read_codex_session(raw_log(
      "sub.jsonl", R"({"type":"session_meta","payload":{"id":"a","cwd":"/w","thread_source":"subagent"}})"
                   "\n\xFF\n"));
  ASSERT_TRUE(subagent.has_value());
  // Success with no record: the invalid byte after the header is never reached.
  EXPECT_FALSE(*subagent);
}

// Ages run a < b < none < a2 < c, so c comes first. a2 is the newer copy of A, so A's title comes
// from it and the older a is passed over. none has an empty id and gives no entry. notes.txt is
// not a .jsonl file and is never listed.
TEST_F(CodexReader, ListsNewestFirstAndTheNewestFileOfAnIdWins) {
  const auto a = log("2025/05/01/a.jsonl", {header("A", "/w/a"), message("user", "old copy")});
  const auto b = log("2025/05/01/b.jsonl", {header("B", "/w/b"), message("user", "b")});
  const auto none = log("2025/05/02/none.jsonl", {header("", "/w")});
  const auto a2 = log("2025/05/03/a2.jsonl", {header("A", "/w/a"), message("user", "new copy")});
  const auto c = log("2025/05/03/c.jsonl", {header("C", "/w/c")});
  log("2025/05/03/notes.txt", {header("T", "/w/t")});
  age({a, b, none, a2, c});

  const auto sessions = discover_sessions(codex_session_listing(), 20);
  ASSERT_TRUE(sessions.has_value()) << sessions.error().message();
  ASSERT_EQ(sessions->size(), 3u);
  EXPECT_EQ(sessions->at(0).external_session_id, "C");
  EXPECT_EQ(sessions->at(1).external_session_id, "A");
  EXPECT_EQ(sessions->at(1).title, "new copy");
  EXPECT_EQ(sessions->at(2).external_session_id, "B");
}

TEST_F(CodexReader, AmongEqualTimesTheFileCollectedLaterWins) {
  const auto x = log("x.jsonl", {header("same", "/w"), message("user", "from x")});
  const auto y = log("y.jsonl", {header("same", "/w"), message("user", "from y")});
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(x, when);
  fs::last_write_time(y, when);
  // The order of collection decides ties, so the expectation is read off the collector instead of
  // assuming which file it returns second.
  std::vector<fs::path> collected;
  ASSERT_TRUE(collect_jsonl_files(codex_sessions_root().value(), collected));
  ASSERT_EQ(collected.size(), 2u);
  const std::string later = collected[1] == x ? "from x" : "from y";

  const auto sessions = discover_sessions(codex_session_listing(), 20);
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->at(0).title, later);
}

// Ages run broken < s0 < ... < s9 < sub, so the sub-agent's log is newest and is skipped without
// using up the limit.
TEST_F(CodexReader, StopsAtTheLimit) {
  std::vector<fs::path> files;
  // The oldest file would fail the listing if it were ever opened.
  files.push_back(raw_log("broken.jsonl", header("broken", "/w") + "\n\xFF\n"));
  for (int i = 0; i < 10; ++i)
    files.push_back(log(fmt::format("s{}.jsonl", i), {header(fmt::format("s{}", i), "/w")}));
  // The newest is a sub-agent's: read, then passed over.
  files.push_back(
      log("sub.jsonl",
          {R"({"type":"session_meta","payload":{"id":"sub","cwd":"/w","thread_source":"subagent"}})"}));
  age(files);

  EXPECT_THAT(discovered_ids(1), ElementsAre("s9"));
  // A limit of 0 still yields the newest session, as a limit of 1 does.
  EXPECT_THAT(discovered_ids(0), ElementsAre("s9"));
  EXPECT_THAT(discovered_ids(3), ElementsAre("s9", "s8", "s7"));
  // Ten sessions take s9 down to s0, and the listing stops before it opens broken.jsonl.
  EXPECT_EQ(discovered_ids(10).size(), 10u);

  // An eleventh slot reaches broken.jsonl, and its invalid byte fails the entire listing.
  const auto all = discover_sessions(codex_session_listing(), 11);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), "stream did not contain valid UTF-8");
}

// A missing sessions folder is not an error; the listing is just empty.
TEST_F(CodexReader, AMissingSessionsFolderGivesNoSessions) {
  EXPECT_THAT(discovered_ids(20), IsEmpty());
  EXPECT_EQ(codex_sessions_root().value(), home_.path() / ".codex" / "sessions");
}

TEST_F(CodexReader, OneUnreadableFileFailsTheWholeListing) {
  log("good.jsonl", {header("good", "/w")});
  const auto locked = log("locked.jsonl", {header("locked", "/w")});
  // The test is skipped when the profile cannot be made unprivileged, since remove_permissions
  // would not then block the read.
  const test::WithoutPrivileges unprivileged({home_.path()});
  if (const auto& reason = unprivileged.skip_reason()) GTEST_SKIP() << *reason;
  test::remove_permissions(locked);
  const auto sessions = discover_sessions(codex_session_listing(), 20);
  ASSERT_FALSE(sessions.has_value());
  // One unreadable file fails the whole listing, even though good.jsonl could be read.
  EXPECT_EQ(sessions.error().message(), "Permission denied (os error 13)");
}

TEST_F(CodexReader, ADeviceReadsAsAnEmptyLogAndAFifoFailsOnlyAListingThatReachesIt) {
  // A link to /dev/null named like a session log opens and reads as empty:
  // no record, and the listing goes on. A FIFO cannot be read without
  // waiting on a writer, so it fails a listing that reaches it (and does not
  // hang it); older than the file that completes the limit, it changes nothing.
  if (test::is_windows()) GTEST_SKIP() << "no /dev/null to link to";
  const auto sessions = home_ / ".codex" / "sessions";
  fs::create_directories(sessions);
  fs::create_symlink("/dev/null", sessions / "null.jsonl");
  // The link's time is that of /dev/null; the logs are newer than it and
  // than the FIFO.
  const auto a = log("a.jsonl", {header("a", "/w")});
  const auto b = log("b.jsonl", {header("b", "/w")});
  // Times in the future keep both logs newer than the link, which takes /dev/null's time, and
  // newer than the FIFO created after them.
  fs::last_write_time(a, fs::file_time_type::clock::now() + std::chrono::hours(1));
  fs::last_write_time(b, fs::file_time_type::clock::now() + std::chrono::hours(2));
  EXPECT_THAT(discovered_ids(20), ElementsAre("b", "a"));

  if (!test::make_fifo(sessions / "fifo.jsonl")) GTEST_SKIP() << "this system has no FIFOs";
  // With limit 2, the two logs fill the listing before it reaches the FIFO.
  EXPECT_THAT(discovered_ids(2), ElementsAre("b", "a"));
  const auto all = discover_sessions(codex_session_listing(), 20);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), "not a regular file");
}

TEST_F(CodexReader, TheNewestFailingFileDecidesTheError) {
  // The files are read several at once; a big file that fails at its end
  // must still win over older ones that fail at once.
  std::string big = header("big", "/w") + "\n";
  while (big.size() < (std::size_t{8} << 20)) big += tool_output(100'000) + "\n";
  big += "\xFF\n";
  const auto sessions = home_ / ".codex" / "sessions";
  fs::create_directories(sessions);
  if (!test::make_fifo(sessions / "fifo.jsonl")) GTEST_SKIP() << "this system has no FIFOs";
  fs::create_symlink(sessions / "gone", sessions / "dangling.jsonl");  // sorts oldest
  const auto slow = raw_log("slow.jsonl", big);
  const auto good = log("good.jsonl", {header("good", "/w")});
  // Ages run FIFO < slow < good, and the dangling link is older still. slow is therefore the
  // newest file that fails, and its UTF-8 error must be reported ahead of the FIFO's "not a
  // regular file" and the link's failure.
  age({sessions / "fifo.jsonl", slow, good});
  // Repeated because the files are read concurrently, and the order in which the failures finish
  // can change between runs.
  for (int round = 0; round < 3; ++round) {
    const auto listed = discover_sessions(codex_session_listing(), 20);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), "stream did not contain valid UTF-8");
  }
}

}  // namespace
}  // namespace zur::sessions
