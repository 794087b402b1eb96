#!/usr/bin/env bash
# End-to-end: drives the real program on a private X server with a home folder
# of its own: opening a project through the file dialog, playing, saving, the
# safety copy after a crash and after Ctrl+C, and a screenshot of the window.
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-app.sh <build folder>
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
program="$build/tarvellin"

for tool in Xvfb xdotool convert sox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "e2e-app: $tool is missing (scripts/install-deps.sh installs it)." >&2
        exit 1
    fi
done
if [ ! -x "$program" ]; then
    echo "e2e-app: $program is missing (build first)." >&2
    exit 1
fi

work="$(mktemp -d)"
pids=()
app=""
cleanup()
{
    local pid
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail()
{
    echo "e2e-app: FAILED: $*" >&2
    # What the screen showed, for whoever looks into it.
    [ -n "${TARVELLIN_E2E_FAILURE_SHOT:-}" ] && import -window root "$TARVELLIN_E2E_FAILURE_SHOT" 2>/dev/null
    [ -n "$app" ] && [ -f "$work/app.log" ] && tail -20 "$work/app.log" >&2
    exit 1
}

# A display of our own: the first free number from 71.
for n in $(seq 71 99); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
for i in $(seq 1 50); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
done

export HOME="$work/home"
mkdir -p "$HOME"
copies="$HOME/.config/Tarvellin/Safety copies"

# A project of generated audio.
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 4 sine 440 vol 0.3 || fail "sox"
cat >"$work/song.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="0123456789abcdef0123456789abcdef" name="tone" relativeFile="tone.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
</SESSION>
XML

window_named()
{
    xdotool search --name "$1" 2>/dev/null | head -1
}

# wait_for_window <title pattern> [seconds]: prints the window id.
wait_for_window()
{
    local w i
    for i in $(seq 1 $((${2:-10} * 10))); do
        w="$(window_named "$1")"
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

start_app()
{
    "$program" >"$work/app.log" 2>&1 &
    app=$!
    main="$(wait_for_window '^Tarvellin 0\.41\.0 - ' 15)" || fail "the main window did not appear"
}

# A click on the main window's own background gives it the keyboard.
focus_main()
{
    xdotool mousemove --window "$main" 700 300 click 1
    sleep 0.2
}

press()
{
    xdotool key "$@"
    sleep 0.3
}

click_add_bus()
{
    xdotool mousemove --window "$main" 370 33 click 1
    sleep 0.3
}

title() { xdotool getwindowname "$main" 2>/dev/null; }

wait_for_title()
{
    local i
    for i in $(seq 1 50); do
        [[ "$(title)" == $1 ]] && return 0
        sleep 0.1
    done
    fail "title '$(title)' is not '$1'"
}

# --- Open a project through the framework's own file dialog.
start_app
focus_main
press ctrl+o
dialog="$(wait_for_window '^Open project$' 5)" || fail "no open dialog"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 63)) click 1
sleep 0.2
xdotool type --delay 5 "$work/song.tarvellin"
press Return
press Return
wait_for_title "Tarvellin 0.41.0 - song"
echo "e2e-app: the project opened through the file dialog."

# --- Screenshot of the content, sampled at named points.
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$main")"
import -window root -crop "1360x860+$X+$Y" +repage "$work/window.png" 2>/dev/null || fail "screenshot"
[ -n "${TARVELLIN_SCREENSHOT:-}" ] && cp "$work/window.png" "$TARVELLIN_SCREENSHOT"
pixel()
{
    convert "$work/window.png" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6 | tr 'a-f' 'A-F'
}
check_pixel()
{
    local got
    got="$(pixel "$1" "$2")"
    [ "$got" = "$3" ] || fail "pixel ($1, $2) is $got, not $3 ($4)"
}
check_pixel 700 60 101113 "top bar"
check_pixel 541 33 17191C "Record's disc"
check_pixel 553 33 FF6B5E "Record's icon"
check_pixel 1103 48 5FD4B0 "the Mixer tab's bar"
check_pixel 600 830 22252A "the bottom line"
echo "e2e-app: the window draws its colours."

# --- Space plays (the position moves when a device runs; without one the
# status line says so).
focus_main
press space
press space

# --- A change, Ctrl+S, the file read back.
click_add_bus
wait_for_title "Tarvellin 0.41.0 - song \*"
focus_main
press ctrl+s
wait_for_title "Tarvellin 0.41.0 - song"
grep -q 'name="Bus 1"' "$work/song.tarvellin" || fail "the saved project has no Bus 1"
echo "e2e-app: a change was saved."

# --- Another change, its safety copy (written once a minute), a crash.
click_add_bus
wait_for_title "Tarvellin 0.41.0 - song \*"
for i in $(seq 1 90); do
    compgen -G "$copies/safety-copy-*.tarvellin" >/dev/null && break
    sleep 1
