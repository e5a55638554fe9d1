// Collecting .jsonl files, their newest-first order, and reading their lines.
#include "sessions/session_files.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "sessions/read_in_order.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

std::vector<fs::path> collect(const fs::path& root) {
  std::vector<fs::path> out;
  auto done = collect_jsonl_files(root, out);
  EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
  return out;
}

// Where each path stands in the system's listing of its folder.
std::size_t listing_position(const fs::path& path) {
  const auto entries = platform::list_directory(path.parent_path()).value();
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; });
  return static_cast<std::size_t>(it - entries.begin());
}

TEST(CollectJsonlFiles, WalksDepthFirstInListingOrder) {
  test::TempDir dir;
  const std::vector<std::string> files = {
      "a.jsonl",     "b.jsonl",   "c.jsonl",   "x/a.jsonl",     "x/b.jsonl",   "x/y/a.jsonl",
      "x/y/b.jsonl", "x/z.jsonl", "w/a.jsonl", "w/v/u/a.jsonl", "w/v/b.jsonl", "t/a.jsonl",
  };
  std::vector<fs::path> expected;
  for (const auto& f : files) expected.push_back(dir.write(f, "{}\n"));
  // Enough folders at several depths that the walk lists them on several
  // threads at once.
  for (int top = 0; top < 24; ++top) {
    for (int sub = 0; sub < 4; ++sub) {
      const std::string folder = fmt::format("wide{}/sub{}", top, sub);
      expected.push_back(dir.write(folder + "/deep/a.jsonl", ""));
      expected.push_back(dir.write(folder + fmt::format("/{}.jsonl", top * 10 + sub), ""));
      dir.write(folder + "/notes.txt", "");
    }
  }

  const auto got = collect(dir.path());
  ASSERT_THAT(got, UnorderedElementsAreArray(expected));

  // Depth first: comparing two collected files, the first entry where their
  // paths part decides, by its place in that folder's listing.
  for (std::size_t i = 1; i < got.size(); ++i) {
    auto a = got[i - 1].begin();
    auto b = got[i].begin();
    fs::path common;
    while (*a == *b) common /= *a++, ++b;
    EXPECT_LT(listing_position(common / *a), listing_position(common / *b))
        << got[i - 1] << " before " << got[i];
  }
}

TEST(ModifiedTimes, EachPathGetsItsOwnTimeWhateverThreadLooksItUp) {
  test::TempDir dir;
  // Enough paths for several threads to share them.
  std::vector<fs::path> paths;
  for (int i = 0; i < 1500; ++i) paths.push_back(dir.write(fmt::format("d{}/{}.log", i % 7, i), ""));
  // Times unlike the rest, one of them on the last path, and a path that
  // is not there (the epoch).
  for (const std::size_t i : {std::size_t{0}, std::size_t{700}, paths.size() - 1})
    test::set_last_write_time(paths[i], fs::file_time_type::clock::now() - std::chrono::hours(24 * (i + 1)));
  paths.insert(paths.begin() + 900, dir / "missing.log");
  const auto times = modified_times(paths);
  ASSERT_EQ(times.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_TRUE(times[i] == platform::modified_or_epoch(paths[i])) << paths[i];
  EXPECT_TRUE(times[900] == platform::FileTime{});
  EXPECT_TRUE(modified_times({}).empty());
}

TEST(CollectJsonlFiles, TakesOnlyTheLowerCaseJsonlExtension) {
  test::TempDir dir;
  for (const auto* name : {"keep.jsonl", "..jsonl", "UPPER.JSONL", ".jsonl", "a.jsonl.bak", "plain", "a.json",
                           "dir.jsonl/inner.jsonl", "dir.jsonl/inner.txt", "x.Jsonl"}) {
    dir.write(name, "");
  }
  EXPECT_THAT(collect(dir.path()), UnorderedElementsAreArray({dir / "keep.jsonl", dir / "..jsonl",
                                                              dir / "dir.jsonl" / "inner.jsonl"}));
}

TEST(CollectJsonlFiles, FollowsLinksButNotRoundInCircles) {
  test::TempDir dir;
  dir.write("outside/o.jsonl", "");
  dir.write("root/sub/s.jsonl", "");
  dir.write("target.jsonl", "");
  if (auto reason = test::symlink_skip_reason()) GTEST_SKIP() << *reason;
  fs::create_directory_symlink(dir / "outside", dir / "root" / "linked");
  fs::create_symlink(dir / "target.jsonl", dir / "root" / "file-link.jsonl");
  // Links back to the root and to the folder itself would otherwise never end.
  fs::create_directory_symlink(dir / "root", dir / "root" / "sub" / "up");
  fs::create_directory_symlink(dir / "root" / "sub", dir / "root" / "sub" / "self");

  EXPECT_THAT(collect(dir / "root"), UnorderedElementsAreArray({dir / "root" / "sub" / "s.jsonl",
                                                                dir / "root" / "linked" / "o.jsonl",
                                                                dir / "root" / "file-link.jsonl"}));
}

TEST(CollectJsonlFiles, FailsOnAFolderItCannotList) {
  test::TempDir dir;
  std::vector<fs::path> out{"kept"};
  EXPECT_FALSE(collect_jsonl_files(dir / "missing", out).has_value());
  EXPECT_THAT(out, ElementsAre("kept"));

  const test::WithoutPrivileges unprivileged({dir.path()});
  if (const auto& reason = unprivileged.skip_reason()) GTEST_SKIP() << *reason;
  dir.write("root/a/one.jsonl", "");
  dir.write("root/b/two.jsonl", "");
  fs::permissions(dir / "root" / "b", fs::perms::none);
  out.clear();
  const auto done = collect_jsonl_files(dir / "root", out);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "Permission denied (os error 13)");
}

