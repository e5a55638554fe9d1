// Collecting .jsonl files, ordering them newest first, reading their lines.
#include "sessions/session_files.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_streams.h"
#include "platform/filesystem.h"
#include "sessions/read_in_order.h"

namespace zur::sessions {
namespace {

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING);

// Large enough that the per-read cost vanishes against the bytes, small enough
// that what a read copied in is still in the core's own cache while its lines
// are found, checked and looked at (a megabyte spilled out of it, and every
// one of those passes then went out to memory).
constexpr std::size_t kInitialCapacity = std::size_t{1} << 18;

// Each read lands at an address that stands as far into its page as the
// bytes it copies stand in the file's pages. The kernel's copy out of the
// page cache runs several times slower on some processors when the target
// lies a few bytes past the source within a page (the stores then seem to
// overlap the loads that follow them), as it would for the first read of
// every file into a buffer just past an allocator's header.
constexpr std::size_t kPage = 4096;

char* page_aligned(char* raw) {
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  return raw + ((kPage - address % kPage) % kPage);
}

// A buffer for `capacity` bytes of lines starting anywhere in its first
// page, aligned, with the padding after it.
std::unique_ptr<char[]> line_buffer(std::size_t capacity) {
  return std::unique_ptr<char[]>(new char[capacity + 2 * kPage + kLinePadding]);
}

// How much of a line's start a reader sees before it judges a long line:
// far more than any reader looks at, far less than a read brings in.
constexpr std::size_t kLineStartToJudge = std::size_t{1} << 12;

bool has_jsonl_extension(const fs::path& path) {
  const fs::path::string_type name = path.filename().native();
  const auto dot = name.find_last_of(fs::path::value_type{'.'});
  // A name that begins with its only "." (".jsonl") has no extension.
  if (dot == fs::path::string_type::npos || dot == 0) return false;
  static const fs::path::string_type jsonl = fs::path("jsonl").native();
  return name.compare(dot + 1, fs::path::string_type::npos, jsonl) == 0;
}

// A folder of a walk and what its listing gave, in the system's order.
struct WalkedFolder {
  fs::path path;
  std::size_t parent = SIZE_MAX;  // the folder it was met in; SIZE_MAX for the first
  // Each entry that is no folder, and each sub-folder (as the index of its
  // WalkedFolder), where the listing met it.
  struct Item {
    fs::path file;
    platform::FileTime modified;  // when the walk looks times up
    std::size_t folder = SIZE_MAX;
  };
  std::vector<Item> items;
  std::optional<Error> failure;  // the folder could not be listed
};

struct WalkRules {
  std::size_t threads = 1;
  // The files to keep; every entry that is no folder when empty.
  std::function<bool(const fs::path&)> keep;
  bool times = false;  // look up each kept file's last-write time
};

// The folders below one folder, listed on up to `rules.threads` threads at
// once (each folder's listing is a system call or more of its own, and a
// session tree holds hundreds of folders), then handed out depth first
// exactly as one thread walking it would meet them.
class Walk {
 public:
  Walk(const fs::path& folder, WalkRules rules) : rules_(std::move(rules)) {
    folders_.push_back({.path = folder, .parent = SIZE_MAX, .items = {}, .failure = std::nullopt});
    queue_.push_back(0);
    // Starting a helper then never has to grow the list of them.
    helpers_.reserve(rules_.threads);
  }

  void run() {
    work();
    std::vector<std::jthread> helpers;
    {
      std::lock_guard lock(mutex_);
      helpers = std::move(helpers_);
    }
    helpers.clear();  // joins; by now every folder is listed
  }

  // Hands the kept files out in the order of a depth-first walk; fails at
  // the first folder in that order that could not be listed.
  Result<void> each_file(const std::function<void(WalkedFolder::Item&&)>& on_file) {
    return hand_out(0, on_file);
  }

