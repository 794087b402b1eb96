#!/usr/bin/env bash
# End-to-end: a test session plays through JUCE's real JACK device on a
# private dummy server while a take records jack_metro's clicks; another JACK
# client captures what was played, and both files are checked. Then takes
# through the record controller: one of the clicks, checked as a new track,
# and one whose server is killed mid-take.
# Usage: scripts/e2e-jack.sh <build folder>
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"

# On a busy machine the dummy server reports xruns, each of which may drop or
# repeat one period; the checks allow that much per reported xrun, so one
# attempt is enough. Only a server that did not start (exit 3 of a single
# attempt) is tried once more, on a fresh server.
#
# JACK keeps a machine-wide table of servers in /dev/shm with room for eight;
# a server that was killed keeps its row. Where the system allows it, each
# attempt runs in a mount namespace of its own with a private /dev/shm, so it
# neither meets leftovers nor other runs.
if [ "${2:-}" != "--once" ]; then
    private=(unshare --mount --propagation private)
    if ! "${private[@]}" true 2>/dev/null; then
        private=()
    fi
    for attempt in 1 2; do
        if [ ${#private[@]} -gt 0 ]; then
            "${private[@]}" bash -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$0" "$1" --once' "${BASH_SOURCE[0]}" "$build"
        else
            bash "${BASH_SOURCE[0]}" "$build" --once
        fi
        status=$?
        [ "$status" -ne 3 ] && break
        echo "e2e-jack: the JACK server did not start (attempt $attempt)."
    done
    [ "$status" -eq 4 ] && exit 0 # a tool is missing: said so already
    if [ "$status" -eq 0 ]; then
        echo "e2e-jack: passed after $attempt attempt(s)."
        exit 0
    fi
    echo "e2e-jack: FAILED after $attempt attempt(s)." >&2
    exit 1
fi
program="$build/tests/programs/tv_jack_session"
seconds=3

if ! command -v jackd >/dev/null 2>&1; then
    echo "e2e-jack: jackd is not installed; skipped."
    exit 4
fi
for tool in jack_metro jack_rec jack_lsp; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "e2e-jack: $tool is not installed; skipped."
        exit 4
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
    exit 3
fi

if ! start_metro; then
    echo "e2e-jack: jack_metro did not start:" >&2
    cat "$work/metro.log" >&2
    exit 1
fi

# The player and the recorder are bounded too: a client stuck on a dead
# server must not hold the script.
timeout -k 5 120 "$program" play "$work" "$seconds" &
player=$!
jack_pids+=($player)
for i in $(seq 1 300); do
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
timeout -k 5 60 jack_rec -f "$work/played.wav" -d $((seconds + 2)) -b 24 "${outs[@]}" >"$work/rec.log" 2>&1 &
recorder=$!
jack_pids+=($recorder)
# Playing starts once the recorder listens to both outputs.
for i in $(seq 1 300); do
    [ "$(jack_lsp -c 2>/dev/null | grep -cE '^ +jackrec:')" -ge 2 ] && break
    sleep 0.1
done
# The server logs each xrun it sees (a cycle whose clients did not finish in
# time, or a cycle the dummy driver began late): those while playing count.
serverXruns() { grep -cE 'ProcessGraphAsyncMaster: Process error|JackTimedDriver::Process XRun' "$work/jackd.log" 2>/dev/null || true; }
before="$(serverXruns)"
touch "$work/go"

# A step that fails says which it was and how it ended (124: its time limit).
status=0
failed()
{
    echo "e2e-jack: $1 FAILED (exit code $2)." >&2
    status=1
}

wait "$player" || failed "the player (tv_jack_session play)" $?
wait "$recorder" || true
echo "$(($(serverXruns) - before))" >"$work/server-xruns"
if [ "$status" -ne 0 ]; then
    echo "e2e-jack: playing and recording failed." >&2
    exit 1
fi

"$program" check "$work" "$seconds" || failed "the check of what was played and recorded (tv_jack_session check)" $?

# A take through the record controller, as the program records one: the
# track and its file are checked. Then a take with one more port connected
# to the inputs than the one chosen. Then a take whose server goes mid-take
# (killed here) stops by itself for the device, and its track is kept.
take_program="$build/tests/programs/tv_jack_take"
if [ ! -x "$take_program" ]; then
    echo "e2e-jack: $take_program is missing (build first)." >&2
    status=1
else
    mkdir -p "$work/take" "$work/kill" "$work/extra"
    timeout -k 5 120 "$take_program" full "$work/take" "$seconds" || failed "the take of the clicks (tv_jack_take full)" $?
    # One more port connected to the second input while the first is chosen:
    # the take must still start.
    timeout -k 5 120 "$take_program" extra "$work/extra" &
    extra=$!
    for i in $(seq 1 300); do
        [ -e "$work/extra/ready" ] && break
        kill -0 "$extra" 2>/dev/null || break
        sleep 0.1
    done
    second="$(timeout -k 2 10 jack_lsp 2>/dev/null | grep -E '^Tarvellin[^:]*:in_2$' | head -n 1)"
    if [ -z "$second" ] || ! timeout -k 2 10 jack_connect system:capture_2 "$second"; then
        echo "e2e-jack: no second input to connect (${second:-none})." >&2
        status=1
    fi
    wait "$extra" || failed "the take with one more port (tv_jack_take extra)" $?
    timeout -k 5 120 "$take_program" kill "$work/kill" &
    taker=$!
    for i in $(seq 1 300); do
        [ -e "$work/kill/recording" ] && break
        kill -0 "$taker" 2>/dev/null || break
        sleep 0.1
    done
    if [ -e "$work/kill/recording" ]; then
        jack_stop 20 "${jack_pids[0]}"
    else
        echo "e2e-jack: the take to be cut short did not start." >&2
    fi
    wait "$taker" || failed "the take cut short (tv_jack_take kill)" $?
fi
xruns="$(cut -d' ' -f1 "$work/xruns" 2>/dev/null || echo '?') to the player, $(cat "$work/server-xruns") in the server's log"
if [ "$status" -eq 0 ]; then
    echo "e2e-jack: passed (xruns: $xruns)."
else
    for log in jackd metro rec; do
        echo "--- $log.log" >&2
        tail -n 20 "$work/$log.log" >&2
    done
    echo "e2e-jack: FAILED (xruns: $xruns)." >&2
fi
exit "$status"