done
compgen -G "$copies/safety-copy-*.tarvellin" >/dev/null || fail "no safety copy after 90 s"
grep -q 'name="Bus 2"' "$copies"/safety-copy-*.tarvellin || fail "the safety copy lacks Bus 2"
kill -9 "$app"
wait "$app" 2>/dev/null
app=""
echo "e2e-app: a safety copy was written; the program was killed."

# --- The next start offers it back: Enter opens it, unsaved; Ctrl+S keeps it.
start_app
box="$(wait_for_window '^Bring back unsaved work\?$' 10)" || fail "no recovery box"
xdotool mousemove --window "$box" 5 5 click 1
press Return
wait_for_title "Tarvellin 0.41.0 - song \*"
# The box's window is gone: the main window takes the keyboard again.
for attempt in 1 2 3; do
    sleep 0.5
    xdotool windowfocus "$main" 2>/dev/null
    focus_main
    press ctrl+s
    [ "$(title)" = "Tarvellin 0.41.0 - song" ] && break
done
wait_for_title "Tarvellin 0.41.0 - song"
grep -q 'name="Bus 2"' "$work/song.tarvellin" || fail "the recovered change was not saved"
echo "e2e-app: the recovered work was saved."

# --- Ctrl+C after a change: the framework quits at once, the copy stays.
click_add_bus
wait_for_title "Tarvellin 0.41.0 - song \*"
kill -INT "$app"
for i in $(seq 1 50); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "the program did not end on SIGINT"
wait "$app" 2>/dev/null
app=""
grep -l 'name="Bus 3"' "$copies"/safety-copy-*.tarvellin >/dev/null 2>&1 || fail "SIGINT left no safety copy"
start_app
box="$(wait_for_window '^Bring back unsaved work\?$' 10)" || fail "no recovery box after SIGINT"
xdotool mousemove --window "$box" 5 5 click 1
press Escape
kill -INT "$app"
wait "$app" 2>/dev/null
app=""
echo "e2e-app: SIGINT kept the work for the next start."

# --- Export through the real dialog: File, Export audio, WAV 24-bit, a
# name, the progress window, the summary box, and the file decoded.
export_through_dialog()
{
    # Long enough that the progress window stays up a while.
    local seconds=180 dialog box i
    rm -f "$copies"/safety-copy-*.tarvellin
    sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth "$seconds" sine 330 vol 0.3 || fail "sox"
    cat >"$work/long.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="fedcba9876543210fedcba9876543210" name="long" relativeFile="long.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
</SESSION>
XML
    start_app
    focus_main
    press ctrl+o
    dialog="$(wait_for_window '^Open project$' 5)" || fail "no open dialog"
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 63)) click 1
    sleep 0.2
    xdotool type --delay 5 "$work/long.tarvellin"
    press Return
    press Return
    wait_for_title "Tarvellin 0.41.0 - long"
    sleep 3 # the track loads

    # File menu: down to "Export audio", into it, down to "WAV 24-bit".
    xdotool mousemove --window "$main" 174 33 click 1
    sleep 0.5
    press Down Down Down Down Down
    press Right
    press Down
    press Return
    dialog="$(wait_for_window '^Export audio$' 5)" || fail "no export dialog"
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 63)) click 1
    sleep 0.2
    press ctrl+a
    xdotool type --delay 5 "$work/e2e mix"
    # The first Return takes the folder from the path, the second saves.
    press Return
    press Return
    for i in $(seq 1 500); do
        [ -n "$(window_named '^Exporting e2e mix\.wav$')" ] && break
        sleep 0.02
    done
    [ -n "$(window_named '^Exporting e2e mix\.wav$')" ] || fail "no progress window"
    box="$(wait_for_window '^Export finished$' 60)" || fail "no summary box"
    xdotool mousemove --window "$box" 5 5 click 1
    press Return
    [ -f "$work/e2e mix.wav" ] || fail "the export wrote no e2e mix.wav"
    [ "$(soxi -b "$work/e2e mix.wav")" = 24 ] || fail "the export is not 24-bit"
    local length
    length="$(soxi -D "$work/e2e mix.wav")"
    awk -v l="$length" -v s="$seconds" 'BEGIN { exit !(l >= s - 0.01 && l <= s + 6) }' || fail "the export lasts $length s"
    local rms
    rms="$(sox "$work/e2e mix.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')"
    awk -v r="$rms" 'BEGIN { exit !(r > 0.05) }' || fail "the export is silent (RMS $rms)"
    kill -INT "$app"
    wait "$app" 2>/dev/null
    app=""
    echo "e2e-app: an export went through the dialog, its progress window and its summary ($length s, 24-bit)."
}
export_through_dialog

echo "e2e-app: passed."