TEST(NewestFirst, SortsByTimeAndPutsTheLaterCollectedFirstAmongTies) {
  test::TempDir dir;
  std::vector<fs::path> paths;
  const std::vector<std::pair<std::string, int>> files = {{"old", 1},        {"tie-first", 5}, {"newest", 9},
                                                          {"tie-second", 5}, {"tie-third", 5}, {"older", 0}};
  // One base time, so that equal offsets give equal times.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& [name, seconds] : files) {
    paths.push_back(dir.write(name, ""));
    fs::last_write_time(paths.back(), base + std::chrono::seconds(seconds));
  }
  // A path whose time cannot be read sorts as written at the epoch: last.
  paths.insert(paths.begin() + 1, dir / "gone");

  EXPECT_THAT(newest_first(paths), ElementsAre(dir / "newest", dir / "tie-third", dir / "tie-second",
                                               dir / "tie-first", dir / "old", dir / "older", dir / "gone"));
}

TEST(NewestFirst, AWholeTreeInNewestFirstOrderIsItsCollectedFilesSorted) {
  test::TempDir dir;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int n = 0; n < 120; ++n) {
    const auto path = dir.write(fmt::format("p{}/q{}/s{}.jsonl", n % 7, n % 3, n), "");
    // Many equal times, so that the order among ties counts too.
    fs::last_write_time(path, base + std::chrono::seconds(n % 11));
  }
  dir.write("p1/other.txt", "");
  const auto newest = newest_jsonl_files(dir.path());
  ASSERT_TRUE(newest.has_value()) << newest.error().message();
  EXPECT_EQ(*newest, newest_first(collect(dir.path())));
  EXPECT_EQ(newest->size(), 120u);
  EXPECT_EQ(newest_jsonl_files(dir / "missing").value(), std::vector<fs::path>{});
}

TEST(FindNewestNamedFile, KeepsTheNewestWholeNameMatchAndTheFirstAmongTies) {
  test::TempDir dir;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto write = [&](const std::string& name, int seconds) {
    fs::last_write_time(dir.write(name, ""), base + std::chrono::seconds(seconds));
  };
  write("a/s.jsonl", 1);
  write("b/s.jsonl", 5);
  write("c/s.jsonl", 5);
  write("d/xs.jsonl", 9);
  write("e/s.jsonl.bak", 9);
  // Of two matches written at the same time, the one the walk met first.
  const fs::path first_tie =
      listing_position(dir / "b") < listing_position(dir / "c") ? dir / "b/s.jsonl" : dir / "c/s.jsonl";
  const auto newest = [&dir](const fs::path& folder, std::string_view name) -> std::optional<fs::path> {
    std::optional<NewestFile> best;
    EXPECT_TRUE(find_newest_named_file(folder, name, best).has_value());
    if (!best) return std::nullopt;
    return best->path;
  };
  EXPECT_EQ(newest(dir.path(), "s.jsonl"), first_tie);
  EXPECT_EQ(newest(dir.path(), "b/s.jsonl"), std::nullopt);
}

