// Plain file helpers for the tests of every agent: writing a fixture file
// (its folders made on the way) and reading one back whole or by lines.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zur::test {

// Replaces the file's contents with `text`, creating its folders first;
// returns the path.
std::filesystem::path write_text(const std::filesystem::path& path, std::string_view text);

// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// The lines of a file, without their "\n" (none when it does not exist).
std::vector<std::string> file_lines(const std::filesystem::path& path);

}  // namespace zur::test
