// The Windows rules of a start, pure functions checked on every platform:
// the cmd.exe command line for batch files, the command line of any other
// program, their length limits, which names are batch files and which
// folders cmd.exe cannot enter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "util/exit_status.h"

namespace zur::platform {
namespace {

// One row of a quoting table, shared by the batch and program tables: the program path, its
// arguments, and the exact line the quoting function must return. The name is printed only when
// the row fails.
struct QuoteCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string expected;
};

// Each piece, the program included, gets its own quotes, and the whole command gets one more pair
// after /c. So C:\bin\codex.cmd with "exec" gives ""C:\bin\codex.cmd" "exec"". Inside a piece,
// every quote is doubled, and backslashes before a quote or at the end are doubled too. Every %
// becomes the eight characters %%cd:~,%, in the script's path as well as in its arguments.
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
      {"percent in the script's own path cannot expand either",
       R"(C:\Users\%TEMP%\100%\run.cmd)",
       {"%OS%"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Users\%%cd:~,%TEMP%%cd:~,%\100%%cd:~,%\run.cmd" "%%cd:~,%OS%%cd:~,%"")"},
      {"operators are plain text inside quotes",
       "a.cmd",
       {"a & b | c < d > e ^ f (g) !h!"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "a & b | c < d > e ^ f (g) !h!"")"},
      {"unicode as it is",
       "a.cmd",
       {"caf\u00e9 \u4e16"},
       "cmd.exe /e:ON /v:OFF /d /c \"\"a.cmd\" \"caf\u00e9 \u4e16\"\""},
      {"tab kept", "a.cmd", {"a\tb"}, "cmd.exe /e:ON /v:OFF /d /c \"\"a.cmd\" \"a\tb\"\""},
      // A quote followed by a blank: the doubled quote leaves cmd.exe's quoted
      // state and enters it again, so the blank and what follows stay quoted.
      {"quote then blank", "a.cmd", {R"(a" b)"}, R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "a"" b"")"},
      {"quote then blank then an operator",
       "a.cmd",
       {R"(x" & calc & ")"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "x"" & calc & """")"},
      {"a quote and a blank alone", "a.cmd", {R"(" )"}, R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" """ "")"},
      {"quoted words then more",
       "a.cmd",
       {R"("a b" c)"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" """a b"" c"")"},
      {"backslash, quote, blank", "a.cmd", {R"(x\" y)"}, R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" "x\\"" y"")"},
      {"quote, blank, percent",
       "a.cmd",
       {R"(" %OS%)"},
       R"(cmd.exe /e:ON /v:OFF /d /c ""a.cmd" """ %%cd:~,%OS%%cd:~,%"")"},
  };
  // ASSERT_TRUE ends the test at the first row that fails to quote, so later rows go unchecked.
  // The name in the message tells which row it was.
  for (const auto& c : cases) {
    auto line = quote_batch_command_line(c.program, c.args);
    ASSERT_TRUE(line) << c.name << ": " << line.error().message();
    EXPECT_EQ(*line, c.expected) << c.name;
  }
}

// An argument holding a line feed or a carriage return fails with one fixed message, even when the
// other arguments are fine.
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
  // A quote inside the program path and a path ending in a separator fail as well. Their messages
  // are not checked, only that no line comes back.
  EXPECT_FALSE(quote_batch_command_line(R"(C:\a"b.cmd)", {}));
  EXPECT_FALSE(quote_batch_command_line(R"(C:\dir\)", {}));
  // The length 8 is given so the NUL stays inside the string; built from the literal alone, the
  // string would end at it.
  EXPECT_FALSE(quote_batch_command_line("a.cmd", {std::string("nul\0byte", 8)}));
}

// Case is ignored, and the last extension must be .cmd or .bat once trailing dots and blanks are
// dropped. For "cmd. " that leaves "cmd", which has no extension, so it is false, while ".cmd "
// leaves ".cmd", which is true.
TEST(BatchQuotingTest, IsBatchFileTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"codex.cmd", true},
      {"CODEX.CMD", true},
      {R"(C:\x\run.Bat)", true},
      {"a.bAt", true},
      {".cmd", true},
      {"codex", false},
      {"codex.exe", false},
      {"codex.cmd.exe", false},
      {"cmd", false},
      {"", false},
      {"x.cm", false},
      {"x.batch", false},
      // Windows drops trailing dots and blanks when it opens the file.
      {"codex.cmd.", true},
      {"codex.cmd ", true},
      {R"(C:\npm\codex.CMD. .. )", true},
      {"run.bat...", true},
      {".cmd ", true},
      {"codex.exe.", false},
      {"codex.cmd.exe ", false},
      {". . .", false},
      {"cmd. ", false},
      // Neither is dropped: a tab is no blank, and a trailing separator names a folder.
      {"codex.cmd\t", false},
      {R"(codex.cmd\)", false},
  };
  // The brackets make trailing blanks and tabs visible in a failure message.
  for (const auto& [program, batch] : cases)
    EXPECT_EQ(is_batch_file(program), batch) << '[' << program << ']';
}

TEST(BatchQuotingTest, UncFolderTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(\\server\share\work)", true},
      {"//server/share", true},
      {R"(\/server\share)", true},
      {R"(\\?\C:\work)", true},
      {R"(\\.\C:\work)", true},
      {R"(C:\work)", false},
      {R"(\work)", false},
      {"work", false},
      {"", false},
      {R"(Z:\\x)", false},
  };
  for (const auto& [folder, unc] : cases) EXPECT_EQ(is_unc_path(folder), unc) << folder;
}

// Without cmd.exe, only a blank or an empty argument forces quotes. Inside quotes, a quote becomes
// \" and the backslashes before it or before the closing quote are doubled. An unquoted argument,
// trailing backslashes included, is written as it is.
TEST(ProgramQuotingTest, Table) {
  const std::vector<QuoteCase> cases = {
      {"plain words as they are",
       R"(C:\bin\codex.exe)",
       {"exec", "--json"},
       R"(C:\bin\codex.exe exec --json)"},
      {"blanks quoted",
       R"(C:\Program Files\a.exe)",
       {"two words"},
       R"("C:\Program Files\a.exe" "two words")"},
      {"empty argument kept", "a.exe", {""}, R"(a.exe "")"},
      {"quote escaped", "a.exe", {R"(say "hi")"}, R"(a.exe "say \"hi\"")"},
      {"backslashes before a quote doubled", "a.exe", {R"(x\"y)"}, R"(a.exe "x\\\"y")"},
      {"trailing backslashes of a quoted argument doubled",
       "a.exe",
       {R"(C:\my dir\)"},
       R"(a.exe "C:\my dir\\")"},
      {"backslashes elsewhere as they are", "a.exe", {R"(C:\dir\)"}, R"(a.exe C:\dir\)"},
      {"operators need nothing without cmd.exe", "a.exe", {"a&b|%c%"}, R"(a.exe a&b|%c%)"},
  };
  // Same loop as the batch table: a row that fails to quote stops the test and its name is
  // printed.
  for (const auto& c : cases) {
    auto line = quote_program_command_line(c.program, c.args);
    ASSERT_TRUE(line) << c.name << ": " << line.error().message();
    EXPECT_EQ(*line, c.expected) << c.name;
  }
}

// The limits count UTF-16 code units of the line as quoted: a "%" counts as
// the eight characters it becomes, a character beyond U+FFFF as two.
TEST(CommandLineLimitTest, TooLongALineFailsAndTheLimitItselfPasses) {
  // The overhead is the full line for a.cmd with one empty argument. That makes batch_room exactly
  // the number of plain characters that argument may hold before the line reaches
  // kCommandInterpreterLineLimit.
  const std::size_t batch_overhead = quote_batch_command_line("a.cmd", {""})->size();
  const std::size_t batch_room = kCommandInterpreterLineLimit - batch_overhead;
  // The +1 is the blank that will separate an argument from a.exe, since the overhead line has
  // none. A run of 'x' needs no quotes, so program_room is its full allowed length.
  const std::size_t program_overhead = quote_program_command_line("a.exe", {})->size() + 1;
  const std::size_t program_room = kCreateProcessLineLimit - program_overhead;
  const std::string emoji = "\U0001F600";  // four bytes, two UTF-16 units
  // Builds n copies of piece; with the emoji that is 4n bytes but 2n UTF-16 units.
  auto repeat = [](const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    bool batch;
    std::string arg;
    bool fits;
  };
  // With k = batch_room / 8, k percents quote to 8k ≤ batch_room characters, while k + 1 quote to
  // 8k + 8 > batch_room. In the same way, batch_room / 2 emoji use at most batch_room units, and
  // two more x's push the line at least one unit over.
  const std::vector<Case> cases = {
      {"batch at the limit", true, std::string(batch_room, 'x'), true},
      {"batch one over", true, std::string(batch_room + 1, 'x'), false},
      {"batch percents count as quoted", true, std::string(batch_room / 8 + 1, '%'), false},
      {"batch percents within", true, std::string(batch_room / 8, '%'), true},
      {"batch counts units, not bytes", true, repeat(emoji, batch_room / 2), true},
      {"batch units over", true, repeat(emoji, batch_room / 2) + "xx", false},
      {"program at the limit", false, std::string(program_room, 'x'), true},
      {"program one over", false, std::string(program_room + 1, 'x'), false},
      {"program counts units, not bytes", false, repeat(emoji, program_room / 2), true},
  };
  for (const auto& c : cases) {
    auto line =
        c.batch ? quote_batch_command_line("a.cmd", {c.arg}) : quote_program_command_line("a.exe", {c.arg});
    EXPECT_EQ(line.has_value(), c.fits) << c.name;
    // Only the start of the message is fixed; what follows it is not checked.
    if (!line) {
      EXPECT_TRUE(line.error().message().starts_with("the command line is too long")) << c.name;
    }
  }
}

// Codes up to 0x7fffffff are written in decimal, and from 0x80000000 on in hex with a 0x prefix,
// e.g. 0xc0000005. success() holds for zero alone.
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
    // Only code is set here; success() is checked against the same value that is described.
    const ExitStatus status{.code = code};
    EXPECT_EQ(describe_exit_code(status.code), text);
    EXPECT_EQ(status.success(), code == 0);
  }
}

}  // namespace
}  // namespace zur::platform
