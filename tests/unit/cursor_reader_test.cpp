// The Cursor reader: transcripts into records.
#include "sessions/cursor_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "protocol/records.h"
#include "sessions/folder_names.h"
#include "support/scoped_env.h"
#include "support/test_platform.h"
#include "support/test_profile.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using protocol::SessionRecord;
using test::ScopedEnv;
using test::TestProfile;

class CursorProfile : public ::testing::Test {
 protected:
  // The constructor sets the variable named by home_.env() to the profile's value, so
  // cursor_session_listing reads only transcripts this fixture writes; env_ is declared after
  // home_ and is therefore destroyed before it.
  CursorProfile() { env_.set(home_.env().first, home_.env().second); }

  // Writes a transcript below ~/.cursor/projects, last written `age` seconds
  // ago; bytes of `relative` that are not UTF-8 stay so in the name.
  fs::path transcript(const std::string& relative, const std::vector<std::string>& lines, int age = 100) {
    // Every line, the last included, ends in a line feed, so the file holds exactly the given
    // lines and no merged or partial final line.
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const fs::path path =
        home_.write(fs::path(".cursor/projects") / test::path_keeping_bad_bytes(relative), text);
    // The modification time is set back by `age` seconds because the listing orders records by it:
    // a smaller age is newer and comes first, as with ages 200 and 300 in
    // RecordsNewestFirstWithoutSubagentsOrEmptyTranscripts.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }

  // A failed listing is reported as a test failure and yields an empty vector, so callers check
  // the size before they index it.
  std::vector<SessionRecord> discover(std::size_t limit = 20) {
    auto records = discover_sessions(cursor_session_listing(), limit);
    EXPECT_TRUE(records) << records.error().message();
    return records ? *records : std::vector<SessionRecord>{};
  }

  TestProfile home_;
  ScopedEnv env_;
};

// Builds a user line whose text sits in a single part of type text inside message.content, the
// shape the reader unwraps from <user_query> tags.
std::string user(const std::string& text) {
  return Json{{"role", "user"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}
      .dump();
}
// Builds an assistant line with a top-level text field, a second layout the reader accepts.
std::string assistant(const std::string& text) { return Json{{"role", "assistant"}, {"text", text}}.dump(); }

struct LineCase {
  std::string name;
  Json line;
  std::string role;  // empty: the line gives no message
  std::string content;
};

// Each case goes into its own transcript t<i>, followed by an assistant marker line, so a record
// exists even when the case line gives no message. Message ids are the stem plus the line index:
// the case line is 0 and the marker is 1. When the case gives nothing, the marker alone remains,
// with id t<i>:1.
TEST_F(CursorProfile, EachLineGivesAtMostOneMessage) {
  const std::vector<LineCase> cases = {
      {"user query between tags", Json::parse(user("<user_query>\n  fix the build  \n</user_query>")), "user",
       "fix the build"},
      {"opening tag alone stays", Json::parse(user("  <user_query> fix it  ")), "user",
       "<user_query> fix it"},
      {"closing tag before opening keeps all", Json::parse(user("</user_query><user_query>x")), "user",
       "</user_query><user_query>x"},
      {"parts of other types fall back to text",
       {{"role", "user"},
        {"message", {{"content", Json::array({{{"type", "image"}, {"text", "no"}}})}}},
        {"text", "  top level  "}},
       "user",
       "top level"},
      {"blank part skipped",
       {{"role", "assistant"},
        {"message",
         {{"content",
           Json::array({{{"type", "text"}, {"text", "   "}}, {{"type", "text"}, {"text", "hello"}}})}}}},
       "assistant",
       "hello"},
      {"parts joined with a line feed",
       {{"role", "assistant"},
        {"message",
         {{"content", Json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}})}}}},
       "assistant",
       "a\nb"},
      {"message content string",
       {{"message", {{"role", "assistant"}, {"content", " said "}}}},
       "assistant",
       "said"},
      {"content string", {{"role", "user"}, {"content", "plain"}}, "user", "plain"},
      {"redacted dropped", {{"role", "assistant"}, {"text", "[REDACTED]"}}, "", ""},
      {"redacted among text kept",
       {{"role", "assistant"}, {"text", "a [REDACTED] b"}},
       "assistant",
       "a [REDACTED] b"},
      {"other role string is not replaced",
       {{"role", "system"}, {"message", {{"role", "user"}, {"content", "x"}}}},
       "",
       ""},
      {"role that is no string falls back",
       {{"role", 1}, {"message", {{"role", "user"}, {"content", "x"}}}},
       "user",
       "x"},
      {"no text", {{"role", "user"}, {"text", "   "}}, "", ""},
      {"not an object", Json::array({"user"}), "", ""},
  };
  // Ages i+10 give each transcript a distinct time, so no two share a place in the order.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    transcript("p-app/t" + std::to_string(i) + ".jsonl", {cases[i].line.dump(), assistant("marker")},
               static_cast<int>(i) + 10);
  }
  // A limit of 100 is above the number of cases, so every transcript is listed.
  const auto records = discover(100);
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case index is recovered from the element's position in the vector, which ties it to the
    // transcript stem t<i>.
    const std::size_t i = &c - cases.data();
    const auto it = std::find_if(records.begin(), records.end(), [&](const SessionRecord& r) {
      return r.external_session_id == "t" + std::to_string(i);
    });
    ASSERT_NE(it, records.end());
    const auto& messages = it->messages;
    // One message means only the marker survived; two mean the case line gave a message before it.
    ASSERT_EQ(messages.size(), c.role.empty() ? 1u : 2u);
    if (c.role.empty()) {
      EXPECT_EQ(messages[0].id, "t" + std::to_string(i) + ":1");
      continue;
    }
    EXPECT_EQ(messages[0].role, c.role);
    EXPECT_EQ(messages[0].content, c.content);
    EXPECT_EQ(messages[0].id, "t" + std::to_string(i) + ":0");
  }
}

