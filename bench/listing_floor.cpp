// The listing floor: one thread, one buffer, every byte checked once.
#include "listing_floor.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <simdjson.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace zur::bench {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;

// The bytes at the end of [p, p + n) that begin a character not yet
// complete there: they wait for the next piece.
std::size_t cut_character(const char* p, std::size_t n) {
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(p[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::size_t count_line_ends(const char* p, const char* end) {
  std::size_t lines = 0;
  while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(found) + 1;
  }
  return lines;
}

// Checks and scans the pieces of one file as they land at `data` (page
// aligned, with a few bytes of room before it for a character that a piece
// cut off).
class PieceScan {
 public:
  explicit PieceScan(char* data) : data_(data) {}
  // The `n` bytes just put at data().
  void take(std::size_t n) {
    char* const start = data_ - carry_;
    const std::size_t total = carry_ + n;
    const std::size_t keep = cut_character(start, total);
    valid_ = simdjson::validate_utf8(start, total - keep) && valid_;
    lines_ += count_line_ends(data_, data_ + n);
    std::memmove(data_ - keep, start + total - keep, keep);
    carry_ = keep;
  }
  // The end of a file: a character left cut off is no UTF-8.
  void end_file() {
    valid_ = valid_ && carry_ == 0;
    carry_ = 0;
    ++lines_;  // the last line, with or without its line end
  }
  char* data() const { return data_; }
  bool valid() const { return valid_; }
  std::size_t lines() const { return lines_; }

 private:
  char* data_;
  std::size_t carry_ = 0;
  std::size_t lines_ = 0;
  bool valid_ = true;
};

struct Buffer {
  std::unique_ptr<char[]> raw = std::make_unique_for_overwrite<char[]>(kBuffer + 2 * kPage);
  char* data() const {
    const auto address = reinterpret_cast<std::uintptr_t>(raw.get()) + kPage;
    return reinterpret_cast<char*>(address - address % kPage);
  }
};

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t wrote = ::write(fd, p, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    p += wrote;
    n -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

int floor_main(const char* list_file, const char* reply_bytes) {
  (void)fcntl(1, F_SETPIPE_SZ, static_cast<int>(kBuffer));
  std::vector<std::string> paths;
  {
    std::ifstream in(list_file);
    for (std::string line; std::getline(in, line);) paths.push_back(line);
  }
  const Buffer buffer;
  PieceScan scan(buffer.data());
  for (const auto& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    for (;;) {
      const ssize_t got = ::read(fd, scan.data(), kBuffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return 1;
      if (got == 0) break;
      scan.take(static_cast<std::size_t>(got));
    }
    ::close(fd);
    scan.end_file();
  }
  if (!scan.valid()) return 1;
  // The reply in fresh memory, every page of it written, as a listing
  // writes its records.
  const std::size_t size = std::strtoull(reply_bytes, nullptr, 10);
  const auto reply = std::make_unique_for_overwrite<char[]>(size);
  std::memset(reply.get(), ' ', size);
  const std::string header = fmt::format("Content-Length: {}\r\n\r\n", size);
  if (!write_all(1, header.data(), header.size()) || !write_all(1, reply.get(), size)) return 1;
  return scan.lines() > 0 ? 0 : 1;
}

FilesRead read_whole_files(const std::vector<std::filesystem::path>& files) {
  FilesRead read;
  for (const auto& path : files) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    read.total += bytes.size();
    read.bytes.push_back(std::move(bytes));
  }
  return read;
}

std::size_t scan_in_memory(const FilesRead& files, bool through_buffer) {
  static const Buffer buffer;
  std::size_t lines = 0;
  for (const auto& bytes : files.bytes) {
    if (!through_buffer) {
      if (!simdjson::validate_utf8(bytes.data(), bytes.size())) return 0;
      lines += count_line_ends(bytes.data(), bytes.data() + bytes.size()) + 1;
      continue;
    }
    PieceScan scan(buffer.data());
    for (std::size_t at = 0; at < bytes.size(); at += kBuffer) {
      const std::size_t n = std::min(kBuffer, bytes.size() - at);
      std::memcpy(scan.data(), bytes.data() + at, n);
      scan.take(n);
    }
    scan.end_file();
    if (!scan.valid()) return 0;
    lines += scan.lines();
  }
  return lines;
}

}  // namespace zur::bench