std::vector<std::string> read_lines(const fs::path& path) {
  auto reader = SessionLineReader::open(path);
  EXPECT_TRUE(reader.has_value());
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader->next();
    EXPECT_TRUE(line.has_value()) << line.error().message();
    if (!line || !*line) break;
    EXPECT_EQ((*line)->index, lines.size());
    lines.emplace_back((*line)->text);
  }
  return lines;
}

TEST(SessionLineReader, SplitsLinesAtLineFeeds) {
  struct Case {
    std::string contents;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\nb\r\nc", {"a", "b", "c"}},
      {"a\n\n\nb\n", {"a", "", "", "b"}},
      {"x\r\r\n", {"x\r"}},
      {"one \r inside\r\n", {"one \r inside"}},
      // Only a line ended by "\n" loses its "\r".
      {"a\r", {"a\r"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC\n", {"\xE6\x97\xA5\xE6\x9C\xAC"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(read_lines(dir.write("f.jsonl", c.contents)), c.lines) << testing::PrintToString(c.contents);
  }
}

TEST(SessionLineReader, KeepsLinesWholeAcrossBufferRefills) {
  // Lines of many lengths, some far longer than the reader's first buffer.
  std::vector<std::string> lines;
  std::string contents;
  for (std::size_t i = 0; i < 60; ++i) {
    const std::size_t length = (i * 7919 * 131) % 200'000 + (i % 10 == 3 ? 3'000'000 : 0);
    lines.push_back(std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i));
    contents += lines.back() + (i % 2 ? "\r\n" : "\n");
  }
  test::TempDir dir;
  EXPECT_EQ(read_lines(dir.write("big.jsonl", contents)), lines);
}

TEST(SessionLineReader, ParsesLinesInPlace) {
  test::TempDir dir;
  const auto path = dir.write("p.jsonl", "{\"a\":1}\n[1,2]\r\n{\"b\":\"x\"}");
  auto reader = SessionLineReader::open(path).value();
  simdjson::dom::parser parser;
  std::vector<std::string> minified;
  while (auto line = reader.next().value()) {
    minified.push_back(simdjson::minify(parse_line(parser, *line).value()));
  }
  EXPECT_THAT(minified, ElementsAre("{\"a\":1}", "[1,2]", "{\"b\":\"x\"}"));
}

TEST(SessionLineReader, FailsOnTheFirstLineThatIsNotUtf8) {
  test::TempDir dir;
  const auto path = dir.write("bad.jsonl", "fine\nstill fine\nbad \xC3\x28 byte\nnever read\n");
  auto reader = SessionLineReader::open(path).value();
  EXPECT_EQ(reader.next().value()->text, "fine");
  EXPECT_EQ(reader.next().value()->text, "still fine");
  const auto bad = reader.next();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
}

TEST(SessionLineReader, HandsOutEveryLineBeforeOneThatIsNotUtf8) {
  // The bad line stands far into the file, with buffer refills before it and
  // good lines after it in the same buffer.
  std::string contents;
  std::vector<std::string> good;
  for (int i = 0; i < 40; ++i) {
    good.push_back(std::string(70'000 + i, 'g') + "\xC3\xA9" + std::to_string(i));
    contents += good.back() + "\n";
  }
  contents += "bad \xE6\x97 here\n";
  for (int i = 0; i < 5; ++i) contents += "after\n";
  test::TempDir dir;
  auto reader = SessionLineReader::open(dir.write("late.jsonl", contents)).value();
  for (const auto& line : good) {
    auto next = reader.next();
    ASSERT_TRUE(next.has_value()) << next.error().message();
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ((*next)->text, line);
  }
  const auto bad = reader.next();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
}

TEST(SessionLineReader, ChecksCharactersThatABufferRefillSplits) {
  // These characters straddle the end of a mebibyte, which the reader's
  // buffer reaches after a few reads.
  constexpr std::size_t kFirst = std::size_t{1} << 20;
  const std::string han = "\xE6\x97\xA5";
  test::TempDir dir;
  for (std::size_t before = kFirst - 3; before <= kFirst + 1; ++before) {
    // One long line.
    const std::string line = std::string(before, 'a') + han + "b";
    EXPECT_EQ(read_lines(dir.write("one.jsonl", line + "\n" + han + "\n")),
              (std::vector<std::string>{line, han}));
    // A line ending just before the boundary and one across it.
    const std::string first(before, 'c');
    EXPECT_EQ(read_lines(dir.write("two.jsonl", first + "\n" + han + han + "\n")),
              (std::vector<std::string>{first, han + han}));
    // A sequence cut short across the boundary fails, after the line before it.
    auto reader = SessionLineReader::open(dir.write("cut.jsonl", first + "\n\xE6\x97" + "b\nc\n")).value();
    EXPECT_EQ(reader.next().value()->text, first);
    const auto bad = reader.next();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
  }
}

// Long lines that the reader's caller rules out by their start: passed
// over unheld, yet checked as every line is. The characters of the long
// lines are two to four bytes, so that reads cut them wherever they end.
TEST(SessionLineReader, PassesOverLongUnwantedLinesButStillChecksThem) {
  const auto long_text = [](std::string_view character, std::size_t bytes) {
    std::string text = "skip:";
    while (text.size() < bytes) text += character;
    return text;
  };
  const std::string two = long_text("\xC3\xA9", 900'000);
  const std::string three = long_text("\xE6\x97\xA5", 1'100'000);
  const std::string four = long_text("\xF0\x9F\x98\x80", 700'000);
  std::string broken = four;
  broken.insert(500'001, "\xE6\x97");  // a character cut short, far in
  const struct {
    std::string name;
    std::string contents;
    std::size_t bound;
    std::vector<std::string> lines;  // "-" for a line passed over
    std::string error;               // after the lines, when there is one
  } cases[] = {
      {"long lines between short ones",
       "keep\n" + two + "\n" + three + "\r\nskip: short\nkeep " + four + "\n" + four,
       kMaxLineBytes,
       {"keep", "-", "-", "skip: short", "keep " + four, "-"},
       ""},
      {"a long line that is not UTF-8 fails",
       "keep\n" + broken + "\nkeep\n",
       kMaxLineBytes,
       {"keep"},
       std::string(kInvalidUtf8Message)},
      {"a long last line cut inside a character fails",
       "keep\n" + four + "\xF0\x9F",
       kMaxLineBytes,
       {"keep"},
       std::string(kInvalidUtf8Message)},
      {"a long line past the bound fails",
       "keep\n" + three + "\nkeep\n",
       1'000'000,
       {"keep"},
       "line longer than 1000000 bytes"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = SessionLineReader::open(dir.write("long.jsonl", c.contents), c.bound).value();
    std::vector<std::size_t> judged;
    reader.pass_over_long_lines([&](std::string_view start, std::size_t index) {
      judged.push_back(index);
      EXPECT_GE(start.size(), 4096u);
      return start.starts_with("skip:");
    });
    std::vector<std::string> lines;
    std::string error;
    for (;;) {
      auto line = reader.next();
      if (!line) {
        error = line.error().message();
        break;
      }
      if (!*line) break;
      EXPECT_EQ((*line)->index, lines.size());
      if ((*line)->passed_over) {
        EXPECT_TRUE((*line)->text.empty());
      }
      lines.push_back((*line)->passed_over ? "-" : std::string((*line)->text));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(error, c.error);
    // Only lines longer than one read are judged, each once.
    EXPECT_TRUE(std::adjacent_find(judged.begin(), judged.end()) == judged.end());
  }
}

// A file read while another program appends to it: a last line without its
// "\n" that does not parse is still being written. Read as it stands (a
// listing), a last line cut inside a character still fails.
TEST(GrowingJsonLines, ALastLineWithoutLineFeedThatDoesNotParseIsBeingWritten) {
  const struct {
    std::string name;
    std::string contents;
    std::vector<std::string> visited;
    bool being_written;
    bool fails_as_written;  // the same file read by for_each_json_line
  } cases[] = {
      {"empty", "", {}, false, false},
      {"whole lines", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, false, false},
      {"a last line that parses without its line feed",
       "{\"a\":1}\n{\"b\":2}",
       {"{\"a\":1}", "{\"b\":2}"},
       false,
       false},
      {"cut after a key's first letters", "{\"a\":1}\n{\"intent\":\"q\",\"outc", {"{\"a\":1}"}, true, false},
      {"whole but for the line feed after its carriage return",
       "{\"a\":1}\n{\"b\":2}\r",
       {"{\"a\":1}", "{\"b\":2}"},
       false,
       false},
      {"cut inside a character", "{\"a\":1}\n{\"b\":\"\xE6\x96", {"{\"a\":1}"}, true, true},
      {"a whole line that is no JSON", "{\"a\":1}\nnot json\n", {"{\"a\":1}"}, false, false},
      {"a whole line cut inside a character", "{\"b\":\"\xE6\x96\n", {}, false, true},
  };
  test::TempDir dir;
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.write("growing.jsonl", c.contents);
    std::vector<std::string> visited;
    const auto read = read_growing_json_lines(path, parser, [&](simdjson::dom::element value, std::size_t) {
      visited.push_back(simdjson::minify(value));
    });
    if (c.being_written || !c.fails_as_written) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(visited, c.visited);
      EXPECT_EQ(read->line_being_written, c.being_written);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message(), kInvalidUtf8Message);
    }
    const auto as_written = for_each_json_line(path, parser, [](simdjson::dom::element, std::size_t) {});
    EXPECT_EQ(as_written.has_value(), !c.fails_as_written);
  }
}

// Lines read by for_each_json_line are left to simdjson to check: each one,
// parsed or not, must still fail the read where it did when the reader
// checked them all, and the lines before it must have been visited.
TEST(JsonLines, ALineThatIsNotUtf8FailsWhereverItIsAndHoweverItFailsToParse) {
  const std::string long_skipped = "{\"skip\":\"" + std::string(300'000, 's');
  const struct {
    std::string name;
    std::string bad_line;
  } cases[] = {
      {"JSON but for a byte in a string", "{\"a\":\"\xFF\"}"},
      {"JSON but for a cut character", "{\"a\":\"\xE6\x97\"}"},
      {"JSON but for an encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
      {"JSON but for an overlong encoding", "{\"a\":\"\xC0\xAF\"}"},
      {"a number too large for simdjson beside it", "{\"n\":1e999,\"a\":\"\xFF\"}"},
      {"an unclosed string", "{\"a\":\"\xFF"},
      {"a control character in the string", "{\"a\":\"\x01\xFF\"}"},
      {"no JSON at all", "\xFF"},
      {"white space and the byte", "  \xC3 "},
      {"ended by a carriage return", "{\"a\":\"\xFF\"}\r"},
      {"a line the quick look skips", "{\"skip\":\"\xFF\"}"},
      {"a long line the quick look skips by its start", long_skipped + "\xFF\"}"},
      {"a long line cut inside its last character", long_skipped + "\"}\xE6\x97"},
  };
  const auto skip = [](std::string_view text) { return text.starts_with("{\"skip\""); };
  test::TempDir dir;
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Before it a line that parses, one that does not and one skipped.
    const fs::path path =
        dir.write("bad.jsonl", "{\"i\":0}\nnot json\n{\"skip\":1}\n" + c.bad_line + "\n{\"i\":1}\n");
    std::vector<std::size_t> visited;
    const auto read = for_each_json_line(
        path, parser, skip, [&](simdjson::dom::element, std::size_t index) { visited.push_back(index); });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), kInvalidUtf8Message);
    EXPECT_THAT(visited, ElementsAre(0));
    // A reply watch reads the same file; a line with its "\n" is no line
    // still being written (and it skips nothing).
    visited.clear();
    const auto growing = read_growing_json_lines(
        path, parser, [&](simdjson::dom::element, std::size_t index) { visited.push_back(index); });
    ASSERT_FALSE(growing.has_value());
    EXPECT_EQ(growing.error().message(), kInvalidUtf8Message);
    EXPECT_THAT(visited, ElementsAre(0, 2));
  }
}

// What the check left to simdjson rests on: no implementation of it this
// machine runs parses text that is not UTF-8.
TEST(JsonLines, EverySimdjsonImplementationRefusesWhatIsNotUtf8) {
  const std::string bad[] = {"{\"a\":\"\xFF\"}", "[\"\xE6\x97\"]", "\"\xED\xA0\x80\"",
                             "{\"" + std::string(200, 'k') + "\xF4\x90\x80\x80\":1}"};
  const simdjson::implementation* const active = simdjson::get_active_implementation();
  for (const auto* implementation : simdjson::get_available_implementations()) {
    if (!implementation->supported_by_runtime_system()) continue;
    SCOPED_TRACE(implementation->name());
    simdjson::get_active_implementation() = implementation;
    simdjson::dom::parser parser;
    for (const auto& text : bad) EXPECT_NE(parse_json_line(parser, text, false).error(), simdjson::SUCCESS);
    EXPECT_EQ(parse_json_line(parser, "{\"a\":\"\xC3\xA9\"}", false).error(), simdjson::SUCCESS);
  }
  simdjson::get_active_implementation() = active;
}

// Every line a reader hands out ("-" for one passed over), then its error
// when one ends the read.
std::vector<std::string> lines_and_end(const fs::path& path) {
  auto reader = SessionLineReader::open(path).value();
  reader.pass_over_long_lines([](std::string_view start, std::size_t) { return start.starts_with("skip"); });
  std::vector<std::string> seen;
  for (;;) {
    auto line = reader.next();
    if (!line) return seen.push_back("error: " + line.error().message()), seen;
    if (!*line) return seen;
    seen.push_back((*line)->passed_over ? "-" : std::string((*line)->text));
  }
}

TEST(SessionLineReader, ReadsAFileHeldInMemoryAsItReadsItOnDisk) {
  const std::string big(3'000'000, 'b');
  const std::vector<std::string> contents = {
      "",
      "a\nb\r\nc",
      "one\n" + big + "\n" + "skip" + big + "\r\ntwo",
      std::string(1'048'575, 'c') + "\xE6\x97\xA5\n",
      "fine\nbad \xC3\x28 byte\nnever read\n",
  };
  test::TempDir dir;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto on_disk = dir.write("f.jsonl", contents[i]);
    const auto expected = lines_and_end(on_disk);
    const fs::path nowhere = dir / "not-on-disk.jsonl";
    const FilesInMemory files = {{on_disk.native(), "replaced"}, {nowhere.native(), contents[i]}};
    read_files_from_memory(&files);
    const auto from_memory = lines_and_end(nowhere);
    const auto not_held = SessionLineReader::open(dir / "missing.jsonl");
    const auto replaced = lines_and_end(on_disk);
    read_files_from_memory(nullptr);
    EXPECT_EQ(from_memory, expected) << i;
    EXPECT_EQ(replaced, std::vector<std::string>{"replaced"}) << i;
    EXPECT_FALSE(not_held.has_value()) << "a file not held is looked for on disk";
    EXPECT_EQ(lines_and_end(on_disk), expected) << "the disk again, once the files are gone";
  }
}

TEST(SessionLineReader, FailsToOpenAMissingFile) {
  test::TempDir dir;
  const auto reader = SessionLineReader::open(dir / "missing.jsonl");
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message(), test::missing_file_message());
}

TEST(SessionLineReader, FailsOnALineLongerThanTheBound) {
  test::TempDir dir;
  struct Case {
    std::size_t bound;
    std::string contents;
    std::size_t good_lines;  // handed out before the failure
    bool fails;
  };
  const std::size_t big = std::size_t{3} << 20;  // more than the first buffer holds
  const std::vector<Case> cases = {
      {8, "12345678\n12345678", 2, false},
      {8, "12345678\r\n", 0, true},  // the "\r" counts until the line is whole
      {8, "ok\n123456789\nnever", 1, true},
      {8, "ok\n123456789", 1, true},  // the last line, without "\n"
      {big, std::string(big, 'x') + "\n" + std::string(big, 'y'), 2, false},
      {big, "ok\n" + std::string(big + 1, 'x') + "\n", 1, true},
  };
  for (const auto& c : cases) {
    const auto path = dir.write("lines.jsonl", c.contents);
    auto reader = SessionLineReader::open(path, c.bound);
    ASSERT_TRUE(reader.has_value());
    std::size_t good = 0;
    for (;;) {
      auto line = reader->next();
      if (!line) {
        EXPECT_TRUE(c.fails) << c.contents.substr(0, 20);
        EXPECT_EQ(line.error().message(), fmt::format("line longer than {} bytes", c.bound));
        break;
      }
      if (!*line) {
        EXPECT_FALSE(c.fails) << c.contents.substr(0, 20);
        break;
      }
      ++good;
    }
    EXPECT_EQ(good, c.good_lines) << c.contents.substr(0, 20);
  }
  EXPECT_EQ(kMaxLineBytes, std::size_t{256} << 20);
}

// read_in_order with plain numbers: item i reads as i, or as the error the
// table gives it.
class ReadInOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (reader_count(100) < 2) GTEST_SKIP() << "one hardware thread: nothing runs at once";
  }
};

