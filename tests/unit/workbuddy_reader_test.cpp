// The WorkBuddy transcripts as session records: which lines become messages,
// where the workspace comes from, and the listing's order and limits.
#include "sessions/workbuddy_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "protocol/records.h"
#include "sessions/folder_names.h"
#include "support/scoped_env.h"
#include "support/session_records.h"
#include "support/test_profile.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// Builds one transcript line of type "message". part_line wraps its text in a one-part content
// array whose part type can be chosen.
std::string line(const std::string& role, const Json& content) {
  return Json{{"type", "message"}, {"role", role}, {"content", content}}.dump();
}
std::string part_line(const std::string& role, const std::string& text, const std::string& type = "text") {
  return line(role, Json::array({{{"type", type}, {"text", text}}}));
}

using test::Message;

// The profile's environment is applied at construction, so every listing reads only transcripts
// under home_.
class WorkBuddyReader : public ::testing::Test {
 protected:
  WorkBuddyReader() { env_.set(home_.env()); }

  // Each line gets a "\n" ending. The relative path goes through path_from_text, so non-ASCII
  // folder names work, and the written file's path is returned.
  fs::path transcript(const std::string& relative, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return home_.write(fs::path(".workbuddy") / "projects" / platform::path_from_text(relative), text);
  }
  // A failed listing fails the test and reads as an empty listing, which keeps later checks from
  // crashing.
  std::vector<SessionRecord> discover(std::size_t limit = 20) {
    auto sessions = discover_sessions(workbuddy_session_listing(), limit);
    EXPECT_TRUE(sessions.has_value()) << sessions.error().message();
    return sessions.value_or(std::vector<SessionRecord>{});
  }
  // The one record of a transcript with these lines, if any.
  std::optional<SessionRecord> only(const std::vector<std::string>& lines) {
    // The transcript always lives in folder c-work-app as s1. Removing .workbuddy afterwards lets
    // one test call only many times without earlier calls showing up.
    transcript("c-work-app/s1.jsonl", lines);
    auto sessions = discover();
    fs::remove_all(home_ / ".workbuddy");
    // A transcript that gives no message gives no record at all.
    if (sessions.empty()) return std::nullopt;
    EXPECT_EQ(sessions.size(), 1u);
    return sessions.front();
  }

  test::TestProfile home_;
  test::ScopedEnv env_;
};

TEST_F(WorkBuddyReader, ReadsATranscript) {
  // Message ids are s1 plus the zero-based line index, counting the non-JSON and empty lines. That
  // is why the user message is s1:2 and the reply s1:4.
  transcript("c-Users-me-app/s1.jsonl",
             {"not json {\"cwd\":\"C:\\\\nowhere\"}", R"({"cwd":"C:\\work\\app","type":"meta"})",
              part_line("user", "<user_query>\n  Fix the build  \n</user_query>", "input_text"), "",
              part_line("assistant", " Done. ", "output_text")});
  const auto sessions = discover();
  ASSERT_EQ(sessions.size(), 1u);
  const SessionRecord& record = sessions[0];
  EXPECT_EQ(record.external_session_id, "s1");
  EXPECT_EQ(record.tool, "workbuddy");
  // The "cwd" of a line that is no JSON is not seen.
  EXPECT_EQ(record.workspace_path, "C:\\work\\app");
  EXPECT_EQ(record.project_name, "app");
  // The title and the message come from the text inside the question tags, trimmed, and the reply
  // is trimmed the same way.
  EXPECT_EQ(record.title, "Fix the build");
  EXPECT_EQ(record.status, "active");
  EXPECT_THAT(record.messages,
              ElementsAre(Message("s1:2", "user", "Fix the build"), Message("s1:4", "assistant", "Done.")));
}

