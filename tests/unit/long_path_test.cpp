// The extended-length form of long Windows paths (a pure function, checked
// on every platform).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/long_path.h"

namespace zur::platform {
namespace {

std::string extended(const std::string& path) { return extended_length_form<char>(path); }

TEST(LongPathTest, FormTable) {
  // A path just over the limit: "C:\" and then names of 50 characters.
  std::string deep = R"(C:\)";
  while (deep.size() <= kShortPathLimit) deep += std::string(50, 'd') + "\\";
  deep += "transcript.jsonl";
  const std::string unc = R"(\\server\share\)" + deep.substr(3);
  std::string at_limit = R"(C:\)";
  at_limit += std::string(kShortPathLimit - at_limit.size(), 'x');
  struct Case {
    std::string name;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a drive path over the limit", deep, R"(\\?\)" + deep},
      {"a UNC path over the limit", unc, R"(\\?\UNC\server\share\)" + deep.substr(3)},
      {"a lower-case drive letter", "c" + deep.substr(1), R"(\\?\c)" + deep.substr(1)},
      {"a short path as it is", R"(C:\Users\me\.claude\x.jsonl)", R"(C:\Users\me\.claude\x.jsonl)"},
      {"at the limit as it is", at_limit, at_limit},
      {"one over the limit", at_limit + "x", R"(\\?\)" + at_limit + "x"},
      {"already extended", R"(\\?\)" + deep, R"(\\?\)" + deep},
      {"a device path as it is", R"(\\.\)" + deep, R"(\\.\)" + deep},
      {"a relative path as it is", deep.substr(3), deep.substr(3)},
      {"a rooted path without a drive as it is", deep.substr(2), deep.substr(2)},
  };
  for (const auto& c : cases) EXPECT_EQ(extended(c.path), c.expected) << c.name;
}

// Windows hands the form wide strings; the rule does not depend on the width.
TEST(LongPathTest, WideTextTakesTheSameForm) {
  std::u16string deep = u"D:\\";
  deep += std::u16string(kShortPathLimit, u'\u4e16');
  EXPECT_EQ(extended_length_form<char16_t>(deep), u"\\\\?\\" + deep);
}

}  // namespace
}  // namespace zur::platform
