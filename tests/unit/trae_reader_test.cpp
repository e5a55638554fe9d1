// The Trae-family reader over profile folders laid out as the applications
// write them: encoded project folder names, the folders each application
// takes or leaves to another, the order by last-write time, the messages of a
// log, the reply reads of the chat adapters, and the inputs that must not
// break a listing.
#include "sessions/trae_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "sessions/json_line.h"
#include "sessions/session_files.h"
#include "support/scoped_env.h"
#include "support/test_platform.h"
#include "support/test_profile.h"
#include "support/trae_memory.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::ScopedEnv;
using test::TestProfile;

// A memory-log line with its "\n".
std::string turn(const Json& intent, const Json& outcome = nullptr) {
  return test::memory_turn(intent, outcome) + "\n";
}

// A profile of the test's own, with the roaming folder inside it (on POSIX
// pointed there; Windows keeps it there).
class TraeProfile : public ::testing::Test {
 protected:
  TraeProfile() {
    env_.set(home_.env().first, home_.env().second);
    env_.set("XDG_CONFIG_HOME", roaming().string());
    fs::create_directories(roaming());
  }

  const fs::path& home() const { return home_.path(); }
  fs::path roaming() const { return home() / "AppData" / "Roaming"; }

  // Last-write times as seconds after a fixed point in the past, so that
  // ties are real ties. Folders too: snapshots are folders.
  void set_time(const fs::path& path, int seconds) const {
    test::set_last_write_time(path, base_ + std::chrono::seconds(seconds));
  }

  // A memory log below a project folder of `family`'s memory root, in a
  // folder of its own as the applications keep it.
  fs::path log(const TraeFamily& family, const std::string& project, const std::string& id,
               const std::string& content, int time, const std::string& folder = "s") const {
    const fs::path path = home_.write(
        trae_memory_root(family) / project / folder / ("session_memory_" + id + ".jsonl"), content);
    set_time(path, time);
    return path;
  }

  fs::path snapshot(const TraeFamily& family, const std::string& id, int time) const {
    const fs::path path = trae_snapshot_root(family) / id;
    fs::create_directories(path / "inside");
    set_time(path, time);
    return path;
  }

  static std::vector<std::string> ids(const std::vector<protocol::SessionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.external_session_id);
    return out;
  }

  TestProfile home_;
  ScopedEnv env_;
  fs::file_time_type base_ = fs::file_time_type::clock::now() - std::chrono::hours(48);
};