// The listing passes over, unparsed, the lines whose role a quick look
// settles as no message's; what it takes from any other line must be what a
// parse gives, however the line is written.
TEST_F(CursorProfile, PassesOverUnparsedOnlyLinesThatGiveNoMessage) {
  // Each case's line is checked twice: through the listing, and, when settled is set, by the quick
  // check alone.
  struct Case {
    std::string line;
    std::optional<std::string> text;  // nothing: no message
    bool settled = false;             // the quick look must settle it without a parse
  };
  const std::vector<Case> cases = {
      {R"({"role":"tool","message":{"content":[{"type":"tool_result","content":"out \"q\" \\"}]}})",
       std::nullopt, true},
      {R"({"message":{"role":"tool","content":"x"},"content":"y"})", std::nullopt, true},
      {R"({"role":"tool","role":"user","content":"x"})", std::nullopt, true},
      {R"({"role":"user","role":"tool","content":"first role"})", "first role"},
      {R"({"role":7,"message":{"role":"assistant","content":"inner role"}})", "inner role"},
      {R"({"message":{"role":"assistant"},"message":{"role":"tool"},"text":"first message"})",
       "first message"},
      {R"({"r\u006fle":"user","content":"escaped key"})", "escaped key"},
      {R"({"role":"us\u0065r","content":"escaped role"})", "escaped role"},
      {R"({"role":"tool","content":"cut)", std::nullopt},
      {R"({"role":"to\"ol","content":"escaped quote in the role"})", std::nullopt},
      // Tool calls as Cursor writes them, and lines that start like one but hold a text.
      {R"({"role":"assistant","message":{"content":[{"type":"tool_use","name":"Shell","input":{"id":"c1"}}]}})",
       std::nullopt},
      {R"({"role":"user","message":{"content":[{"type":"tool_use","input":{"command":"a\"b"}}]}})",
       std::nullopt},
      {R"({"role":"assistant","message":{"content":[{"type":"tool_use"},{"type":"text","text":"after call"}]}})",
       "after call"},
      {R"({"role":"assistant","message":{"content":[{"type":"tool_use"}]},"content":"beside"})", "beside"},
      {R"({"role":"assistant","message":{"content":[{"type":"tool_use"}]},"text":" top text "})", "top text"},
      {R"({"role":"user","message":{"content":[{"type":"t\u0065xt","text":"escaped type"}]}})",
       "escaped type"},
      {R"({"role":"assistant","message":{"content":[{"type":"tool_use"}]},"c\u006fntent":"escaped key"})",
       "escaped key"},
      {R"({"role":"assistant","message":{"content":[{"type":"tool_use","input":{"text":"no part"}}]}})",
       std::nullopt},
      {R"({"role":"assistant","message":{"content":[{"type":"image"}]},"message":{"content":"second"}})",
       std::nullopt},
  };
  // The same t<i> plus marker layout as in EachLineGivesAtMostOneMessage, so a line that gives
  // nothing leaves exactly one message.
  for (std::size_t i = 0; i < cases.size(); ++i)
    transcript("p-app/t" + std::to_string(i) + ".jsonl", {cases[i].line, assistant("marker")},
               static_cast<int>(i) + 10);
  const auto records = discover(100);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    // Only settled cases must be decided without a parse. For the others, the listing's result
    // alone is compared with the parse.
    if (cases[i].settled) {
      EXPECT_TRUE(cursor_line_gives_no_message(cases[i].line));
    }
    // Finds the record by projecting each SessionRecord onto its external_session_id.
    const auto it = std::ranges::find(records, "t" + std::to_string(i), &SessionRecord::external_session_id);
    ASSERT_NE(it, records.end());
    ASSERT_EQ(it->messages.size(), cases[i].text ? 2u : 1u);
    if (cases[i].text) {
      EXPECT_EQ(it->messages[0].content, *cases[i].text);
    }
  }
}

