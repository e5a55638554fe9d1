// Finding and reading the agents' line-per-record session files: the
// recursive ".jsonl" collector, the newest-first file order and a fast line
// reader that hands out each line in place, ready for simdjson.
#pragma once

#include <simdjson.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "platform/line_reader.h"
#include "platform/streams.h"
#include "sessions/json_line.h"
#include "sessions/reply_look.h"
#include "util/error.h"

namespace zur::sessions {

namespace fs = std::filesystem;

// Appends every file below `folder` whose extension is exactly "jsonl", depth
// first: a folder's entries are taken in the order the system lists them and a
// sub-folder's files stand where the sub-folder was met. Links are followed (a
// link to a folder is descended into), except a link back into a folder that
// is being walked, which would never end. A folder whose name ends in ".jsonl"
// is descended into, not collected; ".jsonl" itself has no extension.
// Fails on the first folder or entry that cannot be read; `out` then keeps
// what was appended before. The folders are listed on as many threads as
// the process may use (a session tree holds hundreds of them), with the
// outcome of one walk.
Result<void> collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& out);

// Every ".jsonl" file below `root` in newest-first order; none when `root`
// does not exist. Fails as collect_jsonl_files does; the last-write times
// are looked up by the threads that walk.
Result<std::vector<fs::path>> newest_jsonl_files(const fs::path& root);

// The walk of collect_jsonl_files, handing every entry that is no folder to
// `on_file` where it is met (the path is the visitor's to keep). Fails as
// collect_jsonl_files does; the files met before the failure have been
// handed out.
using FileVisitor = std::function<void(fs::path&&)>;
Result<void> walk_files(const fs::path& folder, const FileVisitor& on_file);

// The last-write time of every path (links followed; the epoch when
// unreadable), looked up on as many threads as the process may use when
// there are many: a listing that orders its files by time waits for all of
// them before it reads its first file.
std::vector<platform::FileTime> modified_times(const std::vector<fs::path>& paths);

// The last component of the path as text, or nothing when it is not valid Unicode.
std::optional<std::string> unicode_file_name(const fs::path& path);

struct NewestFile {
  fs::path path;
  platform::FileTime modified;
};

// Walks `folder` as walk_files does and makes every file named exactly `name`
// (case-sensitive; a name that is not valid Unicode never matches) the best
// when there is none yet or its last-write time (the epoch when unreadable)
// is strictly later than the best's: among equal times the first met stays.
// `best` may come in filled, to carry one best across several walks, and
// keeps what it held when a failing walk stopped.
Result<void> find_newest_named_file(const fs::path& folder, std::string_view name,
                                    std::optional<NewestFile>& best);

// Newest last-write time first (links followed; an unreadable time counts as
// the Unix epoch). Among equal times the path that stood later comes first.
std::vector<fs::path> newest_first(std::vector<fs::path> paths);

// Every reader keeps the last this many messages of a session...
inline constexpr std::size_t kMaxSessionMessages = 300;
// ...and cuts a title to this many Unicode scalar values.
inline constexpr std::size_t kSessionTitleLength = 80;

inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

struct SessionLine {
  // Without its "\n" and one "\r" before it. At least kLinePadding readable
  // bytes follow it in memory, so it can be parsed without a copy.
  std::string_view text;
  // 0-based position in the file; every line counts, blank ones too.
  std::size_t index = 0;
  // Only the last line of a file can lack its "\n".
  bool ended_by_line_feed = true;
  // The line was passed over unheld (SessionLineReader::pass_over_long_lines):
  // it was read and checked like any other, but `text` is empty.
  bool passed_over = false;
  // Not yet known to be UTF-8 (SessionLineReader::leave_utf8_to_parse).
  bool unchecked = false;
};

// Whether a line can be passed over, judged from its start (and its index).
// It must answer true only when the whole line would get the same answer:
// false whenever the start does not settle it.
using LineStartTest = std::function<bool(std::string_view start, std::size_t index)>;

// How a read takes the last line of a file when no "\n" ends it.
enum class FileEnd {
  // As every other line: one that is not UTF-8 fails the read.
  AsWritten,
  // Another program may be appending to the file at this moment, so the
  // line may stop inside a character: it is handed out even when it is not
  // UTF-8 (it then parses as nothing), for is_line_being_written to judge.
  MayBeGrowing,
};

inline constexpr std::size_t kLinePadding = simdjson::SIMDJSON_PADDING;