TEST(TraeProjectFolders, EachApplicationTakesItsOwnFolders) {
  const std::string work = std::string(kWorkModeProjects);
  const struct {
    const TraeFamily* family;
    std::string name;
    bool taken;
  } cases[] = {
      {&kTrae, "c-Users-me-app", true},
      {&kTrae, "-c-Users-me-app", true},
      {&kTrae, "c-Users-me-trae-solo-x", false},  // any letter case
      {&kTrae, "c-Users-me-TRAE SOLO", false},
      {&kTrae, "notadrive", false},
      {&kTraeCn, "c-Users-me-trae-solo-cn", true},  // as written only
      {&kTraeCn, "c-Users-me-TRAE-SOLO-x", true},
      {&kTraeCn, "c-x-TRAE-SOLO-CN", false},
      {&kTraeCn, work + "-abc", false},
      {&kTraeWork, work, true},
      {&kTraeWork, "x" + work + "-abc", true},  // no decoding needed
      {&kTraeWork, "c-Users-me-app", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_trae_project(*c.family, c.name), c.taken) << c.family->tool << " " << c.name;
}

TEST_F(TraeProfile, ProjectNamesAndWorkspaces) {
  const std::string work = std::string(kWorkModeProjects);
  // Below the profile, with the system's separator.
  const std::string work_data = platform::path_text(home() / "AppData" / "Roaming" / "TRAE SOLO CN" /
                                                    "ModularData" / "ai-agent" / "work-mode-projects") +
                                std::string(1, static_cast<char>(fs::path::preferred_separator));
  const struct {
    const TraeFamily* family;
    std::string name;
    TraeProjectInfo info;
  } cases[] = {
      {&kTrae, "c-Users-me-my-app", {R"(C:\Users\me\my\app)", "app"}},
      {&kTrae, "c-a-..", {R"(C:\a\..)", "Trae"}},  // no last component
      {&kTraeCn, "c-a-..", {R"(C:\a\..)", "Trae CN"}},
      {&kTraeWork, "c-a-..", {R"(C:\a\..)", "TRAE Work"}},
      {&kTrae, "plain", {"plain", "plain"}},
      {&kTrae, "", {"", ""}},
      {&kTraeWork, work + "-abc-def", {work_data + "abc", "abc"}},
      {&kTraeWork, work, {work, work}},  // no "-" after the text
      {&kTraeWork, work + "-abc" + work + "-x", {work_data + "abc", "abc"}},
      {&kTraeWork, work + "-", {work_data, ""}},
      // Decodes: the decoded path wins over the work-mode rule.
      {&kTraeWork,
       "c-" + work + "-abc",
       {R"(C:\TRAE\SOLO\CN\ModularData\ai\agent\work\mode\projects\abc)", "abc"}},
  };
  for (const auto& c : cases) {
    const TraeProjectInfo info = trae_project_info(*c.family, c.name);
    EXPECT_EQ(info.workspace_path, c.info.workspace_path) << c.name;
    EXPECT_EQ(info.project_name, c.info.project_name) << c.name;
  }
}

TEST_F(TraeProfile, NoTraeDataIsAnEmptyList) {
  for (const TraeFamily* family : {&kTrae, &kTraeCn, &kTraeWork}) {
    auto records = discover_sessions(trae_session_listing(*family), 20);
    ASSERT_TRUE(records.has_value()) << records.error().message();
    EXPECT_TRUE(records->empty());
    EXPECT_EQ(trae_count_memory_lines(*family, "x").value(), 0u);
    EXPECT_EQ(latest_trae_outcome(*family, "x").value().reply, std::nullopt);
  }
}

TEST_F(TraeProfile, ListsLogsAndSnapshotsNewestFirst) {
  log(kTrae, "c-Users-me-my-app", "a",
      turn("  first question  ", " an answer ") + "not json\n" + turn(nullptr, "more") + turn(" ", 7) +
          "[1]\n",
      100);
  // A snapshot whose log lies in another project: the project comes from the
  // folder that holds the log's folder.
  log(kTrae, "c-Users-me-other", "b", turn("from b"), 10);
  snapshot(kTrae, "b", 300);
  snapshot(kTrae, "no-log", 400);  // no log anywhere: no record
  // Folders Trae does not own, and names that do not decode.
  log(kTrae, "c-Users-me-TRAE-SOLO-x", "solo", turn("solo"), 500);
  log(kTrae, "not-a-drive", "nd", turn("nd"), 500);
  home_.write(trae_memory_root(kTrae) / "c-Users-me-app" / "s" / "session_memory_x.json", turn("x"));
  home_.write(trae_memory_root(kTrae) / "c-Users-me-app" / "s" / "Session_memory_y.jsonl", turn("y"));

  auto records = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(ids(*records), (std::vector<std::string>{"b", "a", "b"}));

  const auto& snap = (*records)[0];
  EXPECT_EQ(snap.tool, "trae");
  EXPECT_EQ(snap.workspace_path, R"(C:\Users\me\other)");
  EXPECT_EQ(snap.project_name, "other");
  EXPECT_EQ(snap.title, "from b");
  EXPECT_EQ(snap.status, "active");

  const auto& a = (*records)[1];
  EXPECT_EQ(a.workspace_path, R"(C:\Users\me\my\app)");
  EXPECT_EQ(a.project_name, "app");
  EXPECT_EQ(a.title, "first question");
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"a:u:0", "user", "first question"},
      {"a:a:0", "assistant", "an answer"},
      {"a:a:2", "assistant", "more"}};
  ASSERT_EQ(a.messages.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(a.messages[i].id, std::get<0>(want[i]));
    EXPECT_EQ(a.messages[i].role, std::get<1>(want[i]));
    EXPECT_EQ(a.messages[i].content, std::get<2>(want[i]));
  }

  auto first = discover_sessions(trae_session_listing(kTrae), 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(ids(*first), std::vector<std::string>{"b"});
}

