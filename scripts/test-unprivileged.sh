#!/usr/bin/env bash
# Runs the built test suite as an unprivileged user (default "nobody", or TRELVANE_TEST_USER), so
# that nothing passes only because the tests run as root; the tests that need root skip and say
# why. Expects the build that scripts/test.sh makes in build/test. Creates no user: one that does
# not exist is reported and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/test
user=${TRELVANE_TEST_USER:-nobody}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)

if [ "$(id -u)" -ne 0 ]; then
  # Already unprivileged: run as we are.
  exec ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
fi
if ! id "$user" > /dev/null 2>&1; then
  echo "test-unprivileged: no user \"$user\"; set TRELVANE_TEST_USER to an existing one" >&2
  exit 1
fi

# The user needs a home and a runtime folder for Qt, and CTest writes its records in the build's
# Testing folder, lent to the user for the run; everything else in the build is only read.
scratch=$(mktemp -d /tmp/trelvane-unprivileged-XXXXXX)
mkdir -p "$build/Testing"
owner=$(stat -c %u:%g "$build/Testing")
trap 'chown -R "$owner" "$build/Testing"; rm -rf "$scratch"' EXIT
chown -R "$user" "$build/Testing"
mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/tmp"
chmod 0700 "$scratch/runtime"
chown -R "$user" "$scratch"
chmod 0755 "$scratch"

echo "Running the tests as $user"
setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
  env HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
