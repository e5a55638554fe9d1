/*
 * Turns the result of searching for the Codex program into an availability record, and that record
 * into the JSON answer. detect_codex_availability runs the search through find_codex_executable.
 * availability_from then marks the record "installed" with the found path, or "not_installed" with
 * a fixed error message.
 */
#include "codex_program/availability.h"

#include "adapters/codex/codex_executable.h"

namespace zur::codex_program {

namespace {

protocol::Json text_or_null(const std::optional<std::string>& text) {
  // An absent value becomes JSON null rather than a missing key, so every answer has the same
  // keys.
  return text ? protocol::Json(*text) : protocol::Json(nullptr);
}

}  // namespace

protocol::Json availability_record_to_json(const AvailabilityRecord& record) {
  return protocol::Json{
      {"code", record.code},
      {"name", record.name},
      {"status", record.status},
      {"version", text_or_null(record.version)},
      {"executable", text_or_null(record.executable)},
      {"error", text_or_null(record.error)},
  };
}

AvailabilityRecord availability_from(std::optional<std::string> executable) {
  AvailabilityRecord record;
  // Neither branch sets version, and error is set only when no executable was found.
  if (executable) {
    record.status = "installed";
    record.executable = std::move(executable);
  } else {
    record.status = "not_installed";
    record.error = "codex command not found";
  }
  return record;
}

AvailabilityRecord detect_codex_availability() {
  return availability_from(adapters::find_codex_executable());
}

}  // namespace zur::codex_program
