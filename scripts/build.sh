#!/usr/bin/env bash
# Configures and builds into ./build (Release, all cores). Warnings are shown, not errors, unless the arguments
# (which come last and win) say otherwise, as the test command's do.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF "$@"
cmake --build build -j"$(nproc)"
