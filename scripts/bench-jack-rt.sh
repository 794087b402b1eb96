#!/usr/bin/env bash
# Real-time run of the reference session (a backing track and 8 vocal tracks
# with every effect, reverb, delay and the whole master chain) through JUCE's
# JACK device on a private dummy server at 64 frames. Prints JACK's xrun count
# and the callback time as a share of the period (median, 99th percentile,
# maximum), measured inside the callback.
# Usage: scripts/bench-jack-rt.sh [build folder] [seconds, default 60]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-60}"
program="$build/tests/programs/tv_jack_session"

if ! command -v jackd >/dev/null 2>&1; then
    echo "bench-jack-rt: jackd is not installed; skipped."
    exit 0
fi
if [ ! -x "$program" ]; then
    echo "bench-jack-rt: $program is missing (build first)." >&2
    exit 1
fi

work="$(mktemp -d)"
source "$root/scripts/jack-common.sh"
trap 'jack_cleanup; rm -rf "$work"' EXIT

# Real-time scheduling when the system allows it, else an ordinary thread.
mode="real-time scheduling"
if ! start_jack 64 realtime; then
    jack_cleanup
    mode="no real-time scheduling (not permitted here)"
    if ! start_jack 64; then
        echo "bench-jack-rt: the JACK server did not start:" >&2
        cat "$work/jackd.log" >&2
        exit 1
    fi
fi
echo "bench-jack-rt: JACK dummy server, 48000 Hz, 64 frames, $mode"
"$program" realtime "$seconds"
