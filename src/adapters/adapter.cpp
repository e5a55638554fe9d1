#include "adapters/adapter.h"

namespace zur::adapters {

Result<void> AgentAdapter::each_session(std::size_t limit, const SessionSink& sink) const {
  auto records = discover_sessions(limit);
  if (!records) return fail(std::move(records.error()));
  for (auto& record : *records) sink(std::move(record));
  return {};
}

}  // namespace zur::adapters
