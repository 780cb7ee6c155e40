#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVANE_SANITIZE=ON \
  -DTRELVANE_WERROR=ON
cmake --build build/test -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)" --timeout 300
# As root the tests that need root run too; once more as an unprivileged user, so that nothing
# passes only because of root. "nobody" is part of every Debian system; no user is created. A
# checkout below a folder that only root may enter cannot be read by that user: then it says so.
if [ "$(id -u)" -eq 0 ] && id nobody > /dev/null 2>&1; then
  if setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
      test -x build/test/bin/test_cli; then
    bash scripts/test-unprivileged.sh
  else
    echo "Unprivileged run skipped: nobody cannot reach $(pwd)/build/test"
  fi
fi
