// The line-delimited JSON-RPC client shared by the app-server and the ACP session.
#include "adapters/json_rpc_lines.h"

#include <string>
#include <utility>

#include "adapters/json_lookup.h"
#include "protocol/records.h"
#include "util/outside_json.h"
#include "util/unicode.h"

namespace zur::adapters {

// 7 gives 7, 0 gives 0; -1, 7.5, "7" and a missing id give nothing.
std::optional<std::uint64_t> json_rpc_integer_id(const nlohmann::json& message) {
  const nlohmann::json* id = json_at(message, {"id"});
  if (id == nullptr) return std::nullopt;
  // Checked first: a large non-negative id held as unsigned is read whole.
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(id->get<std::int64_t>());
  }
  return std::nullopt;
}

// The pointer points into `message` and lives only as long as it.
const nlohmann::json* json_rpc_reply_id(const nlohmann::json& message) {
  const nlohmann::json* id = json_at(message, {"id"});
  if (id == nullptr || !(id->is_number() || id->is_string())) return nullptr;
  return id;
}

nlohmann::json method_not_found_reply(const nlohmann::json& id) {
  return {{"error", {{"code", -32601}, {"message", "Method not found"}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

Result<void> write_json_line(platform::WriteStream& writer, const nlohmann::json& message,
                             const Deadline& deadline) {
  std::string line = protocol::to_wire(message);
  line += '\n';
  // A failed write is returned as it is, with no flush.
  if (auto r = writer.write_all(line, deadline); !r) return r;
  return writer.flush();
}

Result<std::optional<nlohmann::json>> read_json_line(platform::LineReader& reader, const Deadline& deadline,
                                                     std::string_view closed_message) {
  auto line = reader.read_line(deadline);
  if (!line) {
    // Only a timeout becomes "nothing yet"; any other read failure is passed up.
    if (is_timeout(line.error())) return std::optional<nlohmann::json>();
    return fail(std::move(line.error()));
  }
  // End of output arrives as an empty optional; a blank line is treated the same.
  if (!*line || is_blank(**line)) return fail(std::string(closed_message));
  // Any JSON value is accepted here, object or not.
  ZUR_ASSIGN_OR_RETURN(auto message, parse_outside_json(**line));
  return std::optional<nlohmann::json>(std::move(message));
}

}  // namespace zur::adapters
