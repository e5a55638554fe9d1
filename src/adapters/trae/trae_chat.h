// A prompt handed to a Trae-family desktop application through its own
// "chat" command, and the reply picked up from the session memory that the
// application writes. The command line does not name the conversation: the
// session id only says which memory log to watch. One run for the three
// applications; a `TraeChatMember` holds what differs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter.h"
#include "sessions/trae_reader.h"
#include "util/timing.h"

namespace zur::adapters {

struct TraeChatLimits {
  // The chat command, from its start; then it is killed and the watch begins.
  Clock::duration command = std::chrono::seconds(45);
  // The reply watch, from the command's end.
  Clock::duration watch = std::chrono::seconds(120);
  Clock::duration pause = std::chrono::seconds(2);
};

struct TraeChatMember {
  std::optional<std::string> (*find_program)();
  const sessions::TraeFamily* family;
  std::string_view not_installed;
  std::string_view start_failure;
  // Names the command in its exit message (exited_with_status).
  std::string_view command_name;
  // The source of a failed command and of the notice.
  std::string_view command_source;
  // The source of a reply read from the memory log.
  std::string_view memory_source;
  // The completed run's text when no reply showed up in time.
  std::string_view notice;
};

extern const TraeChatMember kTraeChat;
extern const TraeChatMember kTraeCnChat;
extern const TraeChatMember kTraeWorkChat;

// Checks the input (session id and prompt not blank), finds the program,
// counts the memory log's lines, runs "chat -r -m agent -- <prompt>" under its
// limit and, unless it exits with a code other than 0 ("failed", the first of
// its standard error, standard output or exit status as error), watches the
// log until it has grown and its latest turn carries a reply. No reply within
// the window is no failure: the run completes with the notice.
Result<AdapterTaskOutput> trae_chat_task(const TraeChatMember& member, AdapterTaskInput input,
                                         const TraeChatLimits& limits = {});

}  // namespace zur::adapters
