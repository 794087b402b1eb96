# Shared by the JACK scripts: starts a private JACK server with the dummy
# driver and stops only the processes started here, by their ids (the
# server first in jack_pids, its clients after it).
# Sourced, not run. Needs: $work (a folder for the server's log) and
# $e2e_name (for messages).

jack_pids=()

# jack_script_needs <skip|fail> <tool>...: the script ends unless every tool
# is there (skipped, status 0, or failed) and the machine has no sound card,
# which the program would take before the JACK server (skipped).
jack_script_needs()
{
    local missing="$1" tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 && continue
        if [ "$missing" = fail ]; then
            echo "$e2e_name: $tool is missing (scripts/install-deps.sh installs it)." >&2
            exit 1
        fi
        echo "$e2e_name: $tool is not installed; skipped (scripts/install-deps.sh installs it)."
        exit 0
    done
    if grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
        echo "$e2e_name: this machine has a sound card, which the program takes first; skipped."
        exit 0
    fi
}

# A JACK client whose server is stuck can wait for ever: every call of the
# client tools made by the scripts has a limit.
jack_lsp() { timeout -k 2 20 jack_lsp "$@"; }
jack_rec() { timeout -k 5 120 jack_rec "$@"; }

# Whether a process started here still runs (an ended one waits as a zombie
# until it is reaped).
jack_running()
{
    local state
    state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
    [[ "$state" != Z* ]]
}

# Stops the given processes: SIGTERM, then SIGKILL for any still running
# after the given number of seconds.
jack_stop()
{
    local seconds="$1" pid i any
    shift
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
    done
    for i in $(seq 1 $((seconds * 10))); do
        any=0
        for pid in "$@"; do
            jack_running "$pid" && any=1
        done
        [ "$any" -eq 0 ] && break
        sleep 0.1
    done
    for pid in "$@"; do
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# The clients first, then the server: a client whose server has gone can
# hang in its own signal handler, and a server killed outright leaves its row
# in JACK's table of servers.
jack_cleanup()
{
    if [ ${#jack_pids[@]} -gt 1 ]; then
        jack_stop 10 "${jack_pids[@]:1}"
    fi
    if [ ${#jack_pids[@]} -gt 0 ]; then
        jack_stop 20 "${jack_pids[0]}"
    fi
    jack_pids=()
}

# start_jack <period> [realtime]: returns 1 when no server came up.
start_jack()
{
    local period="$1" realtime="${2:-}"
    export JACK_NO_AUDIO_RESERVATION=1
    export JACK_DEFAULT_SERVER="tarvellin-$$"
    # A client that answers the server's notices late is dropped after the
    # client timeout (500 ms by default): on a busy machine that is no fault.
    local flags=(--no-realtime -t 10000)
    [ -n "$realtime" ] && flags=(-R -t 10000)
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

# start_metro: jack_metro's clicks (120 BPM, 880 Hz at 0.5 for 20 ms) as the
# client "metro"; returns 1 when it did not come up ($work/metro.log says why).
start_metro()
{
    jack_metro -n metro -b 120 -f 880 -A 0.5 -D 20 >"$work/metro.log" 2>&1 &
    jack_pids+=($!)
    local i
    for i in $(seq 1 300); do
        jack_lsp 2>/dev/null | grep -q '^metro:' && return 0
        sleep 0.1
    done
    return 1
}

# metro_as_microphone: the program's settings under $XDG_CONFIG_HOME take
# jack_metro's clicks as the one (mono) input of a take.
metro_as_microphone()
{
    mkdir -p "$XDG_CONFIG_HOME/Tarvellin"
    cat >"$XDG_CONFIG_HOME/Tarvellin/Tarvellin.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="recordInput" val="metro"/>
  <VALUE name="recordChannel" val="0"/>
  <VALUE name="recordStereo" val="0"/>
</PROPERTIES>
XML
}
