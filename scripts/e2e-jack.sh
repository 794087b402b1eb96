#!/usr/bin/env bash
# End-to-end: a test session plays through JUCE's real JACK device on a
# private dummy server while a take records jack_metro's clicks; another JACK
# client captures what was played, and both files are checked.
# Usage: scripts/e2e-jack.sh <build folder>
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"

# The dummy server is a real-time client of a busy machine: an xrun there drops
# or repeats a period, which the strict checks below rightly fail. A run that
# fails is repeated on a fresh server, up to three times in all.
if [ "${2:-}" != "--once" ]; then
    for attempt in 1 2 3; do
        bash "${BASH_SOURCE[0]}" "$build" --once && exit 0
        status=$?
        [ "$status" -eq 2 ] && exit 1
        echo "e2e-jack: attempt $attempt failed."
    done
    exit 1
fi
program="$build/tests/programs/tv_jack_session"
seconds=3

if ! command -v jackd >/dev/null 2>&1; then
    echo "e2e-jack: jackd is not installed; skipped."
    exit 0
fi
for tool in jack_metro jack_rec jack_lsp; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "e2e-jack: $tool is not installed; skipped."
        exit 0
    fi
done
if [ ! -x "$program" ]; then
    echo "e2e-jack: $program is missing (build first)." >&2
    exit 2
fi

work="$(mktemp -d)"
source "$root/scripts/jack-common.sh"
trap 'jack_cleanup; rm -rf "$work"' EXIT

if ! start_jack 256; then
    echo "e2e-jack: the JACK server did not start:" >&2
    cat "$work/jackd.log" >&2
    exit 1
fi

jack_metro -n metro -b 120 -f 880 -A 0.5 -D 20 >"$work/metro.log" 2>&1 &
jack_pids+=($!)
for i in $(seq 1 50); do
    jack_lsp 2>/dev/null | grep -q '^metro:' && break
    sleep 0.1
done

"$program" play "$work" "$seconds" &
player=$!
for i in $(seq 1 100); do
    [ -e "$work/ready" ] && break
    kill -0 "$player" 2>/dev/null || break
    sleep 0.1
done
if [ ! -e "$work/ready" ]; then
    echo "e2e-jack: the player did not open the JACK device." >&2
    wait "$player"
    exit 1
fi

outs=($(jack_lsp 2>/dev/null | grep -E '^Tarvellin[^:]*:out_[12]$'))
if [ "${#outs[@]}" -ne 2 ]; then
    echo "e2e-jack: the player's output ports are missing:" >&2
    jack_lsp >&2
    kill "$player"
    exit 1
fi
jack_rec -f "$work/played.wav" -d $((seconds + 2)) -b 24 "${outs[@]}" >"$work/rec.log" 2>&1 &
recorder=$!
sleep 0.5
touch "$work/go"

status=0
wait "$player" || status=1
wait "$recorder" || true
if [ "$status" -ne 0 ]; then
    echo "e2e-jack: playing and recording failed." >&2
    exit 1
fi

"$program" check "$work" "$seconds" || status=1
[ "$status" -eq 0 ] && echo "e2e-jack: passed." || echo "e2e-jack: FAILED." >&2
exit "$status"
