# Shared by the JACK scripts: starts a private JACK server with the dummy
# driver and stops only the processes started here, by their ids.
# Sourced, not run. Needs: $period (frames).

jack_pids=()

# Whether a process started here still runs (an ended one waits as a zombie
# until it is reaped).
jack_running()
{
    local state
    state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
    [[ "$state" != Z* ]]
}

# Clients first and the server last: a client whose server has gone can hang
# in its own signal handler. Whatever still runs after 20 s is killed (a
# killed server leaves its row in JACK's table of servers).
jack_cleanup()
{
    local pid i any
    for ((i = ${#jack_pids[@]} - 1; i >= 0; i--)); do
        kill "${jack_pids[i]}" 2>/dev/null || true
    done
    for i in $(seq 1 200); do
        any=0
        for pid in "${jack_pids[@]}"; do
            jack_running "$pid" && any=1
        done
        [ "$any" -eq 0 ] && break
        sleep 0.1
    done
    for pid in "${jack_pids[@]}"; do
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    jack_pids=()
}

# start_jack <period> [realtime]: returns 1 when no server came up.
start_jack()
{
    local period="$1" realtime="${2:-}"
    export JACK_NO_AUDIO_RESERVATION=1
    export JACK_DEFAULT_SERVER="tarvellin-$$"
    local flags=(--no-realtime)
    [ -n "$realtime" ] && flags=(-R)
    jackd "${flags[@]}" -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" >"$work/jackd.log" 2>&1 &
    jack_pids+=($!)
    local i
    for i in $(seq 1 300); do
        if jack_lsp >/dev/null 2>&1; then
            return 0
        fi
        if ! kill -0 "${jack_pids[-1]}" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    return 1
}