TEST_F(CursorProfile, ReadsLinesInCursorLayoutAsTheParserDoes) {
  // A message line laid out as Cursor writes it is read without the parser.
  // Each line here must give what the parser makes of the same line with a
  // space before it, which only the parser reads: texts with every kind of
  // escape, several parts, blank parts, parts of other types, and lines that
  // only nearly have the layout.
  const std::string user = R"({"role":"user","message":{"content":[)";
  const std::string assistant = R"({"role":"assistant","message":{"content":[)";
  // The text is pasted between quotes unchanged, so escapes in the argument reach the reader as
  // JSON escapes and not as C++ ones.
  const auto part = [](const std::string& text) { return R"({"type":"text","text":")" + text + "\"}"; };
  const std::vector<std::string> lines = {
      user + part("plain") + "]}}",
      user + part(R"(caf\u00e9 \u4e2d \u0041 \u0000 \/ \" \\ \b\f\n\r\t end)") + "]}}",
      user + part(R"(pair \ud83d\ude00 lone \ud800 x)") + "]}}",
      user + part(R"(bad \x escape)") + "]}}",
      user + part(R"(short \u12)") + "]}}",
      user + part("raw\ttab") + "]}}",
      user + part(R"(<user_info>x</user_info>\n<user_query>\n  the question \n</user_query>)") + "]}}",
      user + part(R"(<user_query> \n </user_query>)") + "]}}",
      user + part(R"(</user_query><user_query>x)") + "]}}",
      assistant + part(R"(  padded \n )") + "]}}",
      assistant + part(R"( \n\t\u3000 )") + "]}}",
      assistant + part(R"( \n )") + "," + part("after a blank part") + "," + part("") + "]}}",
      assistant + part("a") + R"(,{"type":"image","text":"not text"},)" + part(" ") + "," + part("b") + "]}}",
      assistant + R"({"type":"image","text":"only another type"}]}})",
      assistant + R"(]}})",
      assistant + part("[REDACTED]") + "]}}",
      assistant + part(R"( [REDACTED]\n)") + "]}}",
      assistant + part("a [REDACTED] b") + "]}}",
      assistant + part("中文 é ü") + "]}}",
      assistant + part("key after") + R"(]},"text":"top"})",
      assistant + part("") + R"(]},"text":" top text "})",
      assistant + part("cut short") + "]}",
      assistant + part("cut in the text"),
      assistant + part("trailing space") + "]}} ",
      assistant + R"({"text":"keys swapped","type":"text"}]}})",
      assistant + R"({"type":"text","text":"other part key","x":1}]}})",
      assistant + R"({"type":"t\u0065xt","text":"escaped type"}]}})",
      R"({"role":"us\u0065r","message":{"content":[)" + part("escaped role") + "]}}",
      R"({"role":"tool","message":{"content":[)" + part("tool") + "]}}",
      R"({"role":"system","message":{"content":[)" + part("system") + "]}}",
  };
  // A leading space takes a line out of the layout that is read without the parser, so these
  // copies give the parser's reading of the same content.
  std::vector<std::string> parsed;
  for (const auto& line : lines) parsed.push_back(" " + line);
  // Each call rewrites the same t.jsonl and serializes its single record, so the comparison covers
  // every field and not only the message texts.
  const auto listed = [&](const std::vector<std::string>& transcript_lines) {
    transcript("p-app/t.jsonl", transcript_lines);
    const auto records = discover();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? std::string() : protocol::session_record_to_json(records.front()).dump();
  };
  const std::string read_quickly = listed(lines);
  // The two listings must serialize identically, whichever path read each line.
  EXPECT_EQ(read_quickly, listed(parsed));
  transcript("p-app/t.jsonl", lines);
  const auto records = discover();
  ASSERT_EQ(records.size(), 1u);
  // Pinning the message count keeps the comparison above from passing when both paths drop the
  // same lines by mistake.
  EXPECT_EQ(records.front().messages.size(), 16u);

  // A line in the layout that is not UTF-8 fails the listing, in a text
  // and outside one.
  const std::vector<std::string> bad_lines = {
      user + part("caf\xC3") + "]}}", "{\"role\":\"user\xFF\"}",
      assistant + R"({"type":"x)" + "\xE4\xB8" + R"(","text":"a"}]}})"};
  // Each transcript starts with a valid line, so the failure can only come from the bad line
  // placed after it.
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    transcript("p-app/t.jsonl", {lines.front(), bad});
    // discover_sessions is called directly because the discover helper would record the expected
    // error as a test failure.
    const auto failed = discover_sessions(cursor_session_listing(), 20);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "stream did not contain valid UTF-8");
  }
}