TEST_F(TraeProfile, SameSessionCollapsesOnlyWhenNeighbours) {
  // "n": snapshot and log next to each other in time; "m": another
  // candidate's time lies between its snapshot and its log.
  log(kTrae, "c-p", "n", turn("n"), 100);
  snapshot(kTrae, "n", 110);
  log(kTrae, "c-p", "m", turn("m"), 200);
  log(kTrae, "c-p", "between", turn("between"), 250);
  snapshot(kTrae, "m", 300);

  auto records = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  EXPECT_EQ(ids(*records), (std::vector<std::string>{"m", "between", "m", "n"}));
}

TEST_F(TraeProfile, EqualTimesKeepTheOrderTheyWereMet) {
  // Snapshots are met before logs, and logs in the order of the walk; a tie
  // keeps that order (the snapshot "s" is not moved behind the logs).
  snapshot(kTrae, "s", 100);
  log(kTrae, "c-p", "s", turn("s"), 50);
  log(kTrae, "c-p", "l1", turn("1"), 100);
  log(kTrae, "c-p", "l2", turn("2"), 100);
  std::vector<fs::path> walked;
  ASSERT_TRUE(trae_collect_session_memory_files(trae_memory_root(kTrae) / "c-p", walked).has_value());
  std::vector<std::string> expected = {"s"};
  for (const auto& p : walked) {
    if (p.stem() != "session_memory_s") expected.push_back(p.stem().string().substr(15));
  }
  expected.push_back("s");

  auto records = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  EXPECT_EQ(ids(*records), expected);
}

TEST_F(TraeProfile, NewestLogOfASessionWinsTheFirstFoundOnATie) {
  const fs::path older = log(kTrae, "c-p", "dup", turn("older"), 100);
  const fs::path newer = log(kTrae, "c-q", "dup", turn("newer"), 200);
  EXPECT_EQ(find_trae_memory_file(kTrae, "dup"), newer);
  set_time(newer, 100);
  // Both at the same time: the one in the project folder that the listing of
  // the memory root, in the system's order, gives first.
  const auto projects = platform::list_directory(trae_memory_root(kTrae));
  ASSERT_TRUE(projects.has_value());
  ASSERT_EQ(projects->size(), 2u);
  const fs::path first = projects->front().path.filename() == "c-p" ? older : newer;
  EXPECT_EQ(find_trae_memory_file(kTrae, "dup"), first);
  // A TRAE SOLO folder is never searched by Trae, however new its log.
  log(kTrae, "c-TRAE-SOLO", "dup", turn("solo"), 900);
  EXPECT_EQ(find_trae_memory_file(kTrae, "dup"), first);
  // The id is used as given.
  EXPECT_EQ(find_trae_memory_file(kTrae, " dup"), std::nullopt);
}

TEST_F(TraeProfile, LongLogKeepsTheLastMessagesAndTheFirstTitle) {
  // 80 scalar values of a two-byte character, then more.
  std::string ask;
  for (int i = 0; i < 85; ++i) ask += "é";
  std::string content = turn(ask);
  for (int i = 1; i <= 300; ++i) content += turn(nullptr, "reply " + std::to_string(i));
  log(kTrae, "c-p", "long", content, 100);
  log(kTrae, "c-p", "quiet", turn(nullptr, "only a reply"), 50);
  log(kTrae, "c-p", "", turn("no id"), 40);
  log(kTrae, "c-p", "empty", turn(" \u3000 ", "") + "garbage\n", 30);

  auto records = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(ids(*records), (std::vector<std::string>{"long", "quiet", ""}));
  const auto& longest = (*records)[0];
  ASSERT_EQ(longest.messages.size(), 300u);
  EXPECT_EQ(longest.messages.front().id, "long:a:1");
  EXPECT_EQ(longest.messages.back().content, "reply 300");
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "é";
  EXPECT_EQ(longest.title, cut);
  EXPECT_EQ((*records)[1].title, "p");  // no user message: the project name
  EXPECT_EQ((*records)[2].messages.at(0).id, ":u:0");
}

