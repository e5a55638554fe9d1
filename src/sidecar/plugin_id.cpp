// Selecting and normalising the plugin id.
#include "sidecar/plugin_id.h"

#include "platform/environment.h"
#include "util/unicode.h"

namespace zur::sidecar {

std::string normalise_plugin_id(std::string_view raw) { return ascii_lower(trim(raw)); }

// A set variable wins even when its value is blank; only an unset one falls back to the default.
// For example, " Codex " becomes "codex".
Result<std::string> select_plugin_id(const std::optional<std::string>& default_plugin_id) {
  const platform::EnvValue env = platform::read_env("ZUR_PLUGIN_ID");
  if (env.state == platform::EnvValue::State::Set) return normalise_plugin_id(env.value);
  if (default_plugin_id) return normalise_plugin_id(*default_plugin_id);
  return fail("ZUR_PLUGIN_ID is required");
}

}  // namespace zur::sidecar
