/*
 * Tests how the Codex program is located and checked: codex_model reads ZURDEX_CODEX_MODEL,
 * find_codex_executable picks between CODEX_BIN and the folders of PATH, and probe_version runs a
 * candidate with --version. FakeCodex installs scripted programs that are chosen by program name
 * or by matching arguments, and its env() sets variables for the test. A record_args step appends
 * one JSON line per run, so a test can read back which programs were run and with what arguments.
 * After a kill at a deadline, no_codex_left confirms that no process survived.
 */
#include "adapters/codex/codex_executable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/codex_fake.h"
#include "support/test_platform.h"

namespace zur::adapters {
namespace {

using test::FakeCodex;
using test::Json;
namespace fs = std::filesystem;

// A value that is blank, whether from ASCII or Unicode white space such as U+3000, or that is not
// valid UTF-8, falls back to the default model; any other value is returned untouched, so "o3 "
// keeps its trailing space.
TEST(CodexModel, OverrideIsTakenUntrimmedUnlessBlankOrNotUnicode) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "gpt-5.4"},
      {"", "gpt-5.4"},
      {"   ", "gpt-5.4"},
      {"\t\n", "gpt-5.4"},
      {"\xE3\x80\x80", "gpt-5.4"},  // U+3000 is white space too
      {"\xFF\xFE", "gpt-5.4"},
      {"o3 ", "o3 "},
      {" gpt-5-codex", " gpt-5-codex"},
  };
  test::ScopedEnv env;
  for (const Case& c : cases) {
    // A nullopt value leaves the variable unset, which is the case the failure label prints as
    // "unset".
    env.set("ZURDEX_CODEX_MODEL", c.value);
    EXPECT_EQ(codex_model(), c.expected) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

// Each probe of the fake appends one line naming the program it ran as.
Json recording_version_run(const fs::path& record) {
  // Matched by the --version argument; every test that uses it expects the probe to pass.
  return {{"match", {"--version"}}, {"steps", Json::array({{{"record_args", record.string()}}})}};
}

std::vector<std::string> probed_programs(const fs::path& record) {
  std::vector<std::string> out;
  // argv0 is the full path the program ran as, listed in the order the probes happened.
  for (const Json& run : test::recorded(record)) out.push_back(run.at("argv0").get<std::string>());
  return out;
}

TEST(FindCodexExecutable, CodexBinThatPassesTheProbeIsTakenAsGiven) {
  FakeCodex fake;
  const fs::path own = FakeCodex::install(fake.root() / "own place", "my codex");
  fake.env().set("CODEX_BIN", own.string());
  EXPECT_EQ(find_codex_executable(), own.string());
}

TEST(FindCodexExecutable, CodexBinThatFailsOrIsMissingFallsBackToPathInNameOrder) {
  FakeCodex fake;  // bin/codex
  FakeCodex::install(fake.bin(), "codex.cmd");
  const fs::path broken = FakeCodex::install(fake.root() / "elsewhere", "broken-codex");
  fake.script(Json::array({
      {{"program", "broken-codex"}, {"match", {"--version"}}, {"steps", Json::array({{{"exit", 1}}})}},
  }));
  const std::string codex_cmd = (fake.bin() / "codex.cmd").string();

  // Three CODEX_BIN values are tried: a program whose probe exits 1, a path with nothing there,
  // and an empty string. Each one falls back to PATH, where bin holds both codex and codex.cmd and
  // codex.cmd is the one expected.
  for (const std::string& codex_bin :
       {broken.string(), (fake.root() / "nothing here").string(), std::string()}) {
    fake.env().set("CODEX_BIN", codex_bin);
    EXPECT_EQ(find_codex_executable(), codex_cmd) << "CODEX_BIN=" << codex_bin;
  }
}

TEST(FindCodexExecutable, OnlyTheFirstFolderHoldingANameIsTried) {
  FakeCodex fake;
  const fs::path first = fake.root() / "first";
  const fs::path second = fake.root() / "second";
  const fs::path third = fake.root() / "third";
  // A codex.cmd that cannot even start, shadowing a working one further on.
  test::write_text(first / "codex.cmd", "not a program");
  FakeCodex::install(second, "codex.cmd");
  FakeCodex::install(third, "codex");
  const fs::path record = fake.file("probes.jsonl");
  fake.script(Json::array({recording_version_run(record)}));
  fake.env().set("PATH", test::path_list({first.string(), second.string(), third.string()}));

  // codex.cmd is first found in first and fails there, so the working codex.cmd in second is never
  // tried; the search then moves on to the name codex, which it finds in third.
  EXPECT_EQ(find_codex_executable(), (third / "codex").string());
  // The program in first cannot run, so it leaves no record line; third/codex is the only probe
  // recorded.
  EXPECT_EQ(probed_programs(record), std::vector<std::string>{(third / "codex").string()});
}

TEST(FindCodexExecutable, NothingWithoutPathAndCodexBin) {
  FakeCodex fake;
  const fs::path record = fake.file("probes.jsonl");
  fake.script(Json::array({recording_version_run(record)}));
  fake.env().set("PATH", std::nullopt);
  // With no candidate to probe, nothing is run, so the record file is never created.
  EXPECT_EQ(find_codex_executable(), std::nullopt);
  EXPECT_FALSE(fs::exists(record));
}

TEST(FindCodexExecutable, ProbesAgainAtEveryCall) {
  FakeCodex fake;
  const fs::path record = fake.file("probes.jsonl");
  fake.script(Json::array({recording_version_run(record)}));
  ASSERT_TRUE(find_codex_executable());
  ASSERT_TRUE(find_codex_executable());
  // Two calls make two probes, so no result is kept between calls.
  EXPECT_EQ(probed_programs(record).size(), 2U);
}

TEST(ProbeVersion, PassesOnlyOnExitCodeZero) {
  FakeCodex fake;
  const fs::path record = fake.file("probe.jsonl");
  const fs::path ok = FakeCodex::install(fake.bin(), "ok");
  const fs::path exits_3 = FakeCodex::install(fake.bin(), "exits-3");
  const fs::path killed = FakeCodex::install(fake.bin(), "killed");
  fake.script(Json::array({
      {{"program", "ok"}, {"steps", Json::array({{{"record_args", record.string()}}, {{"stdout", "1.0"}}})}},
      {{"program", "exits-3"}, {"steps", Json::array({{{"exit", 3}}})}},
      {{"program", "killed"}, {"steps", Json::array({{{"signal", 9}}})}},
  }));

  EXPECT_TRUE(probe_version(ok.string(), Deadline{}));
  EXPECT_FALSE(probe_version(exits_3.string(), Deadline{}));
  EXPECT_FALSE(probe_version(killed.string(), Deadline{}));
  EXPECT_FALSE(probe_version((fake.bin() / "missing").string(), Deadline{}));
  EXPECT_FALSE(probe_version(fake.bin().string(), Deadline{}));  // a folder exists but does not run
  // Only the ok program records its runs, which shows the probe passes exactly one argument,
  // --version.
  EXPECT_EQ(test::recorded_args(record), std::vector<std::vector<std::string>>{{"--version"}});
}

TEST(ProbeVersion, ARunStillGoingAtTheDeadlineFailsAndIsKilled) {
  FakeCodex fake;
  fake.script(Json::array({
      {{"match", {"--version"}}, {"steps", Json::array({{{"hang", true}}})}},
  }));
  EXPECT_FALSE(
      probe_version((fake.bin() / "codex").string(), deadline_after(std::chrono::milliseconds(300))));
  EXPECT_TRUE(test::no_codex_left());
  // The search gives up as well, instead of waiting on the next candidate.
  EXPECT_EQ(find_codex_executable(deadline_after(std::chrono::milliseconds(300))), std::nullopt);
}

}  // namespace
}  // namespace zur::adapters