// No line of a session file is longer than a program's output line may be;
// a longer one (a file that is no session log, say) fails the read rather
// than filling memory.
using platform::kMaxLineBytes;

// Files held in memory, by path, that SessionLineReader::open reads in place
// of the file system: a measure of the readers' own work, with no system
// call and no fresh page in it, installs them around a listing. The
// programs never do.
using FilesInMemory = std::unordered_map<fs::path::string_type, std::string_view>;
// Installs `files` for every thread (null: the file system again); not while
// a reader is open.
void read_files_from_memory(const FilesInMemory* files);

// Reads a session file line by line through a large buffer. A line ends at
// "\n"; the last line counts without one. A line is known to be UTF-8 before
// it is handed out (but for the last one of a file read as
// FileEnd::MayBeGrowing), and a line that is not fails only when its turn comes, so
// a reader that stops early never fails on what lies beyond. The check runs
// over all whole lines in the buffer at once (a "\n" cannot stand inside a
// multi-byte sequence, so the lines are valid exactly when their span is);
// only a span that fails is checked again line by line.
class SessionLineReader {
 public:
  // Fails with the system's message when the file cannot be opened, and
  // when it is neither a regular file nor a character device
  // (platform::kNotARegularFile): a FIFO or a socket.
  static Result<SessionLineReader> open(const fs::path& path, std::size_t max_line = kMaxLineBytes,
                                        FileEnd end = FileEnd::AsWritten);

  // The next line, valid until the next call; nothing at end of file. Fails
  // on a read error, with kInvalidUtf8Message (but for the last line of a
  // file read as FileEnd::MayBeGrowing), or on a line of more than
  // `max_line` bytes (before the "\n").
  Result<std::optional<SessionLine>> next();

  // A line longer than what one read brings in (a tool's output of hundreds
  // of kilobytes) is then shown to `unwanted` by its start, and when it
  // answers true the line's bytes are checked as they come in and dropped:
  // never moved up the buffer nor held whole. next() hands such a line out
  // marked passed_over. Not for a file read as FileEnd::MayBeGrowing, whose
  // last line must be seen whole.
  void pass_over_long_lines(LineStartTest unwanted) { unwanted_ = std::move(unwanted); }

  // The lines a caller parses are then handed out `unchecked`: simdjson
  // checks the UTF-8 of all it parses, and a second pass over the same bytes
  // costs as much as finding the lines. The caller then goes through
  // parse_line(reader, ...) for a line it parses and check_utf8 for one it
  // does not, and a line that is not UTF-8 fails as it would have in next().
  // Lines passed over unheld are still checked as they are dropped.
  void leave_utf8_to_parse() { leave_utf8_ = true; }

  // Fails with kInvalidUtf8Message when `line` (handed out by this reader)
  // is unchecked and not UTF-8, but for the last line of a file read as
  // FileEnd::MayBeGrowing, which is the caller's to judge.
  Result<void> check_utf8(const SessionLine& line) const;

  SessionLineReader(SessionLineReader&&) noexcept = default;
  SessionLineReader& operator=(SessionLineReader&&) noexcept = default;
  ~SessionLineReader();

 private:
  SessionLineReader(platform::ReadStream file, std::size_t max_line, FileEnd end);
  // What follows in the file (or in its bytes in memory), up to `room`.
  Result<std::size_t> read_some(std::span<char> room);
  // Reads more after what is there, making room first.
  Result<void> fill();
  // Checks and drops the `available` bytes of a line being passed over, but
  // for a character cut off at their end.
  Result<void> drop_unwanted(std::size_t available);

  // Where the room for reading ends.
  std::size_t limit() const;

  platform::ReadStream file_;
  std::optional<std::string_view> in_memory_;  // the bytes not read yet, for a file held in memory
  std::unique_ptr<char[]> buffer_;
  char* data_ = nullptr;      // buffer_'s first page boundary; offsets count from it
  std::size_t capacity_ = 0;  // the longest line it holds; a page and kLinePadding more are allocated
  std::uint64_t read_so_far_ = 0;
  std::size_t begin_ = 0;    // start of the unread bytes
  std::size_t end_ = 0;      // end of the bytes read so far
  std::size_t scanned_ = 0;  // bytes after begin_ known to hold no "\n"
  std::size_t checked_ = 0;  // bytes after begin_ known to be UTF-8, whole lines
  std::size_t failed_ = 0;   // bytes after begin_ whose span check failed: line by line
  bool at_end_ = false;
  bool leave_utf8_ = false;
  LineStartTest unwanted_;
  bool judged_ = false;        // the line at begin_ was shown to unwanted_
  bool passing_over_ = false;  // the line at begin_ is being passed over
  std::size_t dropped_ = 0;    // bytes of that line dropped before begin_
  std::size_t next_index_ = 0;
  std::size_t max_line_ = kMaxLineBytes;
  FileEnd end_rule_ = FileEnd::AsWritten;
};