TEST_F(TraeProfile, BadInputFailsTheListingOrIsPassedOver) {
  log(kTrae, "c-p", "good", turn("fine"), 200);
  const fs::path bad = log(kTrae, "c-p", "bad", turn("before") + "\xc3\x28\n" + turn("after"), 100);

  // Reading stops at the limit, so the broken log further down is not read.
  auto one = discover_sessions(trae_session_listing(kTrae), 1);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_EQ(ids(*one), std::vector<std::string>{"good"});

  auto all = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), kInvalidUtf8Message);
  // The line count counts the broken line and goes on; the reply read fails.
  EXPECT_EQ(trae_count_memory_lines(kTrae, "bad").value(), 3u);
  ASSERT_FALSE(latest_trae_outcome(kTrae, "bad").has_value());

  // A root that is a file can be seen but not listed.
  fs::remove_all(trae_snapshot_root(kTrae));
  home_.write(trae_snapshot_root(kTrae), "a file");
  fs::remove(bad);
  EXPECT_FALSE(discover_sessions(trae_session_listing(kTrae), 20).has_value());
}

// The reader checks the UTF-8 of the lines it takes in its own pass over
// their strings, a run of 64-byte blocks at a time: a fault fails the listing
// wherever it lies, and the same lines with text in its place are read as
// the parser reads them.
TEST_F(TraeProfile, EveryByteIsCheckedForUtf8WhereverItLies) {
  const std::vector<std::string> faults = {"\xc3\x28", "\xe4\xb8",         "\x80", "\xed\xa0\x80",
                                           "\xc0\xaf", "\xf4\x90\x80\x80", "\xff", "\xe4\xb8\xad\xe6"};
  const std::vector<std::string> texts = {"\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
  // Lines with `odd` in every kind of place: after ASCII, inside and after a
  // run of blocks that are not ASCII, in output the reader passes over, in
  // a key, in a string with a "\u" escape, among escapes, and outside any
  // string (where no text is JSON either).
  const auto lines_with = [](const std::string& odd, std::size_t n) {
    const std::string x(n, 'x');
    std::string wide;
    while (wide.size() < n) wide += "\xe4\xb8\xad";
    return std::vector<std::string>{
        R"({"intent":")" + x + odd + R"("})",
        R"({"intent":")" + wide + odd + x + R"(","outcome":")" + odd + R"("})",
        R"({"outcome":")" + wide + x + x + x + odd + R"("})",
        R"({"tools":[{"output":")" + wide + x + odd + x + R"("}],"intent":"i)" + odd + R"("})",
        R"({")" + x + odd + R"(":1,"intent":"i"})",
        R"({"intent":")" + x + R"(\u00e9)" + odd + R"("})",
        R"({"intent":")" + x + R"(\n)" + odd + R"(\"\\"})",
        R"({"intent":"i",)" + odd + "}",
    };
  };
  simdjson::dom::parser parser;
  TraeTurnTexts turn_texts;
  for (const std::size_t n : {0, 1, 31, 62, 63, 64, 65, 127, 200}) {
    for (const std::string& fault : faults) {
      for (const std::string& line : lines_with(fault, n)) {
        std::string padded = line;
        padded.append(simdjson::SIMDJSON_PADDING, '"');
        EXPECT_FALSE(read_trae_turn(std::string_view(padded).substr(0, line.size()), parser, turn_texts))
            << line;
        log(kTrae, "c-p", "s", turn("before") + line + "\n" + turn("after"), 100);
        const auto records = discover_sessions(trae_session_listing(kTrae), 20);
        ASSERT_FALSE(records.has_value()) << line;
        EXPECT_EQ(records.error().message(), kInvalidUtf8Message) << line;
      }
    }
    for (const std::string& text : texts) {
      for (const std::string& line : lines_with(text, n)) {
        log(kTrae, "c-p", "s", turn("before") + line + "\n" + turn(nullptr, "after"), 100);
        std::vector<std::string> expected = {"before"};
        simdjson::dom::element value;
        if (parse_json_line(parser, line, false).get(value) == simdjson::SUCCESS) {
          for (const char* key : {"intent", "outcome"})
            if (const auto kept = trim(string_or_empty(value[key])); !kept.empty())
              expected.emplace_back(kept);
        }
        expected.emplace_back("after");
        const auto records = discover_sessions(trae_session_listing(kTrae), 20);
        ASSERT_TRUE(records.has_value()) << line << ": " << records.error().message();
        ASSERT_EQ(records->size(), 1u);
        std::vector<std::string> contents;
        for (const auto& message : records->front().messages) contents.push_back(message.content);
        EXPECT_EQ(contents, expected) << line;
      }
    }
  }
}

