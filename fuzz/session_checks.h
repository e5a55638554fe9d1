// What every session reader's records must satisfy, whatever file they came
// from: the fuzz targets of the readers share these checks.
#pragma once

#include <simdjson.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "sessions/json_line.h"
#include "sessions/session_files.h"

namespace zur::fuzz {

inline bool is_utf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

// A session id and a workspace, UTF-8 texts throughout, roles "user" or
// "assistant", at most `max_messages` messages.
inline void check_session_record(const protocol::SessionRecord& record, std::size_t max_messages) {
  ZUR_FUZZ_CHECK(!record.external_session_id.empty() && !record.workspace_path.empty());
  ZUR_FUZZ_CHECK(record.messages.size() <= max_messages);
  for (const std::string* text : {&record.external_session_id, &record.workspace_path, &record.title,
                                  &record.project_name, &record.status, &record.tool}) {
    ZUR_FUZZ_CHECK(is_utf8(*text));
  }
  for (const protocol::SessionMessage& message : record.messages) {
    ZUR_FUZZ_CHECK(message.role == "user" || message.role == "assistant");
    ZUR_FUZZ_CHECK(is_utf8(message.content) && is_utf8(message.id));
  }
}

// A private profile folder for this process, which HOME (and the roaming
// application data) names from then on, so readers never see the real one.
inline std::filesystem::path private_profile(std::string_view name) {
  const std::filesystem::path home = scratch_folder(name);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  return home;
}

// Lists the sessions twice (`discover` yields a Result of records): both
// listings agree, hold at most `max_records`, and every record passes the
// checks above. A failed listing fails with a message.
template <class Discover>
void check_listing(Discover discover, std::size_t max_records, std::size_t max_messages) {
  const auto first = discover();
  const auto second = discover();
  ZUR_FUZZ_CHECK(first.has_value() == second.has_value());
  if (!first) {
    ZUR_FUZZ_CHECK(!first.error().message().empty());
    return;
  }
  ZUR_FUZZ_CHECK(first->size() <= max_records && first->size() == second->size());
  for (const protocol::SessionRecord& record : *first) check_session_record(record, max_messages);
  for (std::size_t i = 0; i < first->size(); ++i) {
    ZUR_FUZZ_CHECK(protocol::session_record_to_json((*first)[i]) ==
                   protocol::session_record_to_json((*second)[i]));
  }
}

// A listing that reads every line of `input` (its one file) fails for a
// character exactly when the input is not UTF-8, whichever of its lines the
// reader parses, skips by a quick look or passes over unheld: the parse is
// what checks most lines, and a line it refuses must still be checked.
template <class Discover>
void check_fails_on_invalid_utf8(std::string_view input, Discover discover) {
  const auto listed = discover();
  const bool failed_on_utf8 = !listed && listed.error().message() == sessions::kInvalidUtf8Message;
  ZUR_FUZZ_CHECK(failed_on_utf8 == !simdjson::validate_utf8(input.data(), input.size()));
}

// Each line of `input` (as a reader splits them) that a reader's quick look
// `passes_over` and that parses as JSON, handed parsed to `gives_nothing`,
// which must hold for it: the quick look may pass over only lines that give
// the reader nothing.
template <class PassesOver, class GivesNothing>
void check_passed_over_lines(std::string_view input, PassesOver passes_over, GivesNothing gives_nothing) {
  simdjson::dom::parser parser;
  while (!input.empty()) {
    std::string_view line = input.substr(0, input.find('\n'));
    input.remove_prefix(std::min(input.size(), line.size() + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!passes_over(line)) continue;
    simdjson::dom::element value;
    if (sessions::parse_json_line(parser, line, false).get(value) != simdjson::SUCCESS) continue;
    ZUR_FUZZ_CHECK(gives_nothing(value));
  }
}

// `input` with a space before each of its lines: a reader that reads the
// lines of its agent's own layout without the parser leaves such lines to
// the parser.
inline std::string with_a_space_before_each_line(std::string_view input) {
  std::string spaced;
  while (!input.empty()) {
    const std::size_t newline = input.find('\n');
    const std::size_t end = newline == std::string_view::npos ? input.size() : newline + 1;
    spaced += ' ';
    spaced += input.substr(0, end);
    input.remove_prefix(end);
  }
  return spaced;
}

// The listing of `file`, which holds `input`, is the same as that of the
// file with a space before each line: what a reader takes from a line
// without the parser is what the parser gives. `file` holds `input` again
// after.
template <class Discover>
void check_read_as_parsed(const std::filesystem::path& file, std::string_view input, Discover discover) {
  const auto quick = discover();
  write_file(file, with_a_space_before_each_line(input));
  const auto parsed = discover();
  write_file(file, input);
  ZUR_FUZZ_CHECK(quick.has_value() == parsed.has_value());
  if (!quick) {
    ZUR_FUZZ_CHECK(quick.error().message() == parsed.error().message());
    return;
  }
  ZUR_FUZZ_CHECK(quick->size() == parsed->size());
  for (std::size_t i = 0; i < quick->size() && i < parsed->size(); ++i) {
    ZUR_FUZZ_CHECK(protocol::session_record_to_json((*quick)[i]) ==
                   protocol::session_record_to_json((*parsed)[i]));
  }
}

// A string member's text, or nothing.
inline std::optional<std::string_view> string_member(
    simdjson::simdjson_result<simdjson::dom::element> value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

}  // namespace zur::fuzz
