#include "support/fake_agent_setup.h"

#include <fstream>

#include "platform/process.h"
#include "support/test_platform.h"

namespace zur::test {

std::filesystem::path fake_agent_binary() { return ZUR_FAKE_AGENT; }

std::filesystem::path write_fake_script(const std::filesystem::path& file, const nlohmann::json& script) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << script.dump(2);
  return file;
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

std::pair<std::string, std::optional<std::string>> fake_script_env(const std::filesystem::path& file) {
  return {"FAKE_AGENT_SCRIPT", file.string()};
}

}  // namespace zur::test
