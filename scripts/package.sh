#!/usr/bin/env bash
# Installs what is missing, builds in Release and makes the Debian package in build/package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DTRELVANE_BUILD_TESTS=OFF \
  -DTRELVANE_BUILD_BENCH=OFF
cmake --build build/package -j "$(nproc)"
cpack --config build/package/CPackConfig.cmake -B build/package
ls build/package/trelvane_*.deb
