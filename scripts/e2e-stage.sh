#!/usr/bin/env bash
# End-to-end: the Stage page of the real program on a private X server. The
# Stage tab shows the stage with a circle per track; a circle dragged with
# the mouse pans its track and one Ctrl+Z takes it back; "Pop out" opens
# "Tarvellin - Stage" with the same view. Under a JACK dummy server (when
# jackd is installed and there is no sound card) the song plays, the two
# tracks in one spot become advice in that window, and its "Open EQ for ..."
# selects the quieter track and shows its equaliser in the main window.
# Before that, Tab pressed in the stage window switches the main window's
# view. Every
# step runs twice: without a window manager, then under openbox (the advice
# steps only without); a screenshot of each step stays in the build tree. Each step waits for what
# it can see. Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-stage.sh <build folder>
set -uo pipefail
e2e_name=e2e-stage
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

shots="$build/e2e-stage"
mkdir -p "$shots"

# Bass and Kick: the same low tone, the Kick quieter, a little right of the
# Bass and with its high-mid band lifted by 6 dB.
write_stage_project()
{
    sox -n -r 48000 -c 2 -b 16 "$work/Bass.wav" synth 60 sine 110 vol 0.3 || fail "sox"
    sox -n -r 48000 -c 2 -b 16 "$work/Kick.wav" synth 60 sine 110 vol 0.2 || fail "sox"
    cat >"$work/stage.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="b0000000000000000000000000000001" name="Bass" relativeFile="Bass.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
  <TRACK id="b0000000000000000000000000000002" name="Kick" relativeFile="Kick.wav" gainDb="0.0" pan="0.1" mute="0" solo="0" eq4Gain="6.0"/>
</SESSION>
XML
}

# The Stage page in the default window (1360 x 860, the effects panel
# hidden at first): the view at (0, 66); its stage card at x 16, 1014 wide;
# the plot from x 126 over 864 px, from y 140 down; the side panel at
# x 1044, its selected card 196 high; "Pop out" at (924, 73). The circles
# are looked for between y 130 and 770.
stage_top_x=523
stage_top_y=69
bass_x=558
plot_top=130
plot_bottom=770
selected_card="268x168+1060+80"
# The stage window at 1000 x 520 at (600, 0) on the screen: its advice card
# at (684, 208), the warning sign at (709, 232), "Open EQ for ..." centred at
# (788, 359).
window_width=1000
window_height=520

park_mouse() { xdotool mousemove --window "$main" 1200 250; }

# window_shot <window> <file>: that window's content.
window_shot() { import -window "$1" "$2" 2>/dev/null || fail "screenshot of window $1"; }

