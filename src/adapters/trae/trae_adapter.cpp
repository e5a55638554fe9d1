// The three Trae-family adapters, each one constant set over the shared run and reader.
#include "adapters/trae/trae_adapter.h"

#include <utility>

#include "sessions/trae_reader.h"

namespace zur::adapters {

AdapterStatus TraeFamilyAdapter::adapter_status() const {
  return {.sessions_importable = true, .conversation_available = member_.find_program().has_value()};
}

Result<sessions::SessionListing> TraeFamilyAdapter::session_listing() const {
  return sessions::trae_session_listing(*member_.family);
}

AdapterTask TraeFamilyAdapter::run_task(AdapterTaskInput input) const {
  return [member = &member_, input = std::move(input)]() mutable {
    return trae_chat_task(*member, std::move(input));
  };
}

}  // namespace zur::adapters
