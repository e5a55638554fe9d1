// The one interface behind which every agent is driven, and the records that
// cross it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/records.h"
#include "sessions/session_listing.h"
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

// Implementations hold no state and may be used from any thread.
class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;
  virtual std::string_view id() const = 0;
  // Computed afresh at every call (may look for programs, run a login check).
  virtual AdapterStatus adapter_status() const = 0;
  // The agent's conversations as a listing, made afresh at every call:
  // newest first, read on the listing's threads when it is read (its forms,
  // records or reply texts, are the free functions over a listing). Fails when the listing cannot
  // be made (a folder that cannot be walked, say).
  virtual Result<sessions::SessionListing> session_listing() const = 0;
  // Does no work itself: moves the input into the returned task.
  virtual AdapterTask run_task(AdapterTaskInput input) const = 0;
  // Whether a prompt may come with attached files, which the server lists
  // after it for the agent to read; the capability list offers them then.
  virtual bool takes_attachments() const { return false; }
};

}  // namespace zur::adapters