// The first dash-separated piece becomes an upper-cased drive and the other dashes become
// backslashes: c-Users-me-app gives C:\Users\me\app. A double dash leaves an empty piece, hence
// the doubled backslash. A name with no dash stays as it is. Upper-casing straße gives STRASSE.
// empty-window maps to its own fixed name.
TEST(CursorWorkspace, DecodedFromTheProjectFolderName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c-Users-me-app", "C:\\Users\\me\\app"}, {"d-work", "D:\\work"}, {"my-app", "MY:\\app"},
      {"c--Users-me", "C:\\\\Users\\me"},       {"app", "app"},         {"straße-x", "STRASSE:\\x"},
      {"empty-window", "Cursor Empty Window"},
  };
  for (const auto& [folder, workspace] : cases) {
    EXPECT_EQ(cursor_workspace_of(fs::path("/h/.cursor/projects") / platform::path_from_text(folder) /
                                  "agent-transcripts" / "a.jsonl"),
              workspace)
        << folder;
  }
  // A transcript lying directly in the projects folder has its own file name decoded, extension
  // included.
  EXPECT_EQ(cursor_workspace_of("/h/.cursor/projects/x-y.jsonl"), "X:\\y.jsonl");
  // A path outside .cursor/projects gets the fallback workspace name Cursor.
  EXPECT_EQ(cursor_workspace_of("/h/elsewhere/a.jsonl"), "Cursor");
  // A folder holding a byte that is not UTF-8, under a projects folder other than
  // .cursor/projects, also falls back to Cursor.
  EXPECT_EQ(cursor_workspace_of(fs::path("/h/projects") / test::path_keeping_bad_bytes("\xff-a") / "a.jsonl"),
            "Cursor");
  // A trailing dash leaves an empty last piece, giving a bare drive root.
  EXPECT_EQ(decode_dashed_folder_name("a-"), "A:\\");
}