TEST_F(TraeProfile, ANameThatIsNotUnicodeIsNoLog) {
  if (auto reason = test::non_unicode_name_skip_reason()) GTEST_SKIP() << *reason;
  home_.write(
      trae_memory_root(kTrae) / "c-p" / "s" / test::path_keeping_bad_bytes("session_memory_\xff.jsonl"),
      turn("x"));
  log(kTrae, "c-p", "good", turn("fine"), 200);
  auto records = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  EXPECT_EQ(ids(*records), std::vector<std::string>{"good"});
}

TEST_F(TraeProfile, ALinkBackUpTheTreeDoesNotMakeTheWalksGoRound) {
  if (auto reason = test::symlink_skip_reason()) GTEST_SKIP() << *reason;
  log(kTrae, "c-p", "good", turn("q", "fine"), 200);
  fs::create_directory_symlink(trae_memory_root(kTrae) / "c-p", trae_memory_root(kTrae) / "c-p" / "loop");
  auto records = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  EXPECT_EQ(ids(*records), std::vector<std::string>{"good"});
  EXPECT_EQ(trae_count_memory_lines(kTrae, "good").value(), 1u);
  EXPECT_EQ(latest_trae_outcome(kTrae, "good").value().reply, "fine");
}

TEST_F(TraeProfile, ReplyReadsFollowTheLatestTurn) {
  // A line caught half-written is passed over, so the line before it gives
  // the reply; the look says so, for the watch to take nothing from it.
  const struct {
    std::string name;
    std::string content;
    std::size_t lines;
    std::optional<std::string> reply;
    bool being_written = false;
  } cases[] = {
      {"empty", "", 0, std::nullopt},
      {"answered", turn("q", "  the answer \n"), 1, "the answer"},
      {"no final newline", turn("q", "a") + R"({"outcome":"b"})", 2, "b"},
      {"next turn not answered yet", turn("q", "a") + turn("q2"), 2, std::nullopt},
      {"outcome not a string", turn("q", "a") + turn(nullptr, 5), 2, std::nullopt},
      {"cut off mid-write", turn("q", "a") + R"({"intent":"q2","outc)", 2, "a", true},
      {"cut inside a character", turn("q", "a") + "{\"intent\":\"q2\",\"outcome\":\"\xE6\x96", 2, "a", true},
      {"a whole line that is no JSON", turn("q", "a") + "not json\n", 2, "a"},
      {"crlf", "{\"outcome\":\"a\"}\r\n{\"outcome\":\"b\"}\r\n", 2, "b"},
  };
  for (const auto& c : cases) {
    log(kTraeCn, "c-p", "s1", c.content, 100);
    EXPECT_EQ(trae_count_memory_lines(kTraeCn, "s1").value(), c.lines) << c.name;
    auto look = latest_trae_outcome(kTraeCn, "s1");
    ASSERT_TRUE(look.has_value()) << c.name << ": " << look.error().message();
    EXPECT_EQ(look->reply, c.reply) << c.name;
    EXPECT_EQ(look->line_being_written, c.being_written) << c.name;
  }
}

TEST_F(TraeProfile, ATurnWithANumberBeyondWhatTheParserHoldsIsKept) {
  log(kTrae, "c-p", "s1",
      turn("old question", "old answer") +
          R"({"intent":"new question","outcome":"new answer","usage":{"tokens":18446744073709551616}})"
          "\n" +
          R"({"intent":"far","outcome":"away","n":[1e400,-123456789012345678901234567890]})"
          "\n",
      100);
  auto records = discover_sessions(trae_session_listing(kTrae), 20);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(records->size(), 1u);
  std::vector<std::string> contents;
  for (const auto& m : records->front().messages) contents.push_back(m.content);
  EXPECT_EQ(contents, (std::vector<std::string>{"old question", "old answer", "new question", "new answer",
                                                "far", "away"}));
  EXPECT_EQ(latest_trae_outcome(kTrae, "s1").value().reply, "away");
}

