// The cmd.exe command line for batch files (a pure function, checked on
// every platform) and the batch-file test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace zur::platform {
namespace {

// One row of the table: the program and arguments given to quote_batch_command_line and the exact
// cmd.exe line it must return, with name used only to label a failure.
struct QuoteCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string expected;
};

// Every expected line has the same shape: cmd.exe with fixed switches, then /c and one outer pair
// of quotes around the program and each argument, each quoted on its own. For the argument say
// "hi", the inner quotes are doubled, so inside the outer pair it reads "say ""hi""".
TEST(BatchQuotingTest, Table) {
  const std::vector<QuoteCase> cases = {
      {"no arguments", R"(C:\bin\codex.cmd)", {}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\bin\codex.cmd"")"},
      {"every argument quoted",
       R"(C:\bin\codex.cmd)",
       {"exec", "--json"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""C:\bin\codex.cmd" "exec" "--json"")"},
      {"empty argument kept", "a.bat", {""}, R"(cmd.exe /e:ON /v:OFF /d /c ""a.bat" """)"},
      {"spaces",
       R"(C:\Program Files\x.cmd)",
       {"two words"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Program Files\x.cmd" "two words"")"},
      {"double quotes doubled",
       "a.cmd",
       {R"(say "hi")"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "say ""hi"""")"},
      {"backslashes before a quote doubled",
       "a.cmd",
       {R"(x\"y)"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "x\\""y"")"},
      {"trailing backslashes doubled",
       "a.cmd",
       {R"(C:\dir\)"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "C:\dir\\"")"},
      {"inner backslashes as they are",
       "a.cmd",
       {R"(a\\b\c)"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "a\\b\c"")"},
      {"percent cannot expand",
       "a.cmd",
       {"%PATH%"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "%%cd:~,%PATH%%cd:~,%"")"},
      {"operators are plain text inside quotes",
       "a.cmd",
       {"a & b | c < d > e ^ f (g) !h!"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "a & b | c < d > e ^ f (g) !h!"")"},
      {"unicode as it is",
       "a.cmd",
       {"caf\u00e9 \u4e16"},
       "cmd.exe /e:ON /v:OFF /d /c \"\"a.cmd\" \"caf\u00e9 \u4e16\"\""},
      {"tab kept", "a.cmd", {"a\tb"}, "cmd.exe /e:ON /v:OFF /d /c \"\"a.cmd\" \"a\tb\"\""},
  };
  for (const auto& c : cases) {
    auto line = quote_batch_command_line(c.program, c.args);
    // The ASSERT ends the test at the first case that fails to quote and prints that error's
    // message, so error() is read only when no line came back.
    ASSERT_TRUE(line) << c.name << ": " << line.error().message();
    EXPECT_EQ(*line, c.expected) << c.name;
  }
}

// A line break cannot be carried in a cmd.exe line, so one bad argument fails the whole call even
// when the others are fine, and all three cases give the same message.
TEST(BatchQuotingTest, LineBreaksAndBadNamesFail) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> bad_args = {
      {"a.cmd", {"ok", "two\nlines"}},
      {"a.cmd", {"carriage\rreturn"}},
      {"a.cmd", {"\r\n"}},
  };
  for (const auto& [program, args] : bad_args) {
    auto line = quote_batch_command_line(program, args);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message(), "batch file arguments are invalid");
  }
  // A quote inside the program name, a program path ending in a backslash and a NUL inside an
  // argument are refused too. Only the failure is checked here, not its message.
  EXPECT_FALSE(quote_batch_command_line(R"(C:\a"b.cmd)", {}));
  EXPECT_FALSE(quote_batch_command_line(R"(C:\dir\)", {}));
  EXPECT_FALSE(quote_batch_command_line("a.cmd", {std::string("nul\0byte", 8)}));
}

// Only the last extension counts, and case is ignored. A bare ".cmd" with no stem still counts,
// while "codex.cmd.exe" and "x.batch" do not.
TEST(BatchQuotingTest, IsBatchFileTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"codex.cmd", true}, {"CODEX.CMD", true}, {R"(C:\x\run.Bat)", true}, {"a.bAt", true},
      {".cmd", true},      {"codex", false},    {"codex.exe", false},      {"codex.cmd.exe", false},
      {"cmd", false},      {"", false},         {"x.cm", false},           {"x.batch", false},
  };
  for (const auto& [program, batch] : cases) EXPECT_EQ(is_batch_file(program), batch) << program;
}

// Codes up to 0x7fffffff are described in decimal, and from 0x80000000 on, where the high bit is
// set, in hex. success holds only for code 0.
TEST(ExitStatusTest, DescribeTable) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {137, "exit code: 137"},
      {0x7fffffffU, "exit code: 2147483647"},
      {0x80000000U, "exit code: 0x80000000"},
      {0xc0000005U, "exit code: 0xc0000005"},
  };
  for (const auto& [code, text] : cases) {
    const ExitStatus status{.code = code};
    EXPECT_EQ(status.describe(), text);
    EXPECT_EQ(status.success(), code == 0);
  }
}

}  // namespace
}  // namespace zur::platform
