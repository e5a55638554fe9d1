// The floor of a listing's work: what any program that lists the same files
// must do at the least, measured on the same files and cores as the listing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zur::bench {

// Run as its own process: reads each file named in `list_file` (one path a
// line) once into one reused 1 MiB buffer, checks every byte's UTF-8 once
// (simdjson::validate_utf8) and finds every line end with memchr, then holds
// a reply of `reply_bytes` in fresh memory and writes it as one frame to
// standard output, enlarging the pipe's buffer as the programs do. One
// thread. Exits 1 when a file cannot be read or is not UTF-8.
int floor_main(const char* list_file, const char* reply_bytes);

// The bytes of `files`, each read whole.
struct FilesRead {
  std::vector<std::string> bytes;
  std::size_t total = 0;
};
FilesRead read_whole_files(const std::vector<std::filesystem::path>& files);

// The floor's work over bytes already in memory: every byte's UTF-8 checked
// once, every line end found. `through_buffer` first copies each file piece
// by piece into one reused 1 MiB buffer, as a read would. Returns the
// number of lines (so that the work cannot be left out); 0 when a file is
// not UTF-8.
std::size_t scan_in_memory(const FilesRead& files, bool through_buffer);

}  // namespace zur::bench
