#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures next to its goal.
# At the end, every line that names a goal is printed again in one list.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh" --bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for b in "$build"/bench/*; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    echo "== $(basename "$b")" | tee -a "$log"
    "$b" "$@" 2>&1 | tee -a "$log"
done
# The running program, measured over minutes on its own X and JACK servers.
echo "== bench-stage-playing" | tee -a "$log"
bash "$root/scripts/bench-stage-playing.sh" "$build" 2>&1 | tee -a "$log"
echo
echo "== Every figure with a goal (and its peers), from this run"
grep -E '^== |goal|peer' "$log" | grep -vE '^(BM_|-{3})' | awk '/^== /{name=$0; next} {if (name != "") {print name; name=""} print}'
