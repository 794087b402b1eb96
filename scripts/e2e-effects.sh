#!/usr/bin/env bash
# End-to-end: the effects panel of the real program on a private X server. A
# project with two tracks opens on the Mixer page with the panel below it; a
# click on the second track's strip shows its equaliser; a drag of a dot on
# the curve, then Ctrl+Z, is one step; Ctrl+Z pressed while a dot is dragged
# ends the drag without another write. The compressor, pinned at the right,
# is turned there and its section follows; the master shows its panel, a
# crossover of the multiband picture is dragged and one Ctrl+Z takes the
# drag back. Every step runs twice: without a
# window manager, then under openbox; a screenshot of each step stays in the
# build tree. Each step waits for what it can see.
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-effects.sh <build folder>
set -uo pipefail
e2e_name=e2e-effects
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

shots="$build/e2e-effects"
mkdir -p "$shots"

# Vocal and Guitar; the Guitar's high-mid band lifted by 6 dB.
write_effects_project()
{
    sox -n -r 48000 -c 2 -b 16 "$work/Vocal.wav" synth 4 sine 440 vol 0.3 || fail "sox"
    sox -n -r 48000 -c 2 -b 16 "$work/Guitar.wav" synth 4 sine 330 vol 0.3 || fail "sox"
    cat >"$work/fx.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="a0000000000000000000000000000001" name="Vocal" relativeFile="Vocal.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
  <TRACK id="a0000000000000000000000000000002" name="Guitar" relativeFile="Guitar.wav" gainDb="0.0" pan="0.0" mute="0" solo="0" eq4Gain="6.0"/>
</SESSION>
XML
}

# Where the curve is in the default window (1360 x 860, the panel 338 high):
# 788 x 136 at (300, 570); its plot runs from x 301 over 786 pixels, from
# y 571 over 134 pixels, +-21 dB with 0 dB at y 638. The high-mid dot of a
# band at 3 kHz is at x 871: at y 638 for 0 dB, at y 619 for +6 dB. The
# crop leaves out the curve's rounded corners, which blend with the card.
curve_geometry="780x128+304+574"
dot_x=871
dot_y=619

# Away from every control, where no tip opens.
park_mouse()
{
    xdotool mousemove --window "$main" 500 300
}

# curve_now <file>: the curve as it is drawn now.
curve_now() { area_now "$curve_geometry" "$1"; }

# wait_for_curve <same|differs> <reference> <what>: the curve comes to be
# drawn as the reference, or other than it.
wait_for_curve() { wait_for_area "$curve_geometry" "$1" "$2" "$3" exact; }

# curve_settled <file>: waits until two looks at the curve, a moment apart,
# see the same picture, and leaves it in the file.
curve_settled() { area_settled "$curve_geometry" "$1" "the curve"; }

# The compressor section's Threshold knob with its value (the pinned panel
# hidden while it shows) and the master's multiband picture, inside its
# rounded corners.
section_geometry="85x112+300+570"
view_geometry="388x260+300+544"
# The crossover at 1 kHz: x = 302 + 384 * ln(50) / ln(1000).
crossover_x=519

wait_for_section() { wait_for_area "$section_geometry" "$@"; }
wait_for_view() { wait_for_area "$view_geometry" "$@"; }

section_settled() { area_settled "$section_geometry" "$1"; }
view_settled() { area_settled "$view_geometry" "$1"; }

# A held drag of the dot, in small steps as a hand moves.
drag_dot_to()
{
    local x y
    for step in 1 2 3 4 5 6; do
        x=$((dot_x + step * $1 / 6))
        y=$((dot_y + step * $2 / 6))
        xdotool mousemove --window "$main" "$x" "$y" sleep 0.05
    done
}