TEST_F(WorkBuddyReader, WhichLinesBecomeMessages) {
  struct Case {
    std::string name;
    std::string line;
    std::optional<std::string> content;  // nothing: dropped
  };
  // A user line counts only for a non-blank question inside user_query tags that holds no
  // reminder, or for text that has no well-formed question tags. Content must be an array of
  // parts, and the role user or assistant. The text, input_text and output_text parts are joined
  // with "\n", while other part types and non-string texts are skipped. Assistant text is kept as
  // written.
  const std::vector<Case> cases = {
      {"a reminder without a question", part_line("user", "<system-reminder>be brief</system-reminder>"), {}},
      {"a reminder before an unclosed question is kept whole",
       part_line("user", "<system-reminder>x</system-reminder><user_query>why?"),
       "<system-reminder>x</system-reminder><user_query>why?"},
      {"a question that itself holds a reminder",
       part_line("user", "<user_query><system-reminder>x</user_query>"),
       {}},
      {"a closing tag before the opening one", part_line("user", "</user_query> a <user_query> b"),
       "</user_query> a <user_query> b"},
      {"a closing tag before and after the opening one",
       part_line("user", "</user_query> a <user_query> b </user_query>"),
       "</user_query> a <user_query> b </user_query>"},
      {"an empty question", part_line("user", "<user_query>  </user_query>"), {}},
      {"content as a plain string",
       Json{{"type", "message"}, {"role", "user"}, {"content", "hi"}}.dump(),
       {}},
      {"a role of another kind", part_line("system", "rules"), {}},
      {"no message type", Json{{"type", "event"}, {"role", "user"}, {"content", Json::array()}}.dump(), {}},
      {"parts joined, other types passed over",
       line("assistant", Json::array({{{"type", "text"}, {"text", "a"}},
                                      {{"type", "tool_use"}, {"name", "x"}},
                                      {{"type", "input_text"}, {"text", "b"}},
                                      {{"type", "output_text"}, {"text", "c"}},
                                      {{"type", "text"}, {"text", 5}}})),
       "a\nb\nc"},
      {"an assistant text that looks redacted", part_line("assistant", "[REDACTED]"), "[REDACTED]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = only({c.line});
    if (!c.content) {
      EXPECT_FALSE(record.has_value());
      continue;
    }
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->messages.size(), 1u);
    // Each case's line is the transcript's only line, so a kept message always has id s1:0.
    EXPECT_EQ(record->messages[0].id, "s1:0");
    EXPECT_EQ(record->messages[0].content, *c.content);
  }
}

// Once the workspace is known the listing passes over, unparsed, the lines
// whose "type" a quick look settles as no message's; what it takes from any
// other line must be what a parse gives, however the line is written.
TEST_F(WorkBuddyReader, PassesOverUnparsedOnlyLinesThatGiveNoMessage) {
  const std::string parts = R"("role":"assistant","content":[{"type":"output_text","text":"said"}])";
  struct Case {
    std::string line;
    bool message = false;
    bool settled = false;  // the quick look must settle it without a parse
  };
  // The first "type" member is the one that counts, for the quick look and the parse alike. A
  // settled line is one whose first "type" is a plain string other than "message", or is not a
  // string at all. Escaped keys or values, and lines cut short, are left to the parse, which gives
  // the same answer.
  const std::vector<Case> cases = {
      {R"({"id":"1","type":"function_call_output","call_id":"c","output":"out \"q\" \\"})", false, true},
      {R"({"id":"1","type":"function_call_output","type":"message",)" + parts + "}", false, true},
      {R"({"type":7,)" + parts + "}", false, true},
      {R"({"id":"1","type":"message","type":"function_call_output",)" + parts + "}", true},
      {R"({"t\u0079pe":"message",)" + parts + "}", true},
      {R"({"type":"mess\u0061ge",)" + parts + "}", true},
      {R"({"id":"1","type":"function_call_output","output":"cut)", false},
      // Lines that start as WorkBuddy writes them, with the id and the type written in other ways.
      {R"({"id":"1","type":"message",)" + parts + "}", true},
      {R"({"id":"a\"b","type":"function_call","call_id":"c"})", false, true},
      {R"({"id":"1","type":"messag\u0065",)" + parts + "}", true},
      {R"({"id":"1" ,"type":"function_call"})", false, true},
      {R"({"id":1,"type":"function_call"})", false, true},
      {R"({"id":"1","type":"functi)", false},
  };
  // The first line supplies the workspace, so every case is read in the state where lines may be
  // passed over.
  const std::string first =
      R"({"type":"message","role":"user","cwd":"C:\\w","content":[{"type":"input_text","text":"first"}]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.settled) {
      EXPECT_TRUE(workbuddy_line_gives_no_message(c.line));
    }
    const auto record = only({first, c.line});
    ASSERT_TRUE(record.has_value());
    // The first line is always message s1:0, and a case's line adds message s1:1 or nothing.
    ASSERT_EQ(record->messages.size(), c.message ? 2u : 1u);
    if (c.message) {
      EXPECT_THAT(record->messages[1], Message("s1:1", "assistant", "said"));
    }
  }
}