 private:
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [&] { return !queue_.empty() || listing_ == 0; });
        if (queue_.empty()) return;
        index = queue_.back();
        queue_.pop_back();
        ++listing_;
      }
      list(index);
    }
  }

  // Whether the folder that `link` leads to is the folder `at` or one of
  // those it lies in, so that descending into it would go round for ever.
  bool leads_back(const fs::path& link, std::size_t at) {
    const auto target = platform::canonical(link);
    if (!target) return false;
    for (; at != SIZE_MAX; at = folder(at).parent) {
      const auto resolved = platform::canonical(folder(at).path);
      if (resolved && *resolved == *target) return true;
    }
    return false;
  }

  WalkedFolder& folder(std::size_t index) {
    std::lock_guard lock(mutex_);
    return folders_[index];
  }

  void list(std::size_t index) {
    WalkedFolder& listed = folder(index);
    std::vector<std::size_t> found;  // the sub-folders, for the queue
    // Memory running out on a helper thread fails the walk at this folder,
    // as it would have failed a walk on the caller's thread.
    auto listed_all = failing_on_exhausted_memory<void>([&]() -> Result<void> {
      list_entries(index, listed, found);
      return {};
    });
    if (!listed_all) listed.failure = std::move(listed_all.error());
    {
      std::lock_guard lock(mutex_);
      // Nearer the top first: taken from the back, so the last pushed.
      queue_.insert(queue_.end(), found.rbegin(), found.rend());
      --listing_;
      start_helpers();
    }
    more_.notify_all();
  }

  void list_entries(std::size_t index, WalkedFolder& listed, std::vector<std::size_t>& found) {
    auto entries = platform::list_directory(listed.path);
    if (!entries) {
      listed.failure = std::move(entries.error());
    } else {
      for (auto& entry : *entries) {
        using Kind = platform::DirEntry::Kind;
        bool folder_entry = entry.kind == Kind::Directory;
        if (entry.kind == Kind::Symlink || entry.kind == Kind::Other) {
          folder_entry = platform::is_directory(entry.path);
          if (folder_entry && entry.kind == Kind::Symlink && leads_back(entry.path, index)) continue;
        }
        if (folder_entry) {
          std::lock_guard lock(mutex_);
          found.push_back(folders_.size());
          listed.items.push_back({.file = {}, .modified = {}, .folder = folders_.size()});
          folders_.push_back(
              {.path = std::move(entry.path), .parent = index, .items = {}, .failure = std::nullopt});
        } else if (!rules_.keep || rules_.keep(entry.path)) {
          const auto modified = rules_.times ? platform::modified_or_epoch(entry.path) : platform::FileTime{};
          listed.items.push_back({.file = std::move(entry.path), .modified = modified, .folder = SIZE_MAX});
        }
      }
    }
  }

  // Another thread while more folders are queued than threads stand idle;
  // called with the lock held.
  void start_helpers() {
    while (helpers_.size() + 1 < rules_.threads && queue_.size() > helpers_.size() + 1 - listing_) {
      try {
        helpers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        rules_.threads = helpers_.size() + 1;  // no more to be had: those there do the walk
      }
    }
  }

  Result<void> hand_out(std::size_t index, const std::function<void(WalkedFolder::Item&&)>& on_file) {
    WalkedFolder& listed = folders_[index];
    if (listed.failure) return fail(std::move(*listed.failure));
    for (auto& item : listed.items) {
      if (item.folder == SIZE_MAX) {
        on_file(std::move(item));
      } else {
        ZUR_TRY(hand_out(item.folder, on_file));
      }
    }
    return {};
  }

  WalkRules rules_;
  std::mutex mutex_;
  std::condition_variable more_;      // a folder was queued, or the last listing ended
  std::deque<WalkedFolder> folders_;  // grows at the back; what it holds stays in place
  std::vector<std::size_t> queue_;    // folders met but not yet listed
  std::size_t listing_ = 0;           // folders being listed now
  std::vector<std::jthread> helpers_;
};

Result<void> walk(const fs::path& folder, WalkRules rules,
                  const std::function<void(WalkedFolder::Item&&)>& on_file) {
  Walk walk(folder, std::move(rules));
  walk.run();
  return walk.each_file(on_file);
}

