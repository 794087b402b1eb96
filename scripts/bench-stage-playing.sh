#!/usr/bin/env bash
# Benchmark of the running program: the Stage page with a song of 32 tracks,
# each with volume, pan and reverb lines of 2,000 points, on a private X
# server and a JACK dummy server. It measures the processor time of the
# program's message thread (the main thread, which runs the timers, the
# stage's tick and every paint; from /proc/<pid>/task/<pid>/stat) and of the
# whole program over the same length of time stopped and then playing, and
# prints each as a share of one core beside the goal: the message thread
# playing <= 4 % of a core.
# Usage: scripts/bench-stage-playing.sh <build folder> [seconds, 60 by default]
set -uo pipefail
e2e_name=bench-stage-playing
seconds="${2:-60}"
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

goal_percent=4
tracks=32
points=2000

if ! command -v jackd >/dev/null 2>&1 || ! command -v jack_lsp >/dev/null 2>&1; then
    echo "$e2e_name: jackd is missing (scripts/install-deps.sh installs it); not measured."
    exit 0
fi
source "$root/scripts/jack-common.sh"
start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"

# The song: one tone the length of the measurement and more, used by every
# track; each track's lines move over the whole song.
song_seconds=$((seconds + 30))
sox -n -r 48000 -c 2 -b 16 "$work/Tone.wav" synth "$song_seconds" sine 220 vol 0.2 || fail "sox"
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<SESSION formatVersion="1" masterGainDb="0.0">'
    awk -v tracks="$tracks" -v points="$points" -v songlen="$song_seconds" 'BEGIN {
        for (t = 0; t < tracks; ++t) {
            volume = ""; pan = ""; reverb = ""
            for (k = 0; k < points; ++k) {
                x = songlen * k / points
                sep = k > 0 ? ";" : ""
                volume = volume sep sprintf ("%.6f:%.4f", x, -12 + 12 * sin (0.7 * x + t) ^ 2)
                pan = pan sep sprintf ("%.6f:%.4f", x, 0.8 * sin (0.3 * x + t))
                reverb = reverb sep sprintf ("%.6f:%.4f", x, -40 + 30 * sin (0.2 * x + t) ^ 2)
            }
            printf "  <TRACK id=\"c%031d\" name=\"Track %d\" relativeFile=\"Tone.wav\" gainDb=\"%.1f\" pan=\"%.3f\" reverbSend=\"-20.0\" mute=\"0\" solo=\"0\" autoVolume=\"%s\" autoPan=\"%s\" autoReverb=\"%s\"/>\n",
                t + 1, t + 1, -(t % 7) * 3, -1 + 2 * (t % 9) / 8, volume, pan, reverb
        }
    }'
    echo '</SESSION>'
} >"$work/stage-playing.tarvellin"

export HOME="$work/home"
mkdir -p "$HOME"
start_app
open_project "$work/stage-playing.tarvellin" stage-playing
xdotool mousemove --window "$main" 1200 250

# near <RRGGBB> <RRGGBB>: every channel within 4.
near()
{
    local a="$1" b="$2" i x y
    [ ${#a} -eq 6 ] || return 1
    for i in 0 2 4; do
        x=$((16#${a:$i:2}))
        y=$((16#${b:$i:2}))
        [ $((x > y ? x - y : y - x)) -le 4 ] || return 1
    done
}

# wait_for_near <x> <y> <RRGGBB> <what>: the main window comes to show about
# that colour there.
wait_for_near()
{
    local i got
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/now.png"
        got="$(pixel_of "$work/now.png" "$1" "$2")"
        near "$got" "$3" && return 0
        sleep 0.25
    done
    fail "pixel ($1, $2) is $got, not $3 ($4)"
}

# The Stage tab (its underline in the accent shows it is chosen) and the
# status pill's dot in its grey while stopped.
click "$main" 1222 33
wait_for_near 1222 48 5FD4B0 "the Stage tab's underline"
wait_for_near 120 87 9BA1A9 "the stopped pill's dot"

ticks_per_second="$(getconf CLK_TCK)"
# thread_ticks <tid>: utime + stime of one thread of the program, in clock ticks.
thread_ticks() { awk '{ sub (/^.*\) /, ""); print $12 + $13 }' "/proc/$app/task/$1/stat"; }
# program_ticks: the same for the whole program (its threads that ended included).
program_ticks() { awk '{ sub (/^.*\) /, ""); print $12 + $13 }' "/proc/$app/stat"; }

# measure <what>: the message thread's and the program's share of one core
# over the next $seconds seconds, into main_share and program_share.
measure()
{
    local m0 p0 t0 m1 p1 t1
    m0="$(thread_ticks "$app")" p0="$(program_ticks)" t0="$(date +%s.%N)"
    sleep "$seconds"
    m1="$(thread_ticks "$app")" p1="$(program_ticks)" t1="$(date +%s.%N)"
    kill -0 "$app" 2>/dev/null || fail "the program ended while $1"
    main_share="$(awk -v a="$m0" -v b="$m1" -v s="$t0" -v e="$t1" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / (e - s) }')"
    program_share="$(awk -v a="$p0" -v b="$p1" -v s="$t0" -v e="$t1" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / (e - s) }')"
}

# Stopped: the page shown, its tick at rest once the circles settled.
sleep 5
measure "stopped"
stopped_main="$main_share" stopped_program="$program_share"

# Playing: Play, then the pill's dot in the accent shows the song plays.
click "$main" 501 33
wait_for_near 120 87 5FD4B0 "the playing pill's dot"
measure "playing"
playing_main="$main_share" playing_program="$program_share"
wait_for_near 120 87 5FD4B0 "the song still playing at the end of the measurement"
click "$main" 449 33 # Stop
end_app 9

met="$(awk -v p="$playing_main" -v g="$goal_percent" 'BEGIN { print (p <= g) ? "met" : "MISSED" }')"
echo "Stage page in the running program, $tracks tracks with lines of $points points, ${seconds} s each, processor time as a share of one core:"
echo "  message thread (the main thread: timers, the stage's tick, paints): stopped $stopped_main %, playing $playing_main %; goal playing <= $goal_percent %: $met"
echo "  the whole program (audio, the JACK client and every other thread): stopped $stopped_program %, playing $playing_program %"
