#!/usr/bin/env bash
# Fuzzes the audio file loader with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds (default 600).
# Usage: scripts/fuzz-audio-loader.sh [seconds] [extra libFuzzer options...]
# New inputs go to build-fuzz/audio-corpus; the committed corpus seeds the run.
# To refresh the committed corpus afterwards (keeps it small):
#   build-fuzz/fuzz/fuzz_audio_loader -merge=1 tests/data/audio-corpus build-fuzz/audio-corpus
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/fuzz-common.sh"

export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
run_fuzzer fuzz_audio_loader audio-corpus audio-artifacts tests/data/audio-corpus \
    -malloc_limit_mb=4096 -- "$@"
