// The general sidecar's start-up, request loop over standard input and output, and exit.
#pragma once

#include <optional>
#include <string>

#include "adapters/registry.h"
#include "util/error.h"

namespace zur::sidecar {

// Serves framed requests one after another until "shutdown" or the end of
// input. Fails on a fatal read, decode or write error (the process then ends
// with exit code 1).
Result<void> run_sidecar(const std::optional<std::string>& default_plugin_id,
                         adapters::AdapterList registry = adapters::adapter_registry());

// The program entry around run_sidecar: the error's message and "\n" on
// standard error, and the exit code (0 or 1).
int sidecar_main(const std::optional<std::string>& default_plugin_id,
                 adapters::AdapterList registry = adapters::adapter_registry());

}  // namespace zur::sidecar
