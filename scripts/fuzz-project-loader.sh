#!/usr/bin/env bash
# Fuzzes the project loader with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds (default 600).
# Usage: scripts/fuzz-project-loader.sh [seconds] [extra libFuzzer options...]
# New inputs go to build-fuzz/corpus; the committed corpus seeds the run.
# To refresh the committed corpus afterwards (keeps it small):
#   build-fuzz/fuzz/fuzz_project_loader -merge=1 tests/data/project-corpus build-fuzz/corpus
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/fuzz-common.sh"

run_fuzzer fuzz_project_loader corpus artifacts tests/data/project-corpus \
    -dict="$root/fuzz/project.dict" -- "$@"
