// zur-workbuddy-adapter: the general sidecar whose plugin id defaults to "workbuddy".
#include <cstdlib>

#include "platform/process.h"
#include "sidecar/server.h"

int main() {
  zur::platform::end_children_with_the_program();
  std::_Exit(zur::sidecar::sidecar_main("workbuddy"));
}
