#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the application and what it links; the tests are built by scripts/test.sh.
cmake --build build -j "$(nproc)" --target quarlane
exec build/src/desktop/quarlane "$@"
