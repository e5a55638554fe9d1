// Helpers shared by the fuzz targets: the input as a readable stream, a
// stream whose written bytes can be read back, and a check that stops the
// run with a message when a property does not hold.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/streams.h"

namespace zur::fuzz {

// A property that must hold for every input: a failed one aborts, which
// libFuzzer reports as a crash and keeps the input.
#define ZUR_FUZZ_CHECK(condition)                                                            \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process under the temporary folder, created on first
// use. The folder of the process is removed, with what it holds, when the
// process ends normally, as a run does at its time limit. ZUR_FUZZ_SCRATCH,
// when set, names the process's folder instead: the smoke gives each target
// one that is the same on every run, so the paths the code under test meets
// (and the coverage they lead to) do not change with the process id.
inline std::filesystem::path scratch_folder(std::string_view name) {
  struct ProcessFolder {
    std::filesystem::path path = [] {
      if (const char* fixed = std::getenv("ZUR_FUZZ_SCRATCH"); fixed != nullptr && *fixed != '\0')
        return std::filesystem::path(fixed);
      return std::filesystem::temp_directory_path() / ("zur-fuzz-" + std::to_string(::getpid()));
    }();
    ~ProcessFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const ProcessFolder process;
  const auto dir = process.path / std::string(name);
  std::filesystem::create_directories(dir);
  return dir;
}

// Replaces the file's contents with the bytes.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An anonymous in-memory file: written through one descriptor, read from
// the start through another, so the code under test meets a real descriptor.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view contents = {}) : fd_(::memfd_create("zur-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    std::size_t done = 0;
    while (done < contents.size()) {
      const ssize_t n = ::write(fd_, contents.data() + done, contents.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  // A new descriptor reading from the first byte; the stream owns it.
  platform::ReadStream reader() const { return platform::ReadStream(reopen(O_RDONLY)); }
  // A new descriptor appending to the file; the stream owns it.
  platform::WriteStream writer() const { return platform::WriteStream(reopen(O_WRONLY | O_APPEND)); }

  std::string contents() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int reopen(int flags) const {
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
  }

  int fd_;
};

}  // namespace zur::fuzz
