#!/usr/bin/env bash
# Fuzzes the project loader with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds (default 600).
# Usage: scripts/fuzz-project-loader.sh [seconds] [extra libFuzzer options...]
# New inputs go to build-fuzz/corpus; the committed corpus seeds the run.
# To refresh the committed corpus afterwards (keeps it small):
#   build-fuzz/fuzz/fuzz_project_loader -merge=1 tests/data/project-corpus build-fuzz/corpus
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-600}"
shift || true

command -v clang++-14 >/dev/null || { echo "needs clang-14 and libclang-rt-14-dev (scripts/install-deps.sh)"; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTARVELLIN_FUZZ=ON -DTARVELLIN_BUILD_TESTS=OFF -DTARVELLIN_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target fuzz_project_loader

mkdir -p "$build/corpus" "$build/artifacts"
cd "$build"
# One worker process per two cores; each has its own work folder.
workers=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec "$build/fuzz/fuzz_project_loader" \
    -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -fork="$workers" -artifact_prefix="$build/artifacts/" \
    -dict="$root/fuzz/project.dict" \
    "$@" "$build/corpus" "$root/tests/data/project-corpus"
