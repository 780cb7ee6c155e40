#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# -O1 with line tables: the sanitizers' own advice, and less than half the compile time of -O2 -g.
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVANE_SANITIZE=ON \
  -DTRELVANE_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build build/test -j "$(nproc)"
# The LSDX loader's fuzz target, a minute on the seed corpus, where clang and libFuzzer are.
if echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTRELVANE_FUZZ=ON -DTRELVANE_SANITIZE=ON -DTRELVANE_BUILD_TESTS=OFF \
    -DTRELVANE_BUILD_BENCH=OFF -DTRELVANE_BUILD_GUI=OFF
  cmake --build build/fuzz -j "$(nproc)" --target fuzz_lsdx_load
  # libFuzzer reports every new input; the log keeps them, the output shows the closing stats.
  if ! bash fuzz/run.sh build/fuzz 60 > build/fuzz/fuzz.log 2>&1; then
    tail -n 80 build/fuzz/fuzz.log
    exit 1
  fi
  tail -n 12 build/fuzz/fuzz.log
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)" --timeout 300
# As root the tests that need root run too; once more as an unprivileged user, so that nothing
# passes only because of root. "nobody" is part of every Debian system; no user is created. The
# run goes on a copy of the build that the user can reach wherever this checkout lies.
if [ "$(id -u)" -eq 0 ]; then
  if id nobody > /dev/null 2>&1; then
    bash scripts/test-unprivileged.sh
  else
    echo "Unprivileged run skipped: this system has no user nobody"
  fi
fi
