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
#
# CI shows only the tail of the whole log: a failed attempt writes its first
# failed step and what that step saw to $E2E_JACK_SUMMARY, and the last line
# printed says it.
if [ "${2:-}" != "--once" ]; then
    export E2E_JACK_SUMMARY
    E2E_JACK_SUMMARY="$(mktemp)"
    trap 'rm -f "$E2E_JACK_SUMMARY"' EXIT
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
    echo "e2e-jack: FAILED after $attempt attempt(s): $(cat "$E2E_JACK_SUMMARY" 2>/dev/null)" >&2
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

# A step that fails says which it was and what it saw; the first failure is
# the summary (the reason of those after it may follow from it).
status=0
summary=""
failed()
{
    echo "e2e-jack: $1 FAILED: $2" >&2
    status=1
    if [ -z "$summary" ]; then
        summary="$1: $2"
        [ -n "${E2E_JACK_SUMMARY:-}" ] && echo "$summary" >"$E2E_JACK_SUMMARY"
    fi
}
# What a program's log says of its failure: its first failed check, else its
# last line; with the exit code (124: its time limit).
reason()
{
    local log="$1" code="$2" line
    line="$(grep -m 1 'FAILED' "$log" 2>/dev/null)"
    [ -z "$line" ] && line="$(grep -v '^[[:space:]]*$' "$log" 2>/dev/null | tail -n 1)"
    line="$(echo "$line" | tr -s ' \t' ' ')"
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
        echo "stopped at its time limit (exit code $code); its last words: ${line:-none}"
    else
        echo "${line:-it said nothing} (exit code $code)"
    fi
}
# Runs a program's step to the end: what it said goes to its log, then here.
# run_step <log> <command...>
run_step()
{
    local log="$1" code
    shift
    "$@" >"$log" 2>&1
    code=$?
    cat "$log"
    return $code
}
# The end: the last line says how it went.
finish()
{
    local xruns
    xruns="$(cut -d' ' -f1 "$work/xruns" 2>/dev/null || echo '?') to the player, $(cat "$work/server-xruns" 2>/dev/null || echo '?') in the server's log"
    if [ "$status" -eq 0 ]; then
        echo "e2e-jack: passed (xruns: $xruns)."
        exit 0
    fi
    for log in jackd metro rec; do
        echo "--- $log.log" >&2
        tail -n 20 "$work/$log.log" >&2 2>/dev/null
    done
    echo "e2e-jack: FAILED (xruns: $xruns) at $summary" >&2
    exit 1
}

if ! start_jack 256; then
    echo "e2e-jack: the JACK server did not start:" >&2
    cat "$work/jackd.log" >&2
    [ -n "${E2E_JACK_SUMMARY:-}" ] && echo "the JACK server did not start: $(tail -n 1 "$work/jackd.log")" >"$E2E_JACK_SUMMARY"
    exit 3
fi

if ! start_metro; then
    cat "$work/metro.log" >&2
    failed "jack_metro" "it did not show its port in 30 s: $(tail -n 1 "$work/metro.log")"
    finish
fi

