// The exec event lines over arbitrary standard output. Properties: a line
// adds at most one reply and one error line, a reply only from a line that
// names "agent_message" and an error only from one that names an error
// event; a thread id only comes from a "thread.started" line; the finished
// result joins the replies, carries no error on exit code 0 and always names
// one on a failure, never a blank one.
#include <string>

#include "adapters/codex/exec_runner.h"
#include "fuzz_support.h"
#include "util/unicode.h"

using namespace zur;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  adapters::ExecTranscript transcript;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);

    const std::size_t replies = transcript.replies.size();
    const std::size_t errors = transcript.error_lines.size();
    const auto thread = transcript.thread_id;
    transcript.take_stdout_line(line);
    ZUR_FUZZ_CHECK(transcript.replies.size() - replies <= 1);
    ZUR_FUZZ_CHECK(transcript.error_lines.size() - errors <= 1);
    if (transcript.replies.size() != replies) ZUR_FUZZ_CHECK(line.find("agent_message") != line.npos);
    if (transcript.error_lines.size() != errors) {
      ZUR_FUZZ_CHECK(line.find("error") != line.npos);
      ZUR_FUZZ_CHECK(line.find(transcript.error_lines.back()) != line.npos ||
                     line.find('\\') != line.npos);  // an escaped message reads differently
    }
    if (transcript.thread_id != thread) ZUR_FUZZ_CHECK(line.find("thread.started") != line.npos);
  }
  const adapters::ExecResult ok = transcript.finish({.code = 0});
  ZUR_FUZZ_CHECK(ok.status == "completed" && !ok.error && ok.final_text == transcript.joined_replies());
  const adapters::ExecResult failed = transcript.finish({.code = 1});
  ZUR_FUZZ_CHECK(failed.status == "failed" && failed.error && !is_blank(*failed.error));
  return 0;
}
