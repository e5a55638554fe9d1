// Runs a program to its end over pipes and hands back what it wrote: for
// tests that check a child's exit code, standard output and standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

namespace zur::test {

struct ProgramRun {
  std::uint32_t exit_code = 0;
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
};

// Starts `options` with all three streams piped (the modes in `options` are
// overridden), writes `input` to standard input and closes it, reads both
// output streams to their end and waits. A start failure fails the test and
// returns nothing.
std::optional<ProgramRun> run_program(platform::StartOptions options, const std::string& input = "");

}  // namespace zur::test