TEST_F(WorkBuddyReader, ReadsLinesInWorkBuddyLayoutAsTheParserDoes) {
  // A message line laid out as WorkBuddy writes it is read without the
  // parser. Each transcript here must give what the parser makes of the
  // same lines with a space before each, which only the parser reads: texts
  // with every kind of escape, several parts, members after the content, the
  // workspace in every place, and lines that only nearly have the layout.
  const auto message = [](const std::string& role, const std::string& parts, const std::string& after = "") {
    // Builds a line in the exact member order WorkBuddy writes. The after text goes between the
    // content array and the closing brace.
    return R"({"id":"1a","type":"message","role":")" + role + R"(","content":[)" + parts + "]" + after + "}";
  };
  const auto part = [](const std::string& text, const std::string& type = "input_text") {
    return R"({"type":")" + type + R"(","text":")" + text + "\"}";
  };
  // The cwd follows the content here, so the workspace is also read from after the content.
  const std::string cwd = R"(,"cwd":"C:\\work\\app","timestamp":1780000000000)";
  const std::vector<std::vector<std::string>> transcripts = {
      {message("user", part("plain"), cwd), message("assistant", part("answer", "output_text"), cwd)},
      {message("user", part(R"(caf\u00e9 \u4e2d \u0041 \u0000 \/ \" \\ \b\f\n\r\t end)"), cwd),
       message("user", part(R"(pair \ud83d\ude00 lone \ud800 x)"), cwd),
       message("user", part(R"(bad \x escape)"), cwd), message("user", part(R"(short \u12)"), cwd),
       message("user", part("raw\ttab"), cwd), message("assistant", part("中文 é ü", "text"))},
      {message("user", part(R"(<system-reminder>x</system-reminder>\n<user_query> why? </user_query>)")),
       message("user", part(R"(<system-reminder>be brief</system-reminder>)")),
       message("user", part(R"(<user_query>  </user_query>)")),
       message("user", part(R"(</user_query> a <user_query> b)")),
       message("assistant", part(R"(  padded \n )", "output_text")),
       message("assistant", part(R"( \n\t\u3000 )", "output_text")),
       message("assistant", part(" ", "text") + "," + part("after a blank part", "output_text")),
       message("assistant", part("a", "text") + R"(,{"type":"image","text":"not text"},)" + part("b")),
       message("assistant", R"({"type":"image","text":"only another type"})"), message("assistant", ""),
       message("assistant", part("[REDACTED]", "output_text")), message("system", part("rules")),
       message("us\\u0065r", part("escaped role")), message("assistant", part("escaped type", "t\\u0065xt"))},
      // Members after the content, of every flat kind and of others.
      {message("assistant", part("after"), R"(,"n":-12,"t":true,"f":false,"z":null,"s":"x\"y")"),
       message("assistant", part("zero"), R"(,"n":0)"),
       message("assistant", part("leading zero"), R"(,"n":01)"),
       message("assistant", part("fraction"), R"(,"n":1.5)"),
       message("assistant", part("nested"), R"(,"o":{"cwd":"/nested"})"),
       message("assistant", part("array"), R"(,"a":[1])"),
       message("assistant", part("escaped key"), R"(,"k\u0065y":"v")"),
       message("assistant", part("repeated keys"), R"(,"type":"event","role":"system","content":[])"),
       message("assistant", part("cut short")).substr(0, 70),
       message("assistant", part("trailing space")) + " ",
       message("assistant", R"({"text":"keys swapped","type":"text"})"),
       message("assistant", R"({"type":"text","text":"other part key","x":1})")},
      // Where the workspace comes from: the first line whose first "cwd" is a
      // string that is not empty.
      {message("user", part("q"), R"(,"cwd":"","x":1)"), message("user", part("r"), R"(,"cwd":5)"),
       message("user", part("s"), R"(,"cwd":"/first","cwd":"/second")"),
       message("user", part("t"), R"(,"cwd":"/later")")},
      {message("user", part("lone \\ud800"), R"(,"cwd":"/unparsable")"),
       message("user", part("q"), R"(,"c\u0077d":"/escaped key")"), message("user", part("r"), cwd)},
      {message("user", part("q"), R"(,"cwd":"/with \"quotes\" and \u00e9")")},
      {message("user", part("q"), R"(,"cwd":" ")")},
      {R"({"id":"1","type":"meta","cwd":"/from a meta line"})", message("user", part("q"), cwd)},
      {message("user", part("q")), message("user", part("r"), R"(,"cwd":"/x\u")")},
  };
  for (const auto& lines : transcripts) {
    SCOPED_TRACE(lines.front());
    std::vector<std::string> parsed;
    // A leading space takes each line out of the layout. The same text then goes through the
    // parser only, and the two records must match as JSON text, with no record counting as an
    // empty string.
    for (const auto& l : lines) parsed.push_back(" " + l);
    const auto as_json = [](const std::optional<SessionRecord>& record) {
      return record ? protocol::session_record_to_json(*record).dump() : std::string();
    };
    EXPECT_EQ(as_json(only(lines)), as_json(only(parsed)));
  }

  // A line in the layout that is not UTF-8 fails the listing, in a text, in
  // the workspace and in a key.
  const std::vector<std::string> bad_lines = {message("user", part("caf\xC3"), cwd),
                                              message("user", part("q"), ",\"cwd\":\"\xFF\""),
                                              message("user", part("q"), ",\"\xE4\xB8\":1")};
  // Each bad line must fail the whole listing with the same message the parser path gives for
  // invalid UTF-8.
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    transcript("c-work-app/s1.jsonl", {bad});
    const auto failed = discover_sessions(workbuddy_session_listing(), 20);
    // The folder is removed before the assertions, so a failed case doesn't leave a transcript
    // behind for the next one.
    fs::remove_all(home_ / ".workbuddy");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "stream did not contain valid UTF-8");
  }
}

