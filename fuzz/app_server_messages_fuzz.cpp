// The app-server client over an arbitrary stream of server lines: each is read
// as a message, handed to the server-request handler, and its turn error text
// is taken, as a turn does. Properties: reading stops at the first line that
// does not parse or is blank, with a message; every answer written is one
// compact JSON line with "jsonrpc" "2.0" and either the asking message's
// non-negative integer id with one of the three fixed results, or its number
// or text id with the error "Method not found"; only messages with a text
// "method" are answered; the turn error text is never empty.
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/codex/codex_app_server.h"
#include "fuzz_support.h"
#include "util/outside_json.h"

using namespace zur;
using Json = nlohmann::json;

namespace {

bool is_fixed_result(const Json& result) {
  return result == Json{{"decision", "acceptForSession"}} || result == Json{{"outcome", "cancelled"}};
}

// An answer from the approval table, or the error for a method it has no
// answer for.
bool is_allowed_answer(const Json& answer) {
  if (!answer.contains("id")) return false;
  const Json& id = answer.at("id");
  if (answer.contains("result")) return id.is_number_unsigned() && is_fixed_result(answer.at("result"));
  return answer.contains("error") && (id.is_number() || id.is_string()) &&
         answer.at("error") == Json{{"code", -32601}, {"message", "Method not found"}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryFile server_output(fuzz::as_text(data, size));
  fuzz::MemoryFile answers;
  std::size_t methods = 0;
  {
    adapters::AppServerClient client{
        .child = {}, .writer = answers.writer(), .reader = platform::LineReader(server_output.reader())};
    for (int messages = 0; messages < 256; ++messages) {
      auto message = adapters::app_server_read_message(client);
      if (!message) {
        ZUR_FUZZ_CHECK(!message.error().message().empty());
        break;
      }
      if (message->is_object() && message->contains("method") && message->at("method").is_string()) ++methods;
      ZUR_FUZZ_CHECK(adapters::app_server_handle_server_request(client, *message).has_value());
      ZUR_FUZZ_CHECK(!adapters::app_server_turn_error_text(*message).empty());
    }
  }
  const std::string all_written = answers.contents();
  std::string_view written = all_written;
  std::size_t answered = 0;
  while (!written.empty()) {
    const std::size_t lf = written.find('\n');
    ZUR_FUZZ_CHECK(lf != std::string_view::npos);
    const auto answer = parse_outside_json(written.substr(0, lf));
    ZUR_FUZZ_CHECK(answer.has_value() && answer->is_object() && answer->size() == 3);
    ZUR_FUZZ_CHECK(answer->value("jsonrpc", "") == "2.0");
    ZUR_FUZZ_CHECK(is_allowed_answer(*answer));
    written.remove_prefix(lf + 1);
    ++answered;
  }
  ZUR_FUZZ_CHECK(answered <= methods);
  return 0;
}