// Parses a line in place with a parser the caller reuses across lines; any
// line that is JSON parses (see parse_json_line).
inline simdjson::simdjson_result<simdjson::dom::element> parse_line(simdjson::dom::parser& parser,
                                                                    const SessionLine& line) {
  return parse_json_line(parser, line.text, true);
}

// Parses a line of `lines`, which may be unchecked: a parse that succeeds has
// checked its UTF-8 (simdjson refuses any text that is not), and a line that
// does not parse is checked here, since simdjson may refuse it for its
// grammar before it has looked at its characters. True when it parsed into
// `value`; fails as `lines.check_utf8` does.
Result<bool> parse_line(const SessionLineReader& lines, simdjson::dom::parser& parser,
                        const SessionLine& line, simdjson::dom::element& value);

// The text of a string value; empty for a value that is missing or no string.
inline std::string_view string_or_empty(simdjson::simdjson_result<simdjson::dom::element> value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return {};
  return text;
}

struct LinesRead {
  // The file ended in a line still being written (is_line_being_written).
  bool line_being_written = false;
};

// The one loop behind for_each_json_line and read_growing_json_lines. A
// last line without its "\n" is always parsed, never skipped: whether it
// parses is what tells a line still being written.
template <class Skip, class Visit>
Result<LinesRead> visit_json_lines(const fs::path& path, FileEnd end, simdjson::dom::parser& parser,
                                   Skip&& skip, Visit&& visit) {
  ZUR_ASSIGN_OR_RETURN(auto lines, SessionLineReader::open(path, kMaxLineBytes, end));
  if (end == FileEnd::AsWritten)
    lines.pass_over_long_lines([&skip](std::string_view start, std::size_t) { return skip(start); });
  lines.leave_utf8_to_parse();
  LinesRead read;
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(auto line, lines.next());
    if (!line) return read;
    if (line->passed_over) continue;
    if (line->ended_by_line_feed && skip(line->text)) {
      ZUR_TRY(lines.check_utf8(*line));
      continue;
    }
    simdjson::dom::element value;
    ZUR_ASSIGN_OR_RETURN(const bool parses, parse_line(lines, parser, *line, value));
    read.line_being_written = is_line_being_written(line->ended_by_line_feed, parses);
    if (parses) visit(value, line->index);
  }
}

// Calls `visit(value, index)` with every line of the file that parses as
// JSON, in file order, parsed with `parser` (the value lives until the next
// line); lines that do not parse are passed over. Fails when the file cannot
// be opened or a line cannot be read.
//
// `skip(text)`, where given, passes a line over unparsed when it holds: a
// reader's quick look (json_peek.h) that settles that the line would give it
// nothing. It may be shown a line that is not UTF-8 (which then fails the
// read all the same).
template <class Skip, class Visit>
Result<void> for_each_json_line(const fs::path& path, simdjson::dom::parser& parser, Skip&& skip,
                                Visit&& visit) {
  ZUR_TRY(visit_json_lines(path, FileEnd::AsWritten, parser, std::forward<Skip>(skip),
                           std::forward<Visit>(visit)));
  return {};
}

template <class Visit>
Result<void> for_each_json_line(const fs::path& path, simdjson::dom::parser& parser, Visit&& visit) {
  return for_each_json_line(
      path, parser, [](std::string_view) { return false; }, std::forward<Visit>(visit));
}

// for_each_json_line over a file that another program may be appending to
// while it is read (what a reply watch reads), telling whether the read
// caught a line still being written. A last line without "\n" that is not
// UTF-8 is then such a line, not a failure.
template <class Visit>
Result<LinesRead> read_growing_json_lines(const fs::path& path, simdjson::dom::parser& parser,
                                          Visit&& visit) {
  return visit_json_lines(
      path, FileEnd::MayBeGrowing, parser, [](std::string_view) { return false; },
      std::forward<Visit>(visit));
}

}  // namespace zur::sessions
