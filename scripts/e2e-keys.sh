#!/usr/bin/env bash
# End-to-end: how soon the real program shows its answer to a key press, with
# the mouse still over its window. tv_key_latency presses Tab 1,000 times (the
# page switches, and the bar under the page tabs moves) and times each change
# on the screen. Every press must be shown without any other event to wake
# the program (one left in Xlib's queue would wait for the next mouse move),
# and within 100 ms, the goal. A late press is the machine's load when the
# time a main thread (the program's, the X server's or the timer's own)
# spent waiting for a processor covers its lateness; the timer prints it.
# Other late presses are let through up to 1 in 100: on a machine busy with
# builds (load 18-24 on 8 processors) one or two in 1,000 still come 130-720
# ms late while no watched main thread waited long enough to explain it, and
# the stage must not fail on those. Bare, then under openbox.
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-keys.sh <build folder> [presses, default 1000]
set -uo pipefail
e2e_name=e2e-keys
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

timer="$build/tests/programs/tv_key_latency"
[ -x "$timer" ] || fail "$timer is missing (build first)"
presses="${2:-1000}"

export HOME="$work/home"
mkdir -p "$HOME"

# key_pass <name>: the presses timed on a program of its own.
key_pass()
{
    start_app
    # The Mixer page shows, its tab's bar lit.
    wait_for_pixel 1103 48 5FD4B0 "the Mixer tab's bar"
    focus_main
    # The pointer rests over the window, away from every control, as a hand
    # rests on the mouse.
    xdotool mousemove --window "$main" 700 300
    echo "$e2e_name: $1"
    TV_KEY_LATENCY_PIDS="$app ${pids[0]}" TV_KEY_LATENCY_SPARE=$((presses / 100)) "$timer" "$main" 1000 48 340 "$presses" 100 ||
        fail "a key press was not shown, or too many were late (see above)"
    end_app INT
}

run_with_and_without_window_manager key_pass
echo "$e2e_name: passed."