// The reader's own pass over plain lines must give what the parser gives,
// on every line: the members it takes, and whether the line is JSON at all.
// The bytes after a line are the next line's, so they are made to look like
// the end of a string or an object.
TEST(TraeTurnLines, ThePlainPassAgreesWithTheParser) {
  std::vector<std::string> lines = {
      R"({"intent":"a","outcome":"b"})",
      R"(  {"intent" : "a" , "outcome":"b" }  )",
      "{\"intent\":\"a\"}\r\t ",
      R"({"intent":"say \"hi\"\n\tand \\ / \/ \b\f\r","outcome":"x\\"})",
      R"({"intent":"\u00e9\u4E2D\u0041\u0000 \u007f\u0800\uffff","outcome":"\u001b[31mred"})",
      R"({"intent":"\ud83d\ude00","outcome":"\uDE00"})",
      R"({"intent":"\ud83d"})",
      R"({"intent":"\u12"})",
      R"({"intent":"\u12g4"})",
      R"({"intent":"\x"})",
      R"({"intent":"\'"})",
      "{\"intent\":\"a\tb\"}",
      "{\"intent\":\"a\x01\"}",
      "{\"intent\":\"a\x7f\"}",
      R"({"intent":"first","intent":"second","outcome":1,"outcome":"later"})",
      R"({"int\u0065nt":"escaped key","outcome":"o"})",
      R"({"x\"y":"escaped","intent":"plain"})",
      R"({"a":{"intent":"nested"},"outcome":"top"})",
      R"(["intent","a"])",
      R"("intent")",
      "42",
      "null",
      "",
      "   ",
      "{}",
      "{ }",
      R"({"intent":"a"} x)",
      R"({"intent":"a"},)",
      R"({"intent":"a"}})",
      R"({"intent":"a"}{})",
      R"({"intent":"a","outcome":"b)",
      R"({"intent":"a",)",
      R"({"intent":"ab\)",
      R"({"intent":"a")",
      R"({"intent")",
      R"({"intent":)",
      R"({)",
      R"({"n":-0.5e+10,"m":0,"k":-0,"f":1.25E-3,"intent":"a"})",
      R"({"n":01,"intent":"a"})",
      R"({"n":1.,"intent":"a"})",
      R"({"n":1.e5,"intent":"a"})",
      R"({"n":-,"intent":"a"})",
      R"({"n":.5,"intent":"a"})",
      R"({"n":+1,"intent":"a"})",
      R"({"n":1e,"intent":"a"})",
      R"({"n":1e400,"intent":"a"})",
      R"({"n":1e-400,"intent":"a"})",
      R"({"n":123456789012345678,"intent":"a"})",
      R"({"n":-1234567890123456789,"intent":"a"})",
      R"({"n":123456789012345678901234567890,"intent":"a"})",
      R"({"n":12345678901234567890123456789012345.5,"intent":"a"})",
      R"({"n":1x,"intent":"a"})",
      R"({"t":true,"f":false,"z":null,"intent":"a"})",
      R"({"t":tru,"intent":"a"})",
      R"({"t":truex,"intent":"a"})",
      R"({"t":nul,"intent":"a"})",
      R"({"t":True,"intent":"a"})",
      R"({"tools":[{"name":"x","output":"y"},[],[[1,2],{}],"s",true],"outcome":"z"})",
      R"({"a":[1,],"intent":"a"})",
      R"({"a":[1 2],"intent":"a"})",
      R"({"a":[,1],"intent":"a"})",
      R"({"a":,"intent":"a"})",
      R"({"intent":"a",})",
      R"({,"intent":"a"})",
      R"({"intent" "a"})",
      R"({"intent":"a" "outcome":"b"})",
      R"({intent:"a"})",
      R"({"intent":'a'})",
      R"({"intent":{"text":"x"},"outcome":["y"]})",
      R"({"intent":null,"outcome":false})",
      R"({"intent":"","outcome":"   "})",
      "\xEF\xBB\xBF{\"intent\":\"bom\"}",
      "{\"intent\":\"\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9\",\"outcome\":\"\xf0\x9f\x98\x80\"}",
      R"({"intent":"a\\\\","outcome":"b\\\\\\\"c\\"})",
  };
  // Nesting around the limits of the pass and of the parser.
  for (const int depth : {63, 64, 65, 200, 1100}) {
    lines.push_back(R"({"intent":"deep","a":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
    lines.push_back(R"({"intent":"deep","a":)" + std::string(depth, '[') + std::string(depth - 1, ']') + "}");
  }
  // Escapes, backslash runs, control characters and the string's end at
  // every place of a 64-byte block and across two.
  for (std::size_t n = 0; n < 140; ++n) {
    const std::string x(n, 'x');
    lines.push_back(R"({"intent":")" + x + R"(\"q\\","outcome":")" + x.substr(n / 2) + R"(\n"})");
    lines.push_back(R"({"intent":")" + x + R"(\\\\\\\"","outcome":")" + x + R"(\\\\"})");
    lines.push_back(R"({"intent":")" + x + R"(\\\"})");
    lines.push_back(R"({"intent":")" + x + R"(\/\b\f\r\u00e9\u20ac","outcome":"o"})");
    lines.push_back(R"({"intent":")" + x + "\x1f" + R"(","outcome":"o"})");
    lines.push_back(R"({"intent":")" + x + R"(\ud800\udc00","outcome":"o"})");
    lines.push_back(R"({"intent":")" + x + R"(\q"})");
    lines.push_back(R"({"intent":")" + x);
    lines.push_back(R"({"intent":")" + x + "\\");
    lines.push_back(R"({"outcome":")" + x + R"(","tools":[{"output":")" + x + x + R"(\"\\"}],"intent":"i"})");
  }
  simdjson::dom::parser fast_parser;
  simdjson::dom::parser parser;
  TraeTurnTexts texts;
  for (const std::string& line : lines) {
    for (const std::string_view after :
         {std::string_view("\"}\n"), std::string_view("\\\"}]\n{\"intent\":\"z\"}")}) {
      std::string buffer = line;
      buffer += after;
      buffer.append(simdjson::SIMDJSON_PADDING, '"');
      const bool taken = read_trae_turn(std::string_view(buffer).substr(0, line.size()), fast_parser, texts);
      simdjson::dom::element value;
      const bool parses = parse_json_line(parser, line, false).get(value) == simdjson::SUCCESS;
      ASSERT_EQ(taken, parses) << line;
      if (!parses) continue;
      EXPECT_EQ(texts.intent, string_or_empty(value["intent"])) << line;
      EXPECT_EQ(texts.outcome, string_or_empty(value["outcome"])) << line;
    }
  }
}

