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
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "test-unprivileged: no test build in $(pwd)/$build; run scripts/test.sh first" >&2
  exit 1
fi

# The checkout may lie below a folder the user cannot enter (a home folder, a mktemp -d folder),
# and CTest runs every test by its absolute path. So the run goes on a copy in a fresh folder
# that anyone may enter: the sources and the test build without its object files, at the same
# places relative to each other, with the absolute paths in CTest's lists moved to the copy. The
# user gets a home, a runtime folder for Qt and CTest's Testing folder; everything else is only
# read, as in the checkout.
scratch=$(mktemp -d /tmp/trelvane-unprivileged-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
checkout=$(pwd)
copy=$scratch/checkout
mkdir -p "$copy/$build"
tar -c -f - --exclude=./build --exclude=./.git . | tar -x -f - -C "$copy"
tar -c -f - -C "$build" --exclude=CMakeFiles --exclude='*_autogen' --exclude='*.o' \
  --exclude='*.a' --exclude=./Testing . | tar -x -f - -C "$copy/$build"
chmod -R a+rX "$copy"
find "$copy/$build" -name '*.cmake' -exec grep -lF "$checkout/" {} + |
  from=$checkout/ to=$copy/ xargs -r -d '\n' perl -pi -e 's/\Q$ENV{from}\E/$ENV{to}/g'

mkdir -p "$copy/$build/Testing" "$scratch/home" "$scratch/runtime" "$scratch/tmp"
chmod 0700 "$scratch/runtime"
chown -R "$user" "$copy/$build/Testing" "$scratch/home" "$scratch/runtime" "$scratch/tmp"

as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
if ! "${as_user[@]}" test -x "$copy/$build/bin/trelvane-cli"; then
  echo "Unprivileged run skipped: $user cannot run the copy of the build in $copy"
  exit 0
fi
echo "Running the tests as $user (on a copy of the build in $copy)"
cd "$scratch"
"${as_user[@]}" env HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp" \
  ctest --test-dir "$copy/$build" --output-on-failure -j "$jobs" --timeout 300