TEST_F(WorkBuddyReader, WorkspaceFromTheProjectFolderName) {
  struct Case {
    std::string relative;
    std::string workspace;
    std::string project;
  };
  // The first dash-separated piece of the top folder becomes a drive, upper-cased even when it is
  // not ASCII, and every later dash becomes a backslash. Deeper folders are ignored, and a name
  // without a dash is used as it stands. The project name is the last path component, or the whole
  // workspace for a bare drive.
  const std::vector<Case> cases = {
      {"c-Users-me-app/s1.jsonl", "C:\\Users\\me\\app", "app"},
      {"my-app/deeper/s1.jsonl", "MY:\\app", "app"},
      {"notes/s1.jsonl", "notes", "notes"},
      {"c-/s1.jsonl", "C:\\", "C:\\"},
      {"\u00e9-x/s1.jsonl", "\u00c9:\\x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    transcript(c.relative, {part_line("assistant", "hi")});
    const auto sessions = discover();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].workspace_path, c.workspace);
    EXPECT_EQ(sessions[0].project_name, c.project);
    // Without a user message the title is the project name.
    EXPECT_EQ(sessions[0].title, c.project);
    fs::remove_all(home_ / ".workbuddy");
  }
}

TEST_F(WorkBuddyReader, NewestFirstOneRecordPerIdWithinTheLimit) {
  const auto older = transcript("a-one/same.jsonl", {part_line("user", "older")});
  const auto other = transcript("a-one/other.jsonl", {part_line("user", "other")});
  const auto newer = transcript("b-two/same.jsonl", {part_line("user", "newer")});
  // Its only user text is blank, so it gives no message and no record.
  const auto silent = transcript("b-two/silent.jsonl", {part_line("user", "   ")});
  // Write times rise one minute apart in the order listed, which makes newer the newest transcript
  // that gives a record.
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& path : {older, other, newer, silent})
    fs::last_write_time(path, when += std::chrono::minutes(1));

  const auto sessions = discover();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].external_session_id, "same");
  EXPECT_EQ(sessions[0].title, "newer");
  EXPECT_EQ(sessions[1].external_session_id, "other");
  // A limit of 0 still yields the newest record.
  EXPECT_EQ(discover(0).size(), 1u);
}

TEST_F(WorkBuddyReader, KeepsTheLastMessagesAndTitlesFromTheFirst) {
  std::vector<std::string> lines;
  // The title is cut to 80 scalar values, so the trailing non-ASCII character is cut off with the
  // other x's.
  lines.push_back(part_line("user", std::string(100, 'x') + "\u00e9"));
  for (int i = 0; i < 310; ++i) lines.push_back(part_line("assistant", "reply " + std::to_string(i)));
  const auto record = only(lines);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, std::string(80, 'x'));
  ASSERT_EQ(record->messages.size(), 300u);
  EXPECT_EQ(record->messages.front().id, "s1:11");
  EXPECT_EQ(record->messages.back().content, "reply 309");
}

TEST_F(WorkBuddyReader, FailuresAndEmptyListings) {
  // A missing projects folder is an empty listing, not an error.
  EXPECT_THAT(discover(), IsEmpty());  // no projects folder
  // One line that is not UTF-8 fails the whole listing, even after a good line.
  home_.write(".workbuddy/projects/p/bad.jsonl", part_line("user", "ok") + "\n\xff\xfe\n");
  auto failed = discover_sessions(workbuddy_session_listing(), 20);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "stream did not contain valid UTF-8");

  fs::remove_all(home_ / ".workbuddy");
  // A file named only ".jsonl" has an empty stem and gives no session.
  transcript("p/.jsonl", {part_line("user", "no stem")});
  EXPECT_THAT(discover(), IsEmpty());
}

}  // namespace
}  // namespace zur::sessions