// The threads a walk of a whole session tree may use: the listing waits
// for it before it reads any file.
WalkRules tree_walk(bool times) {
  return {.threads = reader_count(SIZE_MAX), .keep = has_jsonl_extension, .times = times};
}

// Newest last-write time first; among equal times the path that stood later
// comes first.
std::vector<fs::path> order_newest_first(std::vector<fs::path> paths,
                                         const std::vector<platform::FileTime>& times);

}  // namespace

Result<void> walk_files(const fs::path& folder, const FileVisitor& on_file) {
  return walk(folder, {}, [&on_file](WalkedFolder::Item&& item) { on_file(std::move(item.file)); });
}

Result<void> collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& out) {
  return walk(folder, tree_walk(false),
              [&out](WalkedFolder::Item&& item) { out.push_back(std::move(item.file)); });
}

Result<std::vector<fs::path>> newest_jsonl_files(const fs::path& root) {
  std::vector<fs::path> files;
  if (!platform::exists(root)) return files;
  std::vector<platform::FileTime> times;
  ZUR_TRY(walk(root, tree_walk(true), [&](WalkedFolder::Item&& item) {
    files.push_back(std::move(item.file));
    times.push_back(item.modified);
  }));
  return order_newest_first(std::move(files), times);
}

std::optional<std::string> unicode_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  std::string text = platform::path_text(name);
  // The lossy text leads back to the same name only when nothing in it was replaced.
  if (platform::path_from_text(text) != name) return std::nullopt;
  return text;
}

Result<void> find_newest_named_file(const fs::path& folder, std::string_view name,
                                    std::optional<NewestFile>& best) {
  return walk_files(folder, [&](const fs::path& file) {
    if (unicode_file_name(file) != name) return;
    const auto modified = platform::modified_or_epoch(file);
    // Strictly later only: among equal times the file met first stays.
    if (!best || modified > best->modified) best = NewestFile{.path = file, .modified = modified};
  });
}

namespace {

// Below this many files a thread of its own costs more than it saves.
constexpr std::size_t kTimesPerThread = 256;

}  // namespace

// The lookups are independent.
std::vector<platform::FileTime> modified_times(const std::vector<fs::path>& paths) {
  std::vector<platform::FileTime> times(paths.size());
  const std::size_t threads = reader_count(paths.size() / kTimesPerThread);
  // Thread t takes the t-th of `threads` runs of paths in a row.
  const auto look_up = [&](std::size_t t) {
    const std::size_t end = paths.size() * (t + 1) / threads;
    for (std::size_t i = paths.size() * t / threads; i < end; ++i)
      times[i] = platform::modified_or_epoch(paths[i]);
  };
  std::vector<std::jthread> helpers;
  std::size_t started = 1;  // the caller's own share
  try {
    for (; started < threads; ++started) helpers.emplace_back(look_up, started);
  } catch (const std::system_error&) {
    // No more threads to be had: the caller takes the shares that found none.
  }
  look_up(0);
  for (std::size_t t = started; t < threads; ++t) look_up(t);
  helpers.clear();  // joins
  return times;
}

std::vector<fs::path> newest_first(std::vector<fs::path> paths) {
  const auto times = modified_times(paths);
  return order_newest_first(std::move(paths), times);
}

namespace {

std::vector<fs::path> order_newest_first(std::vector<fs::path> paths,
                                         const std::vector<platform::FileTime>& times) {
  struct Keyed {
    platform::FileTime modified;
    std::size_t position;
  };
  std::vector<Keyed> keys;
  keys.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) keys.push_back({times[i], i});
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyed& a, const Keyed& b) { return a.modified < b.modified; });
  // Walking the ascending order backwards puts, among equal times, the path
  // collected later first.
  std::vector<fs::path> ordered;
  ordered.reserve(paths.size());
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) ordered.push_back(std::move(paths[it->position]));
  return ordered;
}

}  // namespace

