// zur-agent-adapter-sidecar: serves the plugin that ZUR_PLUGIN_ID names.
#include <cstdlib>

#include "sidecar/server.h"

int main() { std::_Exit(zur::sidecar::sidecar_main(std::nullopt)); }
