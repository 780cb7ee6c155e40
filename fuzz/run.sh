#!/usr/bin/env bash
# Runs the LSDX loader's fuzz target, built with clang in BUILD_DIR (see README):
#   bash fuzz/run.sh BUILD_DIR SECONDS [more libFuzzer options, e.g. -jobs=8 -workers=8]
# Inputs it finds go to BUILD_DIR/fuzz-corpus, findings to BUILD_DIR/fuzz-findings and the
# logs of parallel jobs to BUILD_DIR; the seed corpus in fuzz/corpus stays as it is.
set -euo pipefail
fuzz=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
mkdir -p "$build/fuzz-corpus" "$build/fuzz-findings"
cd "$build"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/fuzz_lsdx_load" "$build/fuzz-corpus" "$fuzz/corpus" -dict="$fuzz/xml.dict" \
  -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-findings/" "$@"