namespace {

// A listing reads file after file; handing each reader's buffer on to the
// next spares an allocation of a megabyte per file, which is felt (it makes
// the allocator tidy up every time). Only the first size is kept.
thread_local std::unique_ptr<char[]> spare_buffer;

// The length of [p, p + n) less a multi-byte character cut off at its end.
// Only the last four bytes are looked at; bytes that are no UTF-8 at all are
// left for the check to find.
std::size_t without_cut_character(const char* p, std::size_t n) {
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(p[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

std::atomic<const FilesInMemory*> files_in_memory{nullptr};

}  // namespace

void read_files_from_memory(const FilesInMemory* files) { files_in_memory.store(files); }

SessionLineReader::SessionLineReader(platform::ReadStream file, std::size_t max_line, FileEnd end)
    : file_(std::move(file)),
      buffer_(std::move(spare_buffer)),
      capacity_(kInitialCapacity),
      max_line_(max_line),
      end_rule_(end) {
  if (!buffer_) buffer_ = line_buffer(kInitialCapacity);
  data_ = page_aligned(buffer_.get());
  std::memset(data_, 0, kLinePadding);
}

SessionLineReader::~SessionLineReader() {
  if (buffer_ && capacity_ == kInitialCapacity) spare_buffer = std::move(buffer_);
}

// The lines may start anywhere in the first page.
std::size_t SessionLineReader::limit() const { return capacity_ + kPage; }

Result<SessionLineReader> SessionLineReader::open(const fs::path& path, std::size_t max_line, FileEnd end) {
  if (const FilesInMemory* files = files_in_memory.load()) {
    if (const auto found = files->find(path.native()); found != files->end()) {
      SessionLineReader reader(platform::ReadStream(), max_line, end);
      reader.in_memory_ = found->second;
      return reader;
    }
  }
  // Every line is bounded, so a device (/dev/null, /dev/zero) reads like a file.
  ZUR_ASSIGN_OR_RETURN(auto file, platform::open_file_for_reading(path, platform::CharacterDevices::Read));
  return SessionLineReader(std::move(file), max_line, end);
}

Result<std::size_t> SessionLineReader::read_some(std::span<char> room) {
  if (!in_memory_) return file_.read_some(room);
  const std::size_t got = std::min(room.size(), in_memory_->size());
  std::memcpy(room.data(), in_memory_->data(), got);
  in_memory_->remove_prefix(got);
  return got;
}

Result<void> SessionLineReader::fill() {
  // The unread bytes move to the front, to where the next read lands as
  // its bytes stand in the file's pages.
  const std::size_t unread = end_ - begin_;
  const std::size_t front = (read_so_far_ - unread) % kPage;
  if (begin_ > front) {
    std::memmove(data_ + front, data_ + begin_, unread);
    begin_ = front;
    end_ = front + unread;
  }
  if (end_ == limit()) {
    // One line longer than the buffer: make room for it, no more than the
    // longest line allowed needs.
    const std::size_t capacity = std::min(capacity_ * 2, max_line_ + 1);
    std::unique_ptr<char[]> grown = line_buffer(capacity);
    char* const data = page_aligned(grown.get());
    std::memcpy(data + begin_, data_ + begin_, unread);
    buffer_ = std::move(grown);
    data_ = data;
    capacity_ = capacity;
  }
  ZUR_ASSIGN_OR_RETURN(auto got, read_some(std::span<char>(data_ + end_, limit() - end_)));
  if (got == 0) at_end_ = true;
  end_ += got;
  read_so_far_ += got;
  // The padding after the last byte read must be initialised memory for the
  // parser; the bytes after an earlier line already are.
  std::memset(data_ + end_, 0, kLinePadding);
  return {};
}

Result<void> SessionLineReader::drop_unwanted(std::size_t available) {
  const char* base = data_ + begin_;
  // A character that a later read completes stays for the next check.
  const std::size_t drop = without_cut_character(base, available);
  if (checked_ < drop && !simdjson::validate_utf8(base + checked_, drop - checked_))
    return fail(std::string(kInvalidUtf8Message));
  checked_ -= std::min(checked_, drop);
  failed_ -= std::min(failed_, drop);
  scanned_ -= drop;
  begin_ += drop;
  dropped_ += drop;
  passing_over_ = true;
  return {};
}

Result<std::optional<SessionLine>> SessionLineReader::next() {
  for (;;) {
    const char* base = data_ + begin_;
    const std::size_t available = end_ - begin_;
    std::size_t length = 0;
    bool complete = false;
    if (scanned_ < available) {
      if (const void* newline = std::memchr(base + scanned_, '\n', available - scanned_)) {
        length = static_cast<std::size_t>(static_cast<const char*>(newline) - base);
        complete = true;
      } else {
        scanned_ = available;
      }
    }
    if (dropped_ + (complete ? length : available) > max_line_)
      return fail("line longer than {} bytes", max_line_);
    if (!complete && at_end_) {
      if (available == 0 && !passing_over_) return std::nullopt;
      length = available;  // the last line, without "\n"
    } else if (!complete) {
      // A line that runs on past what is read: once enough of its start is
      // in, it may be judged unwanted and then dropped rather than moved up.
      if (unwanted_ && !passing_over_ && !judged_ && available >= kLineStartToJudge) {
        judged_ = true;
        if (unwanted_(std::string_view(base, available), next_index_)) passing_over_ = true;
      }
      if (passing_over_) ZUR_TRY(drop_unwanted(available));
      ZUR_TRY(fill());
      continue;
    }
    const std::size_t consumed = complete ? length + 1 : length;
    bool unchecked = false;
    if (checked_ < consumed && leave_utf8_) {
      // What is passed over is checked here; the rest by whoever parses it.
      if (passing_over_ && !simdjson::validate_utf8(base + checked_, consumed - checked_))
        return fail(std::string(kInvalidUtf8Message));
      unchecked = !passing_over_;
      checked_ = consumed;
    } else if (checked_ < consumed) {
      bool valid = false;
      if (failed_ < consumed) {
        // Everything in the buffer in one call, but for a character that a
        // later read completes. The span may end inside a line: the lines
        // wholly inside it are checked, and the next span starts at a line.
        const std::size_t span = at_end_ ? available : without_cut_character(base, available);
        if (simdjson::validate_utf8(base, span)) {
          checked_ = span;
          valid = true;
        } else {
          failed_ = span;
        }
      }
      // The last line of a file that is growing may stop inside a character
      // that the writer has not finished: the caller judges it.
      const bool may_be_cut = !complete && end_rule_ == FileEnd::MayBeGrowing;
      if (!valid && !may_be_cut && !simdjson::validate_utf8(base, consumed))
        return fail(std::string(kInvalidUtf8Message));
      checked_ = std::max(checked_, consumed);
    }
    checked_ -= consumed;
    failed_ -= std::min(failed_, consumed);
    begin_ += consumed;
    scanned_ = 0;
    judged_ = false;
    dropped_ = 0;
    if (std::exchange(passing_over_, false))
      return SessionLine{
          .text = {}, .index = next_index_++, .ended_by_line_feed = complete, .passed_over = true};
    std::string_view text(base, length);
    if (complete && text.ends_with('\r')) text.remove_suffix(1);
    return SessionLine{
        .text = text, .index = next_index_++, .ended_by_line_feed = complete, .unchecked = unchecked};
  }
}

Result<void> SessionLineReader::check_utf8(const SessionLine& line) const {
  if (!line.unchecked || (!line.ended_by_line_feed && end_rule_ == FileEnd::MayBeGrowing)) return {};
  // A "\r" cut off the text is no part of any character.
  if (!simdjson::validate_utf8(line.text.data(), line.text.size()))
    return fail(std::string(kInvalidUtf8Message));
  return {};
}

Result<bool> parse_line(const SessionLineReader& lines, simdjson::dom::parser& parser,
                        const SessionLine& line, simdjson::dom::element& value) {
  if (parse_line(parser, line).get(value) == simdjson::SUCCESS) return true;
  ZUR_TRY(lines.check_utf8(line));
  return false;
}

}  // namespace zur::sessions
