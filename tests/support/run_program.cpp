// Running a program to its end and keeping what it wrote.
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace zur::test {
namespace {

void read_to_end(platform::ReadStream& stream, std::string& into) {
  std::array<char, 65536> buffer{};
  for (;;) {
    auto n = stream.read_some(buffer);
    if (!n || *n == 0) return;
    into.append(buffer.data(), *n);
  }
}

}  // namespace

std::optional<ProgramRun> run_program(platform::StartOptions options, const std::string& input) {
  options.stdin_mode = platform::Stdio::Pipe;
  options.stdout_mode = platform::Stdio::Pipe;
  options.stderr_mode = platform::Stdio::Pipe;
  auto child = platform::Child::start(options);
  EXPECT_TRUE(child) << options.program << ": " << (child ? "" : child.error().message());
  if (!child) return std::nullopt;
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  ProgramRun run;
  // Separate threads, so a program that fills one pipe while we wait on
  // another cannot stall the run.
  std::thread writer([&] {
    (void)in->write_all(input);  // a program that exits early gives EPIPE: fine
    in->close();
  });
  std::thread err_reader([&] { read_to_end(*err, run.err); });
  read_to_end(*out, run.out);
  err_reader.join();
  writer.join();
  auto status = child->wait();
  EXPECT_TRUE(status) << (status ? "" : status.error().message());
  if (!status) return std::nullopt;
  run.exit_code = status->code;
  return run;
}

}  // namespace zur::test
