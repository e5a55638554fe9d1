#!/usr/bin/env bash
# Installs what building needs, builds the programs, and plays a short host
# exchange with zur-agent-adapter-sidecar, printing every frame both ways.
# The plugin is ZUR_PLUGIN_ID (default: codex).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
bash scripts/build.sh build/release Release -DZUR_BUILD_TESTS=OFF -DZUR_BUILD_BENCH=OFF
export ZUR_PLUGIN_ID=${ZUR_PLUGIN_ID-codex}
exec bash scripts/host_exchange.sh build/release/zur-agent-adapter-sidecar
