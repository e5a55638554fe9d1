// Writing and reading the tests' fixture files.
#include "support/test_files.h"

#include <fstream>
#include <sstream>

namespace zur::test {

std::filesystem::path write_text(const std::filesystem::path& path, std::string_view text) {
  // A bare name such as "a.txt" has no parent path, so no folders are created for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Binary mode writes the bytes without newline translation. Write errors are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that failed to open leaves the stream empty, which gives "".
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the '\r' of CRLF lines at the end of each line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zur::test
