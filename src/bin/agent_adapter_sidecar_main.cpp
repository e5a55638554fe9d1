// zur-agent-adapter-sidecar: serves the plugin that ZUR_PLUGIN_ID names.
#include <cstdlib>

#include "platform/process.h"
#include "sidecar/server.h"

int main() {
  zur::platform::end_children_with_the_program();
  std::_Exit(zur::sidecar::sidecar_main(std::nullopt));
}
