// The environment block of a Windows child, a pure function checked on every
// platform: the changes applied, and the block sorted by name without letter
// case, as CreateProcessW asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment_block.h"

namespace zur::platform {
namespace {

// CompareStringOrdinal ignoring case, for the names the cases use: the
// upper-case forms compared code unit by code unit.
int upper_case_order(std::wstring_view a, std::wstring_view b) {
  const auto upper = [](wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The entries of a block, which must end in the NUL after its last entry and one more.
std::vector<std::wstring> entries_of(const std::wstring& block) {
  EXPECT_GE(block.size(), 2U);
  EXPECT_TRUE(block.ends_with(std::wstring(2, L'\0')));
  std::vector<std::wstring> entries;
  for (std::size_t pos = 0; pos < block.size() && block[pos] != L'\0';) {
    const std::size_t end = block.find(L'\0', pos);
    entries.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

TEST(EnvironmentBlock, Table) {
  struct Case {
    const char* name;
    std::vector<std::wstring> inherited;
    std::vector<EnvironmentChange> changes;
    std::vector<std::wstring> expected;
  };
  const std::vector<Case> cases = {
      {"a set variable takes its place in the order, not the end",
       {L"ALLUSERSPROFILE=C:\\ProgramData", L"Path=C:\\bin", L"windir=C:\\Windows"},
       {{.name = L"CODEBUDDY_CONFIG_DIR", .value = L"C:\\cfg"}},
       {L"ALLUSERSPROFILE=C:\\ProgramData", L"CODEBUDDY_CONFIG_DIR=C:\\cfg", L"Path=C:\\bin",
        L"windir=C:\\Windows"}},
      {"the per-drive folders first; upper case decides: _ after the letters",
       {L"a_b=1", L"AB=2", L"=C:=C:\\dir", L"ab1=3"},
       {},
       {L"=C:=C:\\dir", L"AB=2", L"ab1=3", L"a_b=1"}},
      {"a change replaces the inherited entry of its name in any case",
       {L"Path=C:\\bin", L"TEMP=C:\\t"},
       {{.name = L"PATH", .value = L"D:\\bin"}},
       {L"PATH=D:\\bin", L"TEMP=C:\\t"}},
      {"a removal leaves the name out",
       {L"Path=C:\\bin", L"TEMP=C:\\t"},
       {{.name = L"path", .value = std::nullopt}},
       {L"TEMP=C:\\t"}},
      {"the last change of a name holds",
       {L"X=0"},
       {{.name = L"y", .value = L"1"}, {.name = L"x", .value = std::nullopt}, {.name = L"Y", .value = L"2"}},
       {L"Y=2"}},
      {"entries of one name keep their order", {L"b=1", L"B=2", L"a=3"}, {}, {L"a=3", L"b=1", L"B=2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entries_of(build_environment_block(c.inherited, c.changes, upper_case_order)), c.expected)
        << c.name;
  }
}

TEST(EnvironmentBlock, AnEmptyBlockIsTwoNuls) {
  EXPECT_EQ(build_environment_block({L"A=1"}, {{.name = L"a", .value = std::nullopt}}, upper_case_order),
            std::wstring(2, L'\0'));
}

}  // namespace
}  // namespace zur::platform
