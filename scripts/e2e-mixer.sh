#!/usr/bin/env bash
# End-to-end: the Mixer page of the real program on a private X server. A
# project with a bus that three tracks play into and one track that plays into
# the master opens on the Mixer page; a click on a strip widens it, a drag of
# its fader changes the level, Ctrl+Z puts it back; its name is edited, Return
# renames it and Ctrl+S at once saves. Every step runs twice: without a window
# manager, then under openbox.
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-mixer.sh <build folder>
set -uo pipefail
e2e_name=e2e-mixer
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

# The bus "Band" with Guitar, Bass and Keys, and Vocal to the master.
write_mixer_project()
{
    local name hertz
    for name in Guitar Bass Keys Vocal; do
        case "$name" in
            Guitar) hertz=330 ;;
            Bass) hertz=110 ;;
            Keys) hertz=660 ;;
            *) hertz=440 ;;
        esac
        sox -n -r 48000 -c 2 -b 16 "$work/$name.wav" synth 4 sine "$hertz" vol 0.3 || fail "sox"
    done
    cat >"$work/mix.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="b0000000000000000000000000000001" name="Band" isBus="1" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
  <TRACK id="a0000000000000000000000000000001" name="Guitar" relativeFile="Guitar.wav" output="b0000000000000000000000000000001" gainDb="0.0" pan="-0.5" mute="0" solo="0"/>
  <TRACK id="a0000000000000000000000000000002" name="Bass" relativeFile="Bass.wav" output="b0000000000000000000000000000001" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
  <TRACK id="a0000000000000000000000000000003" name="Keys" relativeFile="Keys.wav" output="b0000000000000000000000000000001" gainDb="0.0" pan="0.5" mute="0" solo="0"/>
  <TRACK id="a0000000000000000000000000000004" name="Vocal" relativeFile="Vocal.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
</SESSION>
XML
}

# The Guitar strip, wide (x 114 to 346 once selected), without the pointer on it.
guitar_strip()
{
    xdotool mousemove --window "$main" 680 640
    shot "$work/now.png"
    crop "$work/now.png" "232x390+114+72" "$1"
}

run_steps()
{
    pass="$1"
    export HOME="$work/home-$pass"
    mkdir -p "$HOME"
    write_mixer_project

    start_app
    open_project "$work/mix.tarvellin" mix
    # The page: the bus's strip (wide, selected), four narrow track strips,
    # the page behind the row, the master strip where the placeholder's
    # buttons were.
    wait_for_pixels "$work/mixer.png" 22 300 1B1D21 "the selected bus strip" \
        258 300 16181B "a narrow track strip at 258" 356 300 16181B "a narrow track strip at 356" \
        454 300 16181B "a narrow track strip at 454" 552 300 16181B "a narrow track strip at 552" \
        680 300 101113 "the page beside the row" 1030 250 16181B "the master strip"
    [ -n "${TARVELLIN_MIXER_SCREENSHOT:-}" ] && cp "$work/mixer.png" "$TARVELLIN_MIXER_SCREENSHOT-$pass.png"
    echo "e2e-mixer: the Mixer page shows the bus, its three tracks and the vocal beside the fixed strips."

    # --- A click on the Guitar strip's info line selects it: it widens, the bus narrows.
    click "$main" 290 112
    xdotool mousemove --window "$main" 680 640
    wait_for_pixels "$work/selected.png" 22 300 181B1E "the bus strip, narrow again" \
        120 300 1B1D21 "the Guitar strip, wide" 340 300 1B1D21 "the Guitar strip's right part" \
        356 300 16181B "the Bass strip, moved along"
    echo "e2e-mixer: a click widened the Guitar strip."

    # --- A drag of its fader from the 0 dB mark downwards changes the level.
    guitar_strip "$work/before.png"
    xdotool mousemove --window "$main" 293 157 mousedown 1 sleep 0.05
    for y in 170 190 210 240 270 300; do
        xdotool mousemove --window "$main" 293 "$y" sleep 0.05
    done
    xdotool mouseup 1
    xdotool mousemove --window "$main" 680 640
    # The value box (below the fader) comes to read another level.
    crop "$work/before.png" "60x22+264+430" "$work/value-before.png"
    wait_for_change "60x22+264+430" "$work/value-before.png" "$work/value-dragged.png" "the fader's value did not change"
    guitar_strip "$work/dragged.png"
    same_image "$work/before.png" "$work/dragged.png" && fail "the fader drag changed nothing"
    echo "e2e-mixer: a fader drag changed the level."

    # --- Ctrl+Z puts the level back: the strip is drawn as before the drag.
    focus_main
    press ctrl+z
    xdotool mousemove --window "$main" 680 640
    # The fader and its track (the meters beside it repaint on their own).
    crop "$work/before.png" "40x300+154+18" "$work/fader-before.png"
    wait_for_look "40x300+268+90" "$work/fader-before.png" "Ctrl+Z did not bring the fader back"
    echo "e2e-mixer: Ctrl+Z restored the level."

    # --- A double-click on the Guitar strip's name edits it; the typed name
    # and Return rename the track, and Ctrl+S right after, without a click,
    # saves: the keyboard is back with the main window.
    save mix "$work/mix.tarvellin"
    xdotool mousemove --window "$main" 680 640
    shot "$work/now.png"
    crop "$work/now.png" "150x22+130+80" "$work/name-before.png"
    xdotool mousemove --window "$main" 170 91 mousedown 1 sleep 0.05 mouseup 1 sleep 0.08 mousedown 1 sleep 0.05 mouseup 1
    xdotool mousemove --window "$main" 680 640
    wait_for_change "150x22+130+80" "$work/name-before.png" "$work/name-editing.png" "a double-click on the strip's name did not edit it"
    xdotool type --delay 5 "Lead guitar"
    press Return
    wait_for_title "$app_title - mix [*]"
    save mix "$work/mix.tarvellin"
    grep -q 'name="Lead guitar"' "$work/mix.tarvellin" || fail "the saved project does not hold the new name"
    echo "e2e-mixer: a strip renamed with Return, then Ctrl+S saved it without a click."

    end_app 9
}

run_with_and_without_window_manager run_steps
echo "e2e-mixer: all steps passed."
