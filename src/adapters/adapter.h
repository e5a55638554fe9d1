// The one interface behind which every agent is driven, and the records that
// cross it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "util/error.h"

namespace zur::adapters {

struct AdapterStatus {
  bool sessions_importable = false;
  bool conversation_available = false;
};

struct AdapterTaskInput {
  std::string external_session_id;
  std::string workspace_path;
  std::string prompt;
};

struct AdapterTaskOutput {
  std::string status;  // "completed" or "failed"
  std::string final_text;
  std::string source;  // the path that produced the outcome, e.g. "codex_app_server"
  std::optional<std::string> error;
};

// A run that has not started yet: calling it does the work, blocking, and
// ends in an outcome or an error. Destroying it unused starts nothing.
using AdapterTask = std::move_only_function<Result<AdapterTaskOutput>()>;

using protocol::SessionSink;
using protocol::SessionTextSink;

// Implementations hold no state and may be used from any thread.
class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;
  virtual std::string_view id() const = 0;
  // Computed afresh at every call (may look for programs, run a login check).
  virtual AdapterStatus adapter_status() const = 0;
  // Newest first, at most `limit` records.
  virtual Result<std::vector<protocol::SessionRecord>> discover_sessions(std::size_t limit) const = 0;
  // The same listing handed to `sink` record by record as each is ready, so
  // that a caller writing a reply never holds them all. On an error the
  // records handed over so far are part of a failed listing, to be dropped.
  // By default it hands over what discover_sessions gives; a reader that can
  // stream does better.
  virtual Result<void> each_session(std::size_t limit, const SessionSink& sink) const;
  // The same, each record handed over as the JSON text of its reply form
  // (what session_record_to_json writes). By default each_session's records
  // written out one by one; a reader can do the writing on its own threads.
  virtual Result<void> each_session_text(std::size_t limit, const SessionTextSink& sink) const;
  // Does no work itself: moves the input into the returned task.
  virtual AdapterTask run_task(AdapterTaskInput input) const = 0;
  // Whether a prompt may come with attached files, which the server lists
  // after it for the agent to read; the capability list offers them then.
  virtual bool takes_attachments() const { return false; }
};

}  // namespace zur::adapters
