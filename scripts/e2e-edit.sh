#!/usr/bin/env bash
# End-to-end: the real program opens a project of three generated tracks, one
# of them cut into pieces with fades, shows the Edit tab and draws the lanes
# with their waveforms; a screenshot of the window is sampled at named points.
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-edit.sh <build folder>
set -uo pipefail
e2e_name=e2e-edit
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

export HOME="$work/home"
mkdir -p "$HOME"

# Three tracks: a vocal-like tone in two pieces with fades, a backing and a bass.
sox -n -r 48000 -c 2 -b 16 "$work/vocal.wav" synth 20 sine 330 tremolo 0.5 80 vol 0.6 || fail "sox"
sox -n -r 48000 -c 2 -b 16 "$work/backing.wav" synth 24 sine 220 tremolo 0.3 60 vol 0.7 || fail "sox"
sox -n -r 48000 -c 1 -b 16 "$work/bass.wav" synth 22 sine 82 tremolo 0.8 70 vol 0.8 || fail "sox"
cat >"$work/edit.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="00000000000000000000000000000001" name="Vocal" relativeFile="vocal.wav" gainDb="0.0" pan="0.0"
         mute="0" solo="0" regionsEdited="1">
    <REGION start="1.0" offset="1.0" length="7.5" fadeIn="1.5" fadeOut="2.0"/>
    <REGION start="11.0" offset="11.0" length="8.0" fadeIn="0.0" fadeOut="3.0"/>
  </TRACK>
  <TRACK id="00000000000000000000000000000002" name="Backing" relativeFile="backing.wav" gainDb="0.0" pan="0.0"
         mute="0" solo="0"/>
  <TRACK id="00000000000000000000000000000003" name="Bass" relativeFile="bass.wav" gainDb="0.0" pan="0.0"
         mute="1" solo="0"/>
</SESSION>
XML

start_app
open_project "$work/edit.tarvellin" "Tarvellin 0.41.0 - edit"
echo "e2e-edit: the project opened."

# The Edit tab, right of the Mixer tab in the top bar.
xdotool mousemove --window "$main" 1163 33 click 1
sleep 0.5

# waveform_pixels <shot>: pixels of an unselected lane's waveform (0x7d848d at
# alpha 0.9 over a piece) in the window.
waveform_pixels()
{
    convert "$1" -alpha off -fuzz 3% -fill black +opaque '#737A82' -fill white -opaque '#737A82' \
        -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

# The tracks load and their waveforms are drawn one after another.
found=0
for i in $(seq 1 60); do
    shot "$work/edit.png"
    found="$(waveform_pixels "$work/edit.png")"
    [ "${found:-0}" -gt 20000 ] && break
    sleep 0.5
done
[ -n "${TARVELLIN_EDIT_SCREENSHOT:-}" ] && cp "$work/edit.png" "$TARVELLIN_EDIT_SCREENSHOT"
[ "${found:-0}" -gt 20000 ] || fail "the Edit tab shows no waveforms ($found waveform pixels)"
echo "e2e-edit: the Edit tab draws the waveforms ($found pixels)."

check_pixel() { expect_pixel "$work/edit.png" "$@"; }
check_pixel 700 60 101113 "top bar"
# The page starts under the top bar (y 66); its timeline at (16, 126).
check_pixel 8 100 101113 "the page beside its toolbar"
check_pixel 1000 86 16181B "the Edit toolbar"
check_pixel 205 142 16181B "the ruler's upper band"
check_pixel 205 162 141619 "the ruler's lower band"
check_pixel 100 250 1B1D21 "the selected first lane's header"
check_pixel 17 200 5FD4B0 "its stripe"
check_pixel 100 338 16181B "the second lane's header"
check_pixel 33 413 ECEEF1 "the third lane's M, on"
echo "e2e-edit: the page, toolbar, ruler and lane headers draw their colours."

end_app TERM
echo "e2e-edit: passed."
