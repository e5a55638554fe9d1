#include "adapters/trae/trae_adapter.h"

#include <utility>

#include "sessions/trae_reader.h"

namespace zur::adapters {

AdapterStatus TraeFamilyAdapter::adapter_status() const {
  return {.sessions_importable = true, .conversation_available = member_.find_program().has_value()};
}

Result<std::vector<protocol::SessionRecord>> TraeFamilyAdapter::discover_sessions(std::size_t limit) const {
  return sessions::discover_trae_sessions(*member_.family, limit);
}

AdapterTask TraeFamilyAdapter::run_task(AdapterTaskInput input) const {
  return [member = &member_, input = std::move(input)]() mutable {
    return trae_chat_task(*member, std::move(input));
  };
}

}  // namespace zur::adapters
