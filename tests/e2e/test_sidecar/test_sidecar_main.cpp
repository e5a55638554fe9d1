// The general sidecar served with adapters made for the tests, so that the
// host protocol (framing, dispatch, conversation runs) can be driven end to
// end over real pipes with outcomes the tests choose.
//
// Adapters:
//   "alpha", "workbuddy": can list and send; "workbuddy" takes attachments. The listing yields
//       TEST_SESSION_COUNT records (default 3) with ids "s0", "s1", ...; when
//       TEST_DISCOVER_ERROR is set it fails with that text. run_task reads the
//       prompt as a command:
//         "fail:<text>"       the task ends in the error <text>
//         "status:<s>:<err>"  an outcome with status <s> and error <err>
//         "sleep:<ms>"        waits, then echoes
//         anything else       completed, final text "echo:" + prompt
//   "readonly": can list, never send.
//   "toggle": can send only while the file TEST_TOGGLE_FILE exists.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "adapters/adapter.h"
#include "sidecar/server.h"

namespace {

using zur::Result;
using zur::adapters::AdapterStatus;
using zur::adapters::AdapterTask;
using zur::adapters::AdapterTaskInput;
using zur::adapters::AdapterTaskOutput;
using zur::protocol::SessionRecord;

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

class ScriptedAdapter : public zur::adapters::AgentAdapter {
 public:
  enum class Send { Always, Never, WhileToggleFileExists };
  ScriptedAdapter(const char* id, Send send, bool attachments = false)
      : id_(id), send_(send), attachments_(attachments) {}

  std::string_view id() const override { return id_; }
  bool takes_attachments() const override { return attachments_; }

  AdapterStatus adapter_status() const override {
    bool can_send = send_ == Send::Always;
    if (send_ == Send::WhileToggleFileExists)
      can_send = std::filesystem::exists(env_or("TEST_TOGGLE_FILE", ""));
    return {.sessions_importable = true, .conversation_available = can_send};
  }

  Result<zur::sessions::SessionListing> session_listing() const override {
    if (const char* error = std::getenv("TEST_DISCOVER_ERROR")) return zur::fail(std::string(error));
    std::vector<std::size_t> places(std::stoul(env_or("TEST_SESSION_COUNT", "3")));
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    return zur::sessions::listing_of<int>(
        std::move(places),
        [tool = id_](int&, std::size_t place) -> Result<std::optional<SessionRecord>> {
          const std::string id = fmt::format("s{}", place);
          return SessionRecord{.external_session_id = id,
                               .tool = tool,
                               .project_name = "proj",
                               .workspace_path = "/work/proj",
                               .title = "title " + id,
                               .status = "active",
                               .messages = {{.id = id + ":1", .role = "user", .content = "hi"}}};
        },
        false);
  }

  AdapterTask run_task(AdapterTaskInput input) const override {
    return [input = std::move(input)]() -> Result<AdapterTaskOutput> {
      const std::string& prompt = input.prompt;
      if (prompt.starts_with("fail:")) return zur::fail(prompt.substr(5));
      if (prompt.starts_with("status:")) {
        const auto rest = prompt.substr(7);
        const auto colon = rest.find(':');
        return AdapterTaskOutput{.status = rest.substr(0, colon),
                                 .final_text = "partial",
                                 .source = "test_source",
                                 .error = rest.substr(colon + 1)};
      }
      if (prompt.starts_with("sleep:")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(prompt.substr(6))));
      }
      return AdapterTaskOutput{.status = "completed",
                               .final_text = "echo:" + prompt,
                               .source = "test_source",
                               .error = std::nullopt};
    };
  }

 private:
  const char* id_;
  Send send_;
  bool attachments_;
};

}  // namespace

int main() {
  static const ScriptedAdapter alpha("alpha", ScriptedAdapter::Send::Always);
  static const ScriptedAdapter readonly("readonly", ScriptedAdapter::Send::Never);
  static const ScriptedAdapter toggle("toggle", ScriptedAdapter::Send::WhileToggleFileExists);
  static const ScriptedAdapter workbuddy("workbuddy", ScriptedAdapter::Send::Always, true);
  static const zur::adapters::AgentAdapter* const registry[] = {&alpha, &readonly, &toggle, &workbuddy};
  const char* default_id = std::getenv("TEST_DEFAULT_PLUGIN_ID");
  std::_Exit(zur::sidecar::sidecar_main(default_id ? std::optional<std::string>(default_id) : std::nullopt,
                                        registry));
}