TEST_F(ReadInOrder, HandsOutcomesOverInIndexOrderWhateverOrderTheyFinishIn) {
  // Item 0 is held back until item 3 has been read, so the reading finishes
  // out of order; the outcomes must still come in order.
  std::mutex mutex;
  std::condition_variable cv;
  bool third_read = false;
  std::vector<std::size_t> taken;
  read_in_order<std::size_t>(
      8, kEveryItemWanted,
      [&](std::size_t, std::size_t index) -> Result<std::size_t> {
        std::unique_lock lock(mutex);
        if (index == 0) cv.wait(lock, [&] { return third_read; });
        if (index == 3) {
          third_read = true;
          cv.notify_all();
        }
        return index;
      },
      [&](Result<std::size_t>&& outcome) {
        taken.push_back(outcome.value());
        return kEveryItemWanted;
      });
  EXPECT_THAT(taken, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
}

TEST_F(ReadInOrder, StopsWhereTakeSaysAndReadsOnlyALittleAhead) {
  std::atomic<std::size_t> reads = 0;
  std::vector<std::string> taken;
  read_in_order<std::size_t>(
      100'000, kEveryItemWanted,
      [&](std::size_t reader, std::size_t index) -> Result<std::size_t> {
        EXPECT_LT(reader, reader_count(100'000));
        ++reads;
        if (index == 2) throw std::bad_alloc();
        if (index == 4) return fail("item 4 fails");
        return index;
      },
      [&](Result<std::size_t>&& outcome) {
        taken.push_back(outcome ? std::to_string(*outcome) : outcome.error().message());
        return taken.size() < 5 ? kEveryItemWanted : ItemsWanted{0};
      });
  // An allocation failure is an error like any other, and the failing item
  // that comes first in order is the one seen first.
  EXPECT_THAT(taken, ElementsAre("0", "1", "out of memory", "3", "item 4 fails"));
  // Bounded read-ahead: no more than the window beyond the five taken, not
  // a share of the 100,000 never wanted.
  EXPECT_LE(reads.load(), 5 + read_ahead(100'000));
  EXPECT_LT(read_ahead(100'000), 2'000u);
}

TEST_F(ReadInOrder, ReadsNoItemPastTheWantedOnes) {
  // Take wants three items at first, then one fewer after each even item:
  // items 0 to 4 settle it, and item 5 on must never be read, whatever the
  // threads do.
  std::mutex mutex;
  std::vector<std::size_t> read;
  std::size_t wanted = 3;
  read_in_order<std::size_t>(
      1'000, ItemsWanted{wanted},
      [&](std::size_t, std::size_t index) -> Result<std::size_t> {
        std::lock_guard lock(mutex);
        read.push_back(index);
        return index;
      },
      [&](Result<std::size_t>&& outcome) {
        if (outcome.value() % 2 == 0) --wanted;
        return ItemsWanted{wanted};
      });
  std::sort(read.begin(), read.end());
  EXPECT_THAT(read, ElementsAre(0, 1, 2, 3, 4));
}

}  // namespace
}  // namespace zur::sessions
