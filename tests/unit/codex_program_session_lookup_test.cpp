// Looking one Codex conversation up by id: the trimmed id, the collection
// order (not the age of the files), and what fails the lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codex_program/session_lookup.h"
#include "sessions/session_files.h"
#include "support/codex_session_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/test_profile.h"

namespace zur::codex_program {
namespace {

namespace fs = std::filesystem;

std::string session_log(const std::string& id, const std::string& cwd, const std::string& user_text) {
  return test::codex::log_of({test::codex::header(id, cwd), test::codex::message("user", user_text)});
}

class SessionLookup : public ::testing::Test {
 protected:
  SessionLookup() { env_.set("HOME", home_.path().string()); }
  fs::path sessions() const { return home_.path() / ".codex" / "sessions"; }
  void write_log(const fs::path& relative, const std::string& content) const {
    home_.write(fs::path(".codex") / "sessions" / relative, content);
  }

  test::TestProfile home_;
  test::ScopedEnv env_;
};

TEST_F(SessionLookup, FindsTheTrimmedId) {
  write_log(fs::path("2025") / "a.jsonl", session_log("other", "/w/other", "no"));
  write_log(fs::path("2025") / "b.jsonl", session_log("s-1", "/w/app", "hello"));
  auto found = find_codex_session_by_id(" \ts-1\u3000");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->external_session_id, "s-1");
  EXPECT_EQ((*found)->project_name, "app");
  EXPECT_EQ((*found)->title, "hello");

  auto missing = find_codex_session_by_id("s-2");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(SessionLookup, TheFirstCollectedFileWinsWhateverItsAge) {
  write_log("x.jsonl", session_log("dup", "/w/x", "from x"));
  write_log("y.jsonl", session_log("dup", "/w/y", "from y"));
  std::vector<fs::path> order;
  ASSERT_TRUE(sessions::collect_jsonl_files(sessions(), order));
  ASSERT_EQ(order.size(), 2u);
  // The file collected first is made the older one, so a newest-first
  // lookup would pick the other.
  fs::last_write_time(order[0], fs::file_time_type::clock::now() - std::chrono::hours(24));
  auto found = find_codex_session_by_id("dup");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->title, order[0].stem() == "x" ? "from x" : "from y");
}

TEST_F(SessionLookup, ABlankIdReadsNothingAndAMissingFolderFindsNothing) {
  auto no_folder = find_codex_session_by_id("s-1");
  ASSERT_TRUE(no_folder);
  EXPECT_FALSE(no_folder->has_value());

  // A log that cannot be read fails every lookup that reaches it...
  write_log("bad.jsonl", std::string("\xff\xfe\n"));
  EXPECT_FALSE(find_codex_session_by_id("s-1"));
  // ...but a blank id never opens it.
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto found = find_codex_session_by_id(blank);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_FALSE(found->has_value());
  }
}

TEST_F(SessionLookup, AnOddFileFailsTheLookupOnlyWhenReachedBeforeTheMatch) {
  // The files are read several at once, yet the outcome is that of reading
  // them in collection order: a FIFO after the match changes nothing, one
  // before it fails the lookup (without hanging it).
  for (int i = 0; i < 12; ++i)
    write_log("s" + std::to_string(i) + ".jsonl", session_log(std::to_string(i), "/w", "x"));
  if (!test::make_fifo(sessions() / "fifo.jsonl")) GTEST_SKIP() << "this system has no FIFOs";
  std::vector<fs::path> order;
  ASSERT_TRUE(sessions::collect_jsonl_files(sessions(), order));
  const auto fifo = std::find(order.begin(), order.end(), sessions() / "fifo.jsonl") - order.begin();
  const auto id_at = [&](std::ptrdiff_t i) {
    return order[static_cast<std::size_t>(i)].stem().string().substr(1);
  };
  if (fifo > 0) {
    auto found = find_codex_session_by_id(id_at(fifo - 1));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(found->has_value());
  }
  if (fifo + 1 < static_cast<std::ptrdiff_t>(order.size())) {
    auto failed = find_codex_session_by_id(id_at(fifo + 1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "not a regular file");
  }
}

}  // namespace
}  // namespace zur::codex_program
