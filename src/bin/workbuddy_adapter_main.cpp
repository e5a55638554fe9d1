// zur-workbuddy-adapter: the general sidecar whose plugin id defaults to "workbuddy".
#include <cstdlib>

#include "sidecar/server.h"

int main() { std::_Exit(zur::sidecar::sidecar_main("workbuddy")); }
