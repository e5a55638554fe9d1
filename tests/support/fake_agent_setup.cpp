// Scripts and installed copies of the fake agent for a test.
#include "support/fake_agent_setup.h"

#include <fstream>

#include "platform/process.h"
#include "support/test_files.h"
#include "support/test_platform.h"
#include "support/wait_until.h"

namespace zur::test {

std::filesystem::path fake_agent_binary() { return ZUR_FAKE_AGENT; }

std::filesystem::path write_fake_script(const std::filesystem::path& file, const nlohmann::json& script) {
  return write_text(file, script.dump(2));
}

std::filesystem::path install_fake_agent(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const auto target = folder / name;
  if (is_windows() && platform::is_batch_file(name)) {
    // Windows runs a .cmd through cmd.exe, so the stand-in is a batch file
    // that hands its arguments, as cmd received them, to the fake agent.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << "@\"" << fake_agent_binary().make_preferred().string() << "\" %*\r\n";
    return target;
  }
  // A copy, not a link: finders that resolve links still see the name asked for.
  std::filesystem::copy_file(fake_agent_binary(), target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  return target;
}

std::filesystem::path install_fake_agent_behind_launcher(const std::filesystem::path& folder,
                                                         const std::string& name) {
  // cmd.exe runs the .cmd stand-in, and the fake agent as its child.
  if (is_windows()) return install_fake_agent(folder, name + ".cmd");
  // Out of the folder itself, which may be all of PATH.
  const auto worker = install_fake_agent(folder / ".worker", name);
  const auto launcher = folder / name;
  {
    // A command after the worker's, so that the shell cannot replace itself
    // with the worker: it stays the worker's parent, as a launcher does.
    std::ofstream out(launcher, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n\"" << worker.string() << "\" \"$@\"\ncode=$?\nexit $code\n";
  }
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  return launcher;
}

std::pair<std::string, std::optional<std::string>> fake_script_env(const std::filesystem::path& file) {
  return {"FAKE_AGENT_SCRIPT", file.string()};
}

std::vector<Json> recorded(const fs::path& path) {
  std::vector<Json> out;
  for (const std::string& line : file_lines(path)) out.push_back(Json::parse(line));
  return out;
}

std::vector<std::vector<std::string>> recorded_args(const fs::path& path) {
  std::vector<std::vector<std::string>> out;
  for (const Json& run : recorded(path)) out.push_back(run.at("args").get<std::vector<std::string>>());
  return out;
}

std::int64_t await_recorded_pid(const fs::path& file) {
  // The step writes the number and then its newline: a number without one
  // may still be cut short.
  std::optional<std::int64_t> pid;
  const auto recorded = [&] {
    const std::string text = read_file(file);
    if (text.empty() || text.back() != '\n') return false;
    pid = std::stoll(text);
    return true;
  };
  EXPECT_TRUE(wait_until(recorded)) << "no pid in " << file;
  return pid.value_or(0);
}

}  // namespace zur::test
