// The CodeBuddy runtime's stream lines on standard output. Properties: a line
// adds at most one reply and one error; the outcome is "completed" only for
// exit code 0, no failed "result" event and a non-empty reply, and a failed
// outcome always carries an error (the runtime's own text, which may be
// empty); the reply is the same whatever the exit.
#include <simdjson.h>

#include <string>

#include "adapters/workbuddy/codebuddy_runtime.h"
#include "fuzz_support.h"

using namespace zur;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  simdjson::dom::parser parser;
  adapters::CodeBuddyTexts texts;
  std::string_view rest = fuzz::as_text(data, size);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string line(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    const std::size_t replies = texts.replies.size();
    const std::size_t errors = texts.errors.size();
    adapters::take_codebuddy_stdout_line(parser, line, texts);
    ZUR_FUZZ_CHECK(texts.replies.size() - replies <= 1);
    ZUR_FUZZ_CHECK(texts.errors.size() - errors <= 1);
  }
  const auto ok = adapters::codebuddy_outcome(texts, {.code = 0}, "s");
  const auto failed = adapters::codebuddy_outcome(texts, {.code = 1}, "s");
  ZUR_FUZZ_CHECK(failed.status == "failed" && failed.error);
  ZUR_FUZZ_CHECK(ok.final_text == failed.final_text);
  if (ok.status == "completed") {
    ZUR_FUZZ_CHECK(!texts.result_failed && !ok.final_text.empty() && !ok.error);
  } else {
    ZUR_FUZZ_CHECK(ok.status == "failed" && ok.error);
  }
  return 0;
}
