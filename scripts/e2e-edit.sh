#!/usr/bin/env bash
# End-to-end: the real program opens a project of three generated tracks, one
# of them cut into pieces with fades, shows the Edit tab and draws the lanes
# with their waveforms; a screenshot of the window is sampled at named points.
# On a JACK dummy server the page is then edited with xdotool: a piece dragged
# and undone, a ruler range, S, Ctrl+C, Ctrl+V, Delete, Shift+S, Ctrl+X and a
# point added to the Volume line, then "Split here" of a right-click's menu, each
# checked in the saved project.
# Everything runs twice: bare, then under openbox.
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
# write_edit_project: the project as it starts, written again for each pass.
write_edit_project()
{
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
}

# Editing moves the playhead, which needs a device with a rate: a JACK dummy
# server of the script's own, where no sound card would be taken first.
with_device=0
if command -v jackd >/dev/null 2>&1 && ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    source "$root/scripts/jack-common.sh"
    start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
    with_device=1
fi

# Screenshots of each step stay in the build tree.
shots="$build/e2e-edit"
mkdir -p "$shots"

# waveform_pixels <shot>: pixels of an unselected lane's waveform (0x7d848d at
# alpha 0.9 over a piece) in the window.
waveform_pixels()
{
    convert "$1" -alpha off -fuzz 3% -fill black +opaque '#737A82' -fill white -opaque '#737A82' \
        -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

check_pixel() { expect_pixel "$work/edit.png" "$@"; }

# At the fit zoom the song (24 s, shown as 25 s) fills the 1136 px right of the
# lane headers; the timeline starts at (16, 126) in the window.
tx() { awk -v t="$1" 'BEGIN { printf "%d", 196 + t * 1136 / 25 + 0.5 }'; }
lane0=216 # the Vocal lane, below its fade handles
ruler=146

# track_pieces [name]: a track's pieces in the saved file, "start+length ..."
# (the Vocal track's by default).
track_pieces()
{
    /usr/bin/python3 - "$work/edit.tarvellin" "${1:-Vocal}" <<'PY'
import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
track = [t for t in root if t.get('name') == sys.argv[2]][0]
print(' '.join('%.2f+%.2f' % (float(r.get('start')), float(r.get('length'))) for r in track if r.tag == 'REGION'))
PY
}

# saved_line <name> <property>: a track's line as the file holds it.
saved_line()
{
    /usr/bin/python3 - "$work/edit.tarvellin" "$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
print([t for t in root if t.get('name') == sys.argv[2]][0].get(sys.argv[3], ''))
PY
}

# saved_pieces [name]: Ctrl+S, then the track's pieces as saved.
saved_pieces()
{
    save edit "$work/edit.tarvellin"
    track_pieces "$@"
}

# drag_mouse <y> <x from> <x to...>: the left button pressed at the first x,
# moved through the others at a hand's pace, released.
drag_mouse()
{
    local y="$1" x
    shift
    xdotool mousemove --window "$main" "$1" "$y" mousedown 1 sleep 0.05
    shift
    for x in "$@"; do
        xdotool mousemove --window "$main" "$x" "$y" sleep 0.05
    done
    xdotool mouseup 1
}

# edit_pass <pass>: the program opens the project and draws the page; with a
# device, the page is edited with the mouse and the keys, a screenshot per step.
edit_pass()
{
    local pass="$1" x got i
    step_shot() { shot "$shots/$pass-$1.png"; }
    write_edit_project
    start_app
    open_project "$work/edit.tarvellin" edit
    echo "e2e-edit: the project opened."

    # The Edit tab, right of the Mixer tab in the top bar.
    click "$main" 1163 33

    # The tracks load and their waveforms are drawn one after another.
    found=0
    for i in $(seq 1 $((limit * 2))); do
        shot "$work/edit.png"
        found="$(waveform_pixels "$work/edit.png")"
        [ "${found:-0}" -gt 20000 ] && break
        sleep 0.5
    done
    [ -n "${TARVELLIN_EDIT_SCREENSHOT:-}" ] && cp "$work/edit.png" "$TARVELLIN_EDIT_SCREENSHOT"
    cp "$work/edit.png" "$shots/$pass-0-opened.png"
    [ "${found:-0}" -gt 20000 ] || fail "the Edit tab shows no waveforms ($found waveform pixels)"
    echo "e2e-edit: the Edit tab draws the waveforms ($found pixels)."

    check_pixel 700 60 101113 "top bar"
    # The page starts under the top bar (y 66).
    check_pixel 8 100 101113 "the page beside its toolbar"
    check_pixel 1000 86 16181B "the Edit toolbar"
    check_pixel 205 142 16181B "the ruler's upper band"
    check_pixel 205 162 141619 "the ruler's lower band"
    check_pixel 100 250 1B1D21 "the selected first lane's header"
    check_pixel 17 200 5FD4B0 "its stripe"
    check_pixel 100 338 16181B "the second lane's header"
    check_pixel 33 413 ECEEF1 "the third lane's M, on"
    echo "e2e-edit: the page, toolbar, ruler and lane headers draw their colours."

    if [ "$with_device" = 0 ]; then
        end_app TERM
        echo "e2e-edit: no JACK server here; editing is not checked."
        return 0
    fi

    # A piece dragged 2 s to the right, then Ctrl+Z.
    x="$(tx 4.5)"
    drag_mouse "$lane0" "$x" $((x + 5)) $((x + 20)) $((x + 40)) $((x + 60)) $((x + 80)) $((x + 91))
    got="$(saved_pieces)"
    step_shot 1-moved
    case "$got" in 2.9*+7.50\ 11.00+8.00 | 3.0*+7.50\ 11.00+8.00) ;; *) fail "the dragged piece is not at 3 s: $got" ;; esac
    press ctrl+z
    got="$(saved_pieces)"
    step_shot 2-undone
    [ "$got" = "1.00+7.50 11.00+8.00" ] || fail "Ctrl+Z did not bring the piece back: $got"
    echo "e2e-edit: a piece was dragged and Ctrl+Z brought it back."

    # A ruler drag from 2 s to 6 s selects a range; the record-again bar shows at it.
    drag_mouse "$ruler" "$(tx 2)" "$(tx 2.5)" "$(tx 4)" "$(tx 5.5)" "$(tx 6)"
    wait_for_pixel $(($(tx 2) + 8)) 187 ECEEF1 "the record-again bar at the range"
    step_shot 3-range
    echo "e2e-edit: a ruler drag selected a range."

    # S cuts the selected Vocal track at the playhead, the range's start.
    press s
    got="$(saved_pieces)"
    step_shot 4-cut
    [ "$got" = "1.00+1.00 2.00+6.50 11.00+8.00" ] || fail "S did not cut at 2 s: $got"

    # A click selects the piece from 2 s; Ctrl+C; a ruler click at 20 s; Ctrl+V.
    click "$main" "$(tx 5)" "$lane0"
    press ctrl+c
    click "$main" "$(tx 20)" "$ruler"
    press ctrl+v
    got="$(saved_pieces)"
    step_shot 5-pasted
    case "$got" in "1.00+1.00 2.00+6.50 11.00+8.00 20."*"+6.50") ;; *) fail "Ctrl+V did not paste at 20 s: $got" ;; esac

    # The pasted piece is selected: Delete removes it.
    press Delete
    got="$(saved_pieces)"
    step_shot 6-deleted
    [ "$got" = "1.00+1.00 2.00+6.50 11.00+8.00" ] || fail "Delete did not remove the pasted piece: $got"
    echo "e2e-edit: S, Ctrl+C, Ctrl+V and Delete reached the page."

    # Shift+S at 15 s cuts every track; Ctrl+X then takes the Vocal piece after the cut.
    click "$main" "$(tx 15)" "$ruler"
    press shift+s
    got="$(saved_pieces Backing)"
    step_shot 7-cut-all
    # A click lands within a pixel (0.022 s) of 15 s.
    case "$got" in "0.00+1"[45].[09]?" 1"[45].[09]?"+"[89].[09]?) ;; *) fail "Shift+S did not cut the Backing track at 15 s: $got" ;; esac
    click "$main" "$(tx 17)" "$lane0"
    press ctrl+x
    got="$(saved_pieces)"
    step_shot 8-cut-piece
    case "$got" in "1.00+1.00 2.00+6.50 11.00+"[34].[09]?) ;; *) fail "Ctrl+X did not take the piece from 15 s: $got" ;; esac
    echo "e2e-edit: Shift+S and Ctrl+X reached the page."

    # The Volume tab; a click on the Vocal lane adds a point on its line at 0 dB.
    click "$main" 164 93
    click "$main" "$(tx 5)" "$lane0"
    save edit "$work/edit.tarvellin"
    step_shot 9-volume-point
    got="$(saved_line Vocal autoVolume)"
    case "$got" in 5.0[0-2]*:0.0000 | 4.9[89]*:0.0000) ;; *) fail "the click did not add a volume point at 5 s: '$got'" ;; esac
    echo "e2e-edit: a click in the Volume mode added a point to the line."

    # Back in the Pieces mode, a right-click on the Vocal piece at 5 s opens the
    # region menu at the mouse; its first item, "Split here", cuts there.
    click "$main" 101 93
    click "$main" "$(tx 5)" "$lane0" 3
    menu="$(wait_for_menu)" || fail "no menu after a right-click on a piece"
    step_shot 10-region-menu
    click "$menu" 40 12
    wait_for_window_gone "$menu" "the region menu did not close on a click on \"Split here\""
    # Without a window manager the keyboard goes back to the root window when the
    # menu closes, so a click on the top bar's empty middle gives it to the window
    # again (openbox does that by itself).
    [ "$pass" = plain ] && click "$main" 700 60
    wait_for_focus "$main"
    got="$(saved_pieces)"
    case "$got" in "1.00+1.00 2.00+"[23].[09][0-9]" "[45].[09][0-9]"+"[34].[45][0-9]" 11.00+"*) ;;
        *) fail "\"Split here\" of the region menu did not cut at 5 s: $got" ;;
    esac
    echo "e2e-edit: the region menu opened at the mouse and split the piece."
    end_app TERM
}

run_with_and_without_window_manager edit_pass
echo "e2e-edit: passed."
