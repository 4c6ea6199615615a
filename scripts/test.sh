#!/usr/bin/env bash
# Installs what is missing, builds with every warning an error, checks the include direction between the
# folders and runs every test through CTest, headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DPELVANOR_BUILD_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
bash scripts/check-layout.sh
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