# wait_for_file <file> <process> <seconds>: until a test program leaves the
# file, ends, or the time is up.
wait_for_file()
{
    local i
    for i in $(seq 1 $(($3 * 10))); do
        [ -e "$1" ] && return 0
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# The player and the recorder are bounded too: a client stuck on a dead
# server must not hold the script.
timeout -k 5 120 "$program" play "$work" "$seconds" >"$work/player.log" 2>&1 &
player=$!
jack_pids+=($player)
wait_for_file "$work/ready" "$player" 30
if [ ! -e "$work/ready" ]; then
    kill "$player" 2>/dev/null
    wait "$player"
    code=$?
    cat "$work/player.log"
    failed "the player (tv_jack_session play)" "it did not open the JACK device in 30 s: $(reason "$work/player.log" $code)"
    finish
fi

outs=($(jack_lsp 2>/dev/null | grep -E '^Tarvellin[^:]*:out_[12]$'))
if [ "${#outs[@]}" -ne 2 ]; then
    kill "$player" 2>/dev/null
    failed "the player (tv_jack_session play)" "its output ports are missing; JACK's ports: $(jack_lsp 2>/dev/null | tr '\n' ' ')"
    finish
fi
timeout -k 5 60 jack_rec -f "$work/played.wav" -d $((seconds + 2)) -b 24 "${outs[@]}" >"$work/rec.log" 2>&1 &
recorder=$!
jack_pids+=($recorder)
# Playing starts once the recorder listens to both outputs.
listening=0
for i in $(seq 1 300); do
    listening="$(jack_lsp -c 2>/dev/null | grep -cE '^ +jackrec:')"
    [ "$listening" -ge 2 ] && break
    sleep 0.1
done
[ "$listening" -ge 2 ] || failed "the recorder (jack_rec)" "it listened to $listening of the player's 2 outputs after 30 s: $(tail -n 1 "$work/rec.log")"
# The server logs each xrun it sees (a cycle whose clients did not finish in
# time, or a cycle the dummy driver began late): those while playing count.
serverXruns() { grep -cE 'ProcessGraphAsyncMaster: Process error|JackTimedDriver::Process XRun' "$work/jackd.log" 2>/dev/null || true; }
before="$(serverXruns)"
touch "$work/go"

wait "$player"
code=$?
cat "$work/player.log"
[ "$code" -eq 0 ] || failed "the player (tv_jack_session play)" "$(reason "$work/player.log" $code)"
wait "$recorder" || true
echo "$(($(serverXruns) - before))" >"$work/server-xruns"
[ "$status" -eq 0 ] || finish

run_step "$work/check.log" "$program" check "$work" "$seconds" \
    || failed "the check of what was played and recorded (tv_jack_session check)" "$(reason "$work/check.log" $?)"

# A take through the record controller, as the program records one: the
# track and its file are checked. Then a take with one more port connected
# to the inputs than the one chosen. Then a take whose server goes mid-take
# (killed here) stops by itself for the device, and its track is kept.
take_program="$build/tests/programs/tv_jack_take"
if [ ! -x "$take_program" ]; then
    failed "the takes" "$take_program is missing (build first)"
    finish
fi
mkdir -p "$work/take" "$work/kill" "$work/extra"
# The server's log counts xruns the take's device may not hear of.
export TV_JACK_SERVER_LOG="$work/jackd.log"
run_step "$work/full.log" timeout -k 5 120 "$take_program" full "$work/take" "$seconds" \
    || failed "the take of the clicks (tv_jack_take full)" "$(reason "$work/full.log" $?)"
# One more port connected to the second input while the first is chosen:
# the take must still start.
timeout -k 5 120 "$take_program" extra "$work/extra" >"$work/extra.log" 2>&1 &
extra=$!
wait_for_file "$work/extra/ready" "$extra" 30
second="$(jack_lsp 2>/dev/null | grep -E '^Tarvellin[^:]*:in_2$' | head -n 1)"
if [ ! -e "$work/extra/ready" ]; then
    # One that ended says why below.
    kill -0 "$extra" 2>/dev/null && failed "the take with one more port (tv_jack_take extra)" "it did not get ready in 30 s"
elif [ -z "$second" ] || ! timeout -k 2 10 jack_connect system:capture_2 "$second"; then
    failed "the take with one more port (tv_jack_take extra)" "no second input to connect (${second:-none}); JACK's ports: $(jack_lsp 2>/dev/null | tr '\n' ' ')"
fi
wait "$extra"
code=$?
cat "$work/extra.log"
[ "$code" -eq 0 ] || failed "the take with one more port (tv_jack_take extra)" "$(reason "$work/extra.log" $code)"
timeout -k 5 120 "$take_program" kill "$work/kill" >"$work/kill.log" 2>&1 &
taker=$!
wait_for_file "$work/kill/recording" "$taker" 60
started=0
if [ -e "$work/kill/recording" ]; then
    started=1
    jack_stop 20 "${jack_pids[0]}"
fi
wait "$taker"
code=$?
cat "$work/kill.log"
if [ "$code" -ne 0 ]; then
    failed "the take cut short (tv_jack_take kill)" "$(reason "$work/kill.log" $code)"
elif [ "$started" -eq 0 ]; then
    failed "the take cut short (tv_jack_take kill)" "its take did not start in 60 s"
fi
finish