TEST_F(CursorProfile, RecordsNewestFirstWithoutSubagentsOrEmptyTranscripts) {
  // The first two lines give no message yet still count as lines, which is why the ids below start
  // at abc:2.
  transcript("c-Users-me-app/agent-transcripts/abc.jsonl",
             {"not json", "", user("first"), assistant("answer")}, 300);
  // Hidden because one path component is named subagents, even though it is the newest at age 10.
  transcript("c-Users-me-app/subagents/x.jsonl", {user("hidden")}, 10);
  transcript("empty-window/abc.jsonl", {user("newer")}, 200);
  // Neither line gives a message, so this transcript yields no record at all.
  transcript("d-work/dropped.jsonl", {assistant("[REDACTED]"), "{}"}, 5);

  const auto records = discover();
  ASSERT_EQ(records.size(), 2u);
  // Both records have the stem abc, because ids come from file stems and the two sit in different
  // project folders.
  EXPECT_EQ(records[0].external_session_id, "abc");
  EXPECT_EQ(records[0].workspace_path, "Cursor Empty Window");
  EXPECT_EQ(records[0].project_name, "Cursor Empty Window");
  const SessionRecord& older = records[1];
  EXPECT_EQ(older.external_session_id, "abc");
  EXPECT_EQ(older.tool, "cursor");
  EXPECT_EQ(older.workspace_path, "C:\\Users\\me\\app");
  EXPECT_EQ(older.project_name, "app");
  EXPECT_EQ(older.title, "first");
  EXPECT_EQ(older.status, "active");
  ASSERT_EQ(older.messages.size(), 2u);
  EXPECT_EQ(older.messages[0].id, "abc:2");
  EXPECT_EQ(older.messages[1].id, "abc:3");

  // A limit of zero still lists one record, just as a limit of one does.
  EXPECT_EQ(discover(0).size(), 1u);
  EXPECT_EQ(discover(1).size(), 1u);
}

// Of the four, only d has a component named exactly subagents. The rest are listed newest first,
// at ages 15, 20 and 30.
TEST_F(CursorProfile, OnlyAComponentNamedSubagentsHidesATranscript) {
  transcript("c-Users-me-app/subagents-old/a.jsonl", {user("a")}, 30);
  transcript("c-Users-me-app/my_subagents/b.jsonl", {user("b")}, 20);
  transcript("c-Users-me-app/subagents.jsonl", {user("c")}, 15);
  transcript("c-Users-me-app/x/subagents/d.jsonl", {user("d")}, 10);
  std::vector<std::string> ids;
  for (const auto& record : discover()) ids.push_back(record.external_session_id);
  EXPECT_THAT(ids, ::testing::ElementsAre("subagents", "b", "a"));
}

TEST_F(CursorProfile, ATranscriptWhoseNameIsNotUnicodeIsPassedOver) {
  // Skipped where the platform cannot create a file name that is not Unicode.
  if (auto reason = test::non_unicode_name_skip_reason()) GTEST_SKIP() << *reason;
  // The newest file is still passed over, leaving only good.jsonl.
  transcript("d-work/\xff.jsonl", {user("bad stem")}, 5);
  transcript("d-work/good.jsonl", {user("fine")}, 50);
  const auto records = discover();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].external_session_id, "good");
}

// There are 701 lines: one user line, one answer and 699 replies, so ids run from 0 to 700. The
// last 300 are ids 401 to 700. Reply k sits at line k+2, so the first one kept is reply 399. The
// title comes from the user line, cut to 80 characters, even though that line is outside the kept
// messages.
TEST_F(CursorProfile, LastThreeHundredMessagesAndTitleFromBeforeTheCut) {
  std::vector<std::string> lines = {user(std::string(100, 'q')), assistant("only-answer")};
  for (int i = 0; i < 699; ++i) lines.push_back(assistant("reply " + std::to_string(i)));
  transcript("p-a/long.jsonl", lines);
  const auto records = discover();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title, std::string(80, 'q'));
  ASSERT_EQ(records[0].messages.size(), 300u);
  EXPECT_EQ(records[0].messages.front().content, "reply 399");
  EXPECT_EQ(records[0].messages.back().id, "long:700");
}

// With no user text, the title is the project name: c-src-tool decodes to C:\src\tool, whose last
// component is tool.
TEST_F(CursorProfile, TitleFallsBackToTheProjectName) {
  transcript("c-src-tool/t.jsonl", {assistant("hi")});
  const auto records = discover();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title, "tool");
}

TEST_F(CursorProfile, MissingRootIsEmptyAndAnUnreadableLineFailsTheListing) {
  // A profile with no .cursor/projects folder lists successfully, with no records.
  EXPECT_TRUE(discover().empty());
  transcript("p-a/good.jsonl", {user("fine")}, 50);
  // One unreadable line in any transcript fails the whole listing, even though good.jsonl is
  // readable.
  transcript("p-a/bad.jsonl", {user("ok"), "\xc3\x28"}, 10);
  auto records = discover_sessions(cursor_session_listing(), 20);
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().message(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace zur::sessions
