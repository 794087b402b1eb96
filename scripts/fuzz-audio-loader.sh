#!/usr/bin/env bash
# Fuzzes the audio file loader with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds (default 600).
# Usage: scripts/fuzz-audio-loader.sh [seconds] [extra libFuzzer options...]
# New inputs go to build-fuzz/audio-corpus; the committed corpus seeds the run.
# To refresh the committed corpus afterwards (keeps it small):
#   build-fuzz/fuzz/fuzz_audio_loader -merge=1 tests/data/audio-corpus build-fuzz/audio-corpus
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-600}"
shift || true

command -v clang++-14 >/dev/null || { echo "needs clang-14 and libclang-rt-14-dev (scripts/install-deps.sh)"; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTARVELLIN_FUZZ=ON -DTARVELLIN_BUILD_TESTS=OFF -DTARVELLIN_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target fuzz_audio_loader

mkdir -p "$build/audio-corpus" "$build/audio-artifacts"
cd "$build"
# One worker process per two cores; each has its own work folder.
workers=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec "$build/fuzz/fuzz_audio_loader" \
    -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=4096 \
    -fork="$workers" -artifact_prefix="$build/audio-artifacts/" \
    "$@" "$build/audio-corpus" "$root/tests/data/audio-corpus"
