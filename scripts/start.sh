#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTRELVANE_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
exec build/release/bin/trelvane