# near <RRGGBB> <RRGGBB> <tolerance>: every channel within it.
near()
{
    local a="$1" b="$2" t="$3" i x y
    [ ${#a} -eq 6 ] || return 1
    for i in 0 2 4; do
        x=$((16#${a:$i:2}))
        y=$((16#${b:$i:2}))
        [ $((x > y ? x - y : y - x)) -le "$t" ] || return 1
    done
}

# wait_for_colour <main|window id> <x> <y> <RRGGBB> <near|far> <what>: the
# pixel comes within 4 of the colour (near), or away from it (far).
wait_for_colour()
{
    local i got
    for i in $(seq 1 $((limit * 5))); do
        if [ "$1" = main ]; then shot "$work/now.png"; else window_shot "$1" "$work/now.png"; fi
        got="$(pixel_of "$work/now.png" "$2" "$3")"
        if near "$got" "$4" 4; then
            [ "$5" = near ] && return 0
        else
            [ "$5" = far ] && [ -n "$got" ] && return 0
        fi
        sleep 0.2
    done
    fail "pixel ($2, $3) is $got ($6)"
}

# wait_for_card <same|differs> <reference> <what>: the main page's selected
# card comes to be drawn as the reference, or other than it.
wait_for_card() { wait_for_area "$selected_card" "$1" "$2" "$3" exact; }

# plot_settled: waits until the circles stop moving (two looks a moment
# apart see the same plot).
plot_settled() { area_settled 900x640+100+120 "$work/plot-before.png" "the circles"; }

# circle_middle <shot> <x>: the middle between the topmost and the lowest
# pixel of the selected circle's outline (the accent) in that column.
circle_middle()
{
    convert "$1" -crop "1x$((plot_bottom - plot_top + 40))+$2+$((plot_top - 20))" +repage txt:- 2>/dev/null |
        awk -v top=$((plot_top - 20)) 'NR > 1 {
            split ($1, at, ","); y = at[2] + 0
            split ($2, c, /[(),]/); r = c[2] + 0; g = c[3] + 0; b = c[4] + 0
            if (r < 140 && g > 170 && b > 140 && g - r > 60) { if (first == "") first = y; last = y }
        } END { if (first != "") print int ((first + last) / 2) + top }'
}

have_jack=0
if command -v jackd >/dev/null 2>&1 && command -v jack_lsp >/dev/null 2>&1 &&
    ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    source "$root/scripts/jack-common.sh"
    start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
    have_jack=1
else
    echo "e2e-stage: no JACK dummy server here (jackd missing or a sound card present); the advice steps are not checked."
fi

run_steps()
{
    pass="$1"
    export HOME="$work/home-$pass"
    mkdir -p "$HOME"
    write_stage_project
    step_shot() { shot "$shots/$pass-$1.png"; }

    start_app
    open_project "$work/stage.tarvellin" stage
    park_mouse

    # --- The Stage tab shows the stage.
    click "$main" 1222 33
    park_mouse
    wait_for_colour main "$stage_top_x" "$stage_top_y" 131517 near "the stage card near its top"
    wait_for_colour main 1222 48 5FD4B0 near "the Stage tab's underline"
    plot_settled
    step_shot 1-stage
    echo "e2e-stage: the Stage tab shows the stage."

    # --- A drag of the Bass's circle pans it; Ctrl+Z takes it back.
    area_now "$selected_card" "$work/card-before.png"
    shot "$work/before-drag.png"
    local cy x step
    cy="$(circle_middle "$work/before-drag.png" "$bass_x")"
    [ -n "$cy" ] || fail "no selected circle at x $bass_x"
    xdotool mousemove --window "$main" "$bass_x" "$cy"
    sleep 0.2
    xdotool mousedown 1
    for step in 1 2 3 4 5 6; do
        x=$((bass_x - step * 25))
        xdotool mousemove --window "$main" "$x" "$cy"
        sleep 0.05
    done
    xdotool mouseup 1
    park_mouse
    wait_for_card differs "$work/card-before.png" "the drag did not change the Bass's pan"
    step_shot 2-dragged
    press ctrl+z
    wait_for_card same "$work/card-before.png" "Ctrl+Z did not take the pan back"
    step_shot 3-undone
    echo "e2e-stage: a circle dragged panned its track, and Ctrl+Z took it back."

    # --- "Pop out" opens the stage window with the view.
    click "$main" 969 88
    local stage_window
    stage_window="$(wait_for_window '^Tarvellin - Stage$')" || fail "Pop out opened no stage window"
    wait_for_colour "$stage_window" 280 3 131517 near "the stage card in the window"
    # At its own size, 560 x 400, also where a window manager frames it.
    local i size=""
    for i in $(seq 1 $((limit * 10))); do
        size="$(window_box "$stage_window" | cut -d' ' -f3-)"
        [ "$size" = "560 400" ] && break
        sleep 0.1
    done
    [ "$size" = "560 400" ] || fail "the stage window is $size, not 560 x 400"
    window_shot "$stage_window" "$shots/$pass-4-window.png"
    echo "e2e-stage: Pop out opened \"Tarvellin - Stage\"."

    # --- Tab in the stage window switches the main window's view.
    click "$stage_window" 60 25
    # Without a window manager a click gives an X window no keyboard focus.
    xdotool windowfocus --sync "$stage_window" 2>/dev/null || true
    xdotool key Tab
    wait_for_colour main 1222 48 5FD4B0 far "the main window still shows the stage after Tab"
    step_shot 5-after-tab
    echo "e2e-stage: Tab in the stage window switched the main window's view."

    # Under openbox the stage window does not take the wider size asked for
    # from outside, and its advice button needs 900 px: bare server only.
    if [ "$have_jack" -eq 1 ] && [ -n "$window_manager" ]; then
        echo "e2e-stage: the advice steps run on the bare server only."
    elif [ "$have_jack" -eq 1 ]; then
        # --- Playing: the two tracks in one spot become advice in the
        # window; its button opens the quieter one's equaliser in the main
        # window.
        click "$main" 501 33 # Play
        # Wider, and all of it on the screen (its right part would hang over
        # the screen's edge where it opened); it then covers Play, not Stop.
        xdotool windowsize "$stage_window" "$window_width" "$window_height"
        xdotool windowmove "$stage_window" 600 0
        wait_for_colour "$stage_window" $((window_width - 308)) 100 16181B near "the side panel in the wider window"
        wait_for_colour "$stage_window" 709 232 F2C94C near "the advice in the stage window"
        window_shot "$stage_window" "$shots/$pass-6-advice.png"
        shot "$work/before-eq.png"
        near "$(pixel_of "$work/before-eq.png" 871 619)" 5CCF7A 4 && fail "the Kick's equaliser shows already"
        click "$stage_window" 788 359
        wait_for_colour main 871 619 5CCF7A near "the Kick's equaliser (its high-mid dot at +6 dB) in the main window"
        step_shot 7-kick-equaliser
        click "$main" 449 33 # Stop
        echo "e2e-stage: the advice's \"Open EQ for Kick\" showed the Kick's equaliser in the main window."
    fi

    end_app 9
}

run_with_and_without_window_manager run_steps
echo "e2e-stage: all steps passed."