TEST_F(TraeProfile, TraeCnAndTraeWorkShareAMemoryRootButNotItsFolders) {
  const std::string work = std::string(kWorkModeProjects);
  log(kTraeCn, "c-Users-me-app", "cn", turn("for cn"), 100);
  log(kTraeCn, work + "-abc-def", "w", turn("for work"), 200);
  log(kTraeCn, "c-Users-me-app", "shared", turn("shared"), 50);
  // A TRAE SOLO CN snapshot whose log lies in a Trae CN project folder: found
  // by the work mode's search of the whole root.
  snapshot(kTraeWork, "shared", 300);
  snapshot(kTraeWork, "lost", 400);

  auto cn = discover_sessions(trae_session_listing(kTraeCn), 20);
  ASSERT_TRUE(cn.has_value()) << cn.error().message();
  EXPECT_EQ(ids(*cn), (std::vector<std::string>{"cn", "shared"}));
  EXPECT_EQ((*cn)[0].tool, "trae_cn");

  auto work_records = discover_sessions(trae_session_listing(kTraeWork), 20);
  ASSERT_TRUE(work_records.has_value()) << work_records.error().message();
  ASSERT_EQ(ids(*work_records), (std::vector<std::string>{"shared", "w"}));
  EXPECT_EQ((*work_records)[0].tool, "trae_work_cn");
  EXPECT_EQ((*work_records)[0].workspace_path, R"(C:\Users\me\app)");
  EXPECT_EQ((*work_records)[1].project_name, "abc");
  EXPECT_EQ((*work_records)[1].workspace_path,
            platform::path_text(home() / "AppData" / "Roaming" / "TRAE SOLO CN" / "ModularData" / "ai-agent" /
                                "work-mode-projects" / "abc"));
}

}  // namespace
}  // namespace zur::sessions
