// What every adapter does alike unless it knows better: listings handed over record by record.
#include "adapters/adapter.h"

#include <string>
#include <utility>

#include "protocol/reply_text.h"

namespace zur::adapters {

Result<void> AgentAdapter::each_session(std::size_t limit, const SessionSink& sink) const {
  ZUR_ASSIGN_OR_RETURN(auto records, discover_sessions(limit));
  for (auto& record : records) sink(std::move(record));
  return {};
}

Result<void> AgentAdapter::each_session_text(std::size_t limit, const SessionTextSink& sink) const {
  return each_session(limit, [&](protocol::SessionRecord&& record) {
    std::string written;
    protocol::append_session_record(written, record);
    sink(std::move(written));
  });
}

}  // namespace zur::adapters
