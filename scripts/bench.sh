#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures next to its goal.
# At the end, every line that names a goal is printed again in one list, and
# the benchmarks that failed are named: one that fails does not stop the rest.
# The windowed benchmarks run on an X server of the script's own, never on
# the desktop's display. TARVELLIN_BUILD_JOBS sets the build's jobs (4).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_BUILD_DIR:-$root/build}"
jobs="${TARVELLIN_BUILD_JOBS:-4}"
bash "$root/scripts/install-deps.sh" --bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"
log="$(mktemp)"
display_file="$(mktemp)"
xvfb_pid=""
cleanup()
{
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -f "$log" "$display_file"
}
trap cleanup EXIT
# No reset when the last client leaves: a benchmark started right after
# another would meet a server starting afresh and be dropped.
Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp -extension GLX 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for i in $(seq 1 300); do
    grep -q '[0-9]' "$display_file" && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '[0-9]' "$display_file" || {
    echo "bench.sh: Xvfb gave no display number" >&2
    exit 1
}
export DISPLAY=":$(tr -dc '0-9' <"$display_file")"
echo "== The windowed benchmarks' X server: $DISPLAY (process $xvfb_pid)"
failed=()
for b in "$build"/bench/*; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    echo "== $(basename "$b")" | tee -a "$log"
    "$b" "$@" 2>&1 | tee -a "$log" || failed+=("$(basename "$b")")
done
# The running program, measured over minutes on its own X and JACK servers.
echo "== bench-stage-playing" | tee -a "$log"
bash "$root/scripts/bench-stage-playing.sh" "$build" 2>&1 | tee -a "$log"
echo
echo "== Every figure with a goal (and its peers), from this run"
grep -E '^== |goal|peer' "$log" | grep -vE '^(BM_|-{3})' | awk '/^== /{name=$0; next} {if (name != "") {print name; name=""} print}'
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED benchmarks: ${failed[*]}"
    exit 1
fi
