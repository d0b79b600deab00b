#!/usr/bin/env bash
# Installs what is needed, checks the core's formatting, builds everything, runs clang-tidy
# and every test: the page's tests first, then the core's (CTest), whose summary closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/lint.sh --format
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# clang-tidy reads the compile commands the build wrote.
bash scripts/lint.sh -j "$jobs"

if [ -f ui/package.json ]; then
  # The page's checks against the real core drive the headless host just built.
  (cd ui && QUARLANE_CORE_HOST="$PWD/../build/tools/core-host/core-host" npm test --silent)
fi

ctest --test-dir build --output-on-failure -j "$jobs"
