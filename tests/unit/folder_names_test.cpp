// The agents' ways of encoding a workspace path into a project folder name,
// side by side: what each decodes and which names each gives back untouched.
#include "sessions/folder_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zur::sessions {
namespace {

TEST(ClaudeCodeProjectFolders, DecodeADriveOrGiveTheNameBack) {
  const struct {
    std::string name;
    std::string path;
  } cases[] = {
      {"C--Users-me-app", R"(C:\Users\me\app)"},
      {"d--work-my-app", R"(D:\work\my\app)"},  // a "-" of a folder name is a separator too
      {"c--", R"(C:\)"},
      {"-Users-me-app", "-Users-me-app"},
      {"C-", "C-"},
      {"C-x", "C-x"},
      {"1--x", "1--x"},
      // The bytes just outside A-Z and a-z are no drive letters.
      {"@--x", "@--x"},
      {"[--x", "[--x"},
      {"`--x", "`--x"},
      {"{--x", "{--x"},
      {"\xC3\xA9--x", "\xC3\xA9--x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_claude_code_folder_name(c.name), c.path) << c.name;
}

TEST(TraeProjectFolders, DecodeTheWorkspaceOrRefuseTheName) {
  const struct {
    std::string name;
    std::optional<std::string> path;
  } cases[] = {
      {"c-Users-me-my-app", R"(C:\Users\me\my\app)"},  // a "-" of a folder name is a separator too
      {"--d-x", R"(D:\x)"},                            // leading "-" skipped
      {"c--x", R"(C:\\x)"},                            // two separators in a row
      {"Z-a", R"(Z:\a)"},
      {"c-", std::nullopt},  // nothing after the drive
      {"cx-y", std::nullopt},
      {"1-x", std::nullopt},
      {"@-x", std::nullopt},
      {"{-x", std::nullopt},
      {"---", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_trae_folder_name(c.name), c.path) << c.name;
}

}  // namespace
}  // namespace zur::sessions