run_steps()
{
    pass="$1"
    export HOME="$work/home-$pass"
    mkdir -p "$HOME"
    write_effects_project
    step_shot() { shot "$shots/$pass-$1.png"; }

    start_app
    open_project "$work/fx.tarvellin" fx
    park_mouse

    # --- The first track's editor is there: chain list, the equaliser open.
    wait_for_pixel 310 690 0E0F11 "the curve's ground below the Vocal's editor"
    wait_for_pixel 150 640 23262B "the Equaliser row selected in the chain list"
    expect_pixel "$work/now.png" "$dot_x" 638 5CCF7A "the Vocal's high-mid dot at 0 dB"
    step_shot 1-vocal
    echo "e2e-effects: the panel shows the Vocal's equaliser."

    # --- A click on the Guitar strip shows the Guitar's equaliser.
    click "$main" 290 112
    park_mouse
    wait_for_pixel "$dot_x" "$dot_y" 5CCF7A "the Guitar's high-mid dot at +6 dB"
    step_shot 2-guitar
    curve_now "$work/curve-before.png"
    echo "e2e-effects: a click on the Guitar shows its equaliser."

    # --- A drag of the dot, then Ctrl+Z: one step.
    xdotool mousemove --window "$main" "$dot_x" "$dot_y" mousedown 1 sleep 0.05
    drag_dot_to 90 -40
    xdotool mouseup 1
    park_mouse
    wait_for_curve differs "$work/curve-before.png" "the drag did not move the dot"
    step_shot 3-dragged
    press ctrl+z
    wait_for_curve same "$work/curve-before.png" "one Ctrl+Z did not take the whole drag back"
    step_shot 4-undone
    echo "e2e-effects: a dot drag and one Ctrl+Z took it back."

    # --- Ctrl+Z while the dot is held ends the drag: it writes nothing more.
    xdotool mousemove --window "$main" "$dot_x" "$dot_y" mousedown 1 sleep 0.05
    drag_dot_to -60 30
    wait_for_curve differs "$work/curve-before.png" "the held drag did not move the dot"
    xdotool key ctrl+z
    curve_settled "$work/curve-at-key.png"
    drag_dot_to 120 -50
    curve_settled "$work/curve-moved-after-key.png"
    same_image "$work/curve-at-key.png" "$work/curve-moved-after-key.png" ||
        fail "the drag went on writing after Ctrl+Z"
    xdotool mouseup 1
    park_mouse
    step_shot 5-key-during-drag
    curve_now "$work/curve-released.png"
    same_image "$work/curve-at-key.png" "$work/curve-released.png" || fail "the release wrote something"
    # Whatever the key did, one more Ctrl+Z leaves the song as before the drag.
    press ctrl+z
    wait_for_curve same "$work/curve-before.png" "the drag's step is not the last one"
    step_shot 6-back
    echo "e2e-effects: Ctrl+Z during a drag ended it without another write."

    # --- The pinned compressor: its Threshold turned at the right, the
    # compressor's own section follows, one Ctrl+Z takes it back.
    click "$main" 120 720
    park_mouse
    wait_for_pixel 150 710 23262B "the Compressor row selected"
    section_settled "$work/comp-before.png"
    click "$main" 120 652
    park_mouse
    wait_for_pixel 1112 650 1B1D21 "the pinned panel beside the equaliser"
    step_shot 7-pinned
    xdotool mousemove --window "$main" 1168 661
    sleep 0.2
    xdotool mousedown 1
    for step in 1 2 3 4 5 6 7 8; do
        xdotool mousemove --window "$main" 1168 $((661 - 5 * step))
        sleep 0.05
    done
    xdotool mouseup 1
    park_mouse
    step_shot 8-pinned-turned
    click "$main" 120 720
    park_mouse
    wait_for_pixel 150 710 23262B "the Compressor row selected again"
    wait_for_section differs "$work/comp-before.png" "the section's Threshold did not follow the pinned one"
    step_shot 9-section-followed
    press ctrl+z
    wait_for_section same "$work/comp-before.png" "one Ctrl+Z did not take the turn back"
    echo "e2e-effects: the pinned Threshold turned, the section followed, one Ctrl+Z took it back."

    # --- The master: its panel (no hint), the multiband page, a crossover
    # dragged and one Ctrl+Z.
    click "$main" 1045 250
    park_mouse
    wait_for_pixel 150 550 23262B "the master's Equaliser row selected"
    step_shot 10-master
    click "$main" 150 584
    park_mouse
    wait_for_pixel 300 700 1B1F23 "the multiband picture"
    view_settled "$work/view-before.png"
    step_shot 11-multiband
    xdotool mousemove --window "$main" "$crossover_x" 680
    sleep 0.2
    xdotool mousedown 1
    for step in 1 2 3 4 5 6; do
        xdotool mousemove --window "$main" $((crossover_x + 8 * step)) 680
        sleep 0.05
    done
    xdotool mouseup 1
    park_mouse
    wait_for_view differs "$work/view-before.png" "the crossover did not move"
    step_shot 12-crossover-dragged
    press ctrl+z
    wait_for_view same "$work/view-before.png" "one Ctrl+Z did not take the crossover drag back"
    step_shot 13-crossover-undone
    echo "e2e-effects: the master's crossover dragged and taken back in one step."

    end_app 9
}

run_with_and_without_window_manager run_steps
echo "e2e-effects: all steps passed."
