// The answer to "detect" and "health/check": whether a working Codex program
// is installed, and where.
#pragma once

#include <optional>
#include <string>

#include "protocol/records.h"

namespace zur::codex_program {

struct AvailabilityRecord {
  std::string code = "codex";
  std::string name = "Codex";
  std::string status;                  // "installed" or "not_installed"
  std::optional<std::string> version;  // never filled
  std::optional<std::string> executable;
  std::optional<std::string> error;
};

// Six members, absent values as null.
protocol::Json availability_record_to_json(const AvailabilityRecord& record);

// The record for a search result: the found program's path, or nothing.
AvailabilityRecord availability_from(std::optional<std::string> executable);

// Searches for the Codex program now (running its "--version" probes on the
// calling thread) and describes what was found.
AvailabilityRecord detect_codex_availability();

}  // namespace zur::codex_program
