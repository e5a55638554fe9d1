// Setting up the scripted fake agent (tests/fake_agent) for a test: its
// script file, the building blocks of its steps, copies of it under the
// names the finders look for, and reading back what its runs recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zur::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The built fake agent itself.
std::filesystem::path fake_agent_binary();

// Writes `script` (see tests/fake_agent/README.md) to `file`, creating its
// folder, and returns the file's path.
std::filesystem::path write_fake_script(const std::filesystem::path& file, const nlohmann::json& script);

// Copies the fake agent into `folder` (created when missing) as `name`,
// executable, and returns the copy's path.
std::filesystem::path install_fake_agent(const std::filesystem::path& folder, const std::string& name);

// A launcher stand-in as an agent's install has one (npm's Node script,
// cmd.exe running NAME.cmd): at folder/name (Windows: folder/name.cmd) a
// script that starts the fake agent as its child and waits for it (POSIX:
// /bin/sh; Windows: cmd.exe). The fake agent is the worker, whose own pid a
// "record_pid" step writes. Returns the launcher's path.
std::filesystem::path install_fake_agent_behind_launcher(const std::filesystem::path& folder,
                                                         const std::string& name);

// The environment change that points a child at a script.
std::pair<std::string, std::optional<std::string>> fake_script_env(const std::filesystem::path& file);

// ---- script building blocks ----

// One step of a run: {"kind": value}.
inline Json step(std::string_view kind, Json value) { return {{std::string(kind), std::move(value)}}; }

// A JSON-RPC peer's answer to request `id`, one line on standard output.
inline Json rpc_reply(std::uint64_t id, Json result = Json::object()) {
  return step("stdout_json", {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}
inline Json rpc_notification(std::string_view method, Json params) {
  return step("stdout_json", {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// ---- what the runs recorded ----

// The JSON lines that "record_args" or "record_env" steps wrote.
std::vector<Json> recorded(const fs::path& path);

// The "args" of every recorded run, in order.
std::vector<std::vector<std::string>> recorded_args(const fs::path& path);

// The process id that a "record_pid" step wrote, once it is there whole; a
// failed test assertion and 0 when none comes within the wait bound.
std::int64_t await_recorded_pid(const fs::path& file);

}  // namespace zur::test
