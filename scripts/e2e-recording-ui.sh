#!/usr/bin/env bash
# End-to-end: a take recorded through the real program's pages, under a
# private JACK dummy server with jack_metro as the microphone: R opens the
# set-up page, "metro" and a count-in of one bar are chosen, Start; the strip
# in the status line counts the beats down, then the time; R stops; the new
# track is selected and the timing box shows; a nudge moves it, Ctrl+Z puts
# it back and the track stays. A picture of the window is taken at each step
# and sampled at named points.
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-recording-ui.sh <build folder>
set -uo pipefail
e2e_name=e2e-recording-ui
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

source "$root/scripts/jack-common.sh"
jack_script_needs skip jackd jack_metro jack_lsp

# Pictures of each step are kept here when asked for.
keep="${TARVELLIN_E2E_RECORDING_SHOTS:-}"
step_shot()
{
    shot "$work/$1.png"
    [ -n "$keep" ] && mkdir -p "$keep" && cp "$work/$1.png" "$keep/$pass-$1.png"
}

# The colours the pages are drawn in.
panel=16181B
accent=5FD4B0
light=ECEEF1

# take_state: for a failure's message: whether the strip still shows a
# running take (the time in light grey), the takes on disk and who has the
# keyboard.
take_state()
{
    local timed takes
    takes="$(ls -l "$work/Recordings" 2>/dev/null | awk 'NR > 1 { print $NF, $5 }' | tr '\n' ';')"
    shot "$work/take-state.png"
    timed="$(count_colour "$work/take-state.png" 56x30+78+830 "$light")"
    echo "the strip shows ${timed:-0} pixels of a running time; takes on disk (name, bytes): ${takes:-none}," \
        "a moment later: $(ls -l "$work/Recordings" 2>/dev/null | awk 'NR > 1 { print $NF, $5 }' | tr '\n' ';'); $(focus_said)"
}

start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
start_metro || fail "jack_metro did not start: $(cat "$work/metro.log")"

# run_steps <pass>: the whole run, with a home folder of the pass's own.
run_steps()
{
pass="$1"
export HOME="$work/home-$pass"
mkdir -p "$HOME"
rm -f "$work/song.tarvellin"
write_project song tone 0123456789abcdef0123456789abcdef 48000 30 440
# At 20 BPM, the slowest tempo, each count-in beat lasts 3 s: long enough to
# be seen by a script that takes a second or more per picture on a busy
# machine.
sed -i 's/<SESSION /<SESSION gridBpm="20" /' "$work/song.tarvellin"
start_app
open_song

# page_shown <name>: a picture; whether it shows the set-up page's panel
# (its top left in top).
page_shown()
{
    step_shot "$1"
    top="$(panel_top "$work/$1.png")"
    [ -n "$top" ] && [ "$(pixel_of "$work/$1.png" 400 $((top + 200)))" = "$panel" ]
}

# wait_for_page <name>: the set-up page shows, and its panel's top has stayed
# where it is for 2 s (it moves as its warnings come and go: the silence
# warning comes after 1.5 s of silence). A picture of it is left.
wait_for_page()
{
    local i still=0 previous=""
    for i in $(seq 1 $((limit * 4))); do
        if page_shown "$1"; then
            [ "$top" = "$previous" ] && still=$((still + 1)) || still=0
            previous="$top"
            [ "$still" -ge 8 ] && return 0
        else
            still=0
            previous=""
        fi
        sleep 0.25
    done
    fail "the set-up page is not shown, or does not keep still ($1)"
}

# --- R opens the set-up page (no microphone was chosen yet). Its panel
# grows and shrinks with its warnings (JACK's silent "system" input gets the
# silence warning after 1.5 s): each click is placed from a fresh picture.
focus_main
press r
wait_for_page 1-setup
echo "$e2e_name: R opened the set-up page (its panel at y $top)."

# pick_from_list <x> <y below the panel's top> <item offset> <what> <picture>:
# once the page keeps still (its top read from a fresh picture, since the
# panel may have moved with its warnings), a click opens the list; once its
# menu shows, a click on the item that far below the list's middle; the menu
# goes.
pick_from_list()
{
    local menu
    wait_for_page "$5"
    # A list that opens and closes between two looks is seen by the watcher.
    watch_window_start '^menu$' $((limit + 10)) || fail "the window watcher did not start"
    click "$main" "$1" $((top + $2))
    if ! menu="$(wait_for_menu)"; then
        local seen
        watch_window_seen && seen="a list showed for a moment" || seen="no list showed at all"
        page_shown "$5-no-list" || true
        cp "$work/$5-no-list.png" "$build/$e2e_name-$pass-$5-no-list.png"
        fail "the $4 list did not open (clicked at $1, $((top + $2)); the panel's top is now at ${top:-none}; $seen; $(focus_said); picture $build/$e2e_name-$pass-$5-no-list.png)"
    fi
    watch_window_seen >/dev/null || true
    click "$main" "$1" $((top + $2 + $3))
    wait_for_window_gone "$menu" "the $4 list did not close on a click on an item"
}

# --- "metro" from the microphone list: the list opens below itself with
# items 30 px high, JACK's inputs in the order "system", "metro".
pick_from_list 680 146 $((16 + 46)) microphone 2-lists
# A count-in of one bar: the list right of the metronome switch, 376 px
# below the panel's top with the page's English texts; its second item.
pick_from_list 870 376 $((16 + 46)) count-in 3-metro
for i in $(seq 1 $((limit * 5))); do
    [ "$(settings_value countInBars)" = "1" ] && break
    sleep 0.2
done
[ "$(settings_value countInBars)" = "1" ] || fail "the count-in list did not take one bar (countInBars is '$(settings_value countInBars)')"
wait_for_page 4-chosen

# --- Start: the strip takes the status line's place and counts. (Return
# would open the microphone list, which has the keyboard since its click.)
bottom="$(panel_bottom "$work/4-chosen.png")"
click "$main" 869 $((bottom - 42))
# The strip is watched from the click on, in small quick pictures: the first
# beat must come, and then each picture of it seen must be new or the one
# just before (the count only goes down), until the time runs; at least three
# beats must show.
beats=()
counting=""
read -r wx wy _ <<<"$(window_box "$main")"
for _ in $(seq 1 $((limit * 10))); do
    import -window root -crop "56x30+$((wx + 78))+$((wy + 830))" +repage "$work/beat.png" 2>/dev/null || fail "screenshot"
    # A beat is drawn in the accent, the time in light grey: greenish
    # pixels tell them apart, whatever the digit's size.
    green="$(convert "$work/beat.png" -alpha off -depth 8 txt:- 2>/dev/null |
        awk -F'[(),]' '/srgb/ { if ($8 - $7 > 40) n++ } END { print n + 0 }')"
    if [ "$green" -le 3 ]; then
        [ -n "$counting" ] && break
        sleep 0.1
        continue
    fi
    if [ -z "$counting" ]; then
        counting=1
        [ -n "$keep" ] && mkdir -p "$keep" && cp "$work/beat.png" "$keep/$pass-5-count-in.png"
    fi
    seen="$(convert "$work/beat.png" -alpha off rgb:- | md5sum | cut -c1-32)"
    [ "${#beats[@]}" -gt 0 ] && [ "${beats[-1]}" = "$seen" ] && { sleep 0.1; continue; }
    for earlier in "${beats[@]}"; do
        [ "$earlier" = "$seen" ] && fail "a count-in beat came back after a later one"
    done
    beats+=("$seen")
    sleep 0.1
done
[ -n "$counting" ] || fail "the strip shows no count-in beat; now $(take_state); the settings' count-in: '$(settings_value countInBars)'"
[ "${#beats[@]}" -ge 3 ] || fail "the strip showed ${#beats[@]} count-in beats, not the count going down"
echo "$e2e_name: the strip showed ${#beats[@]} count-in beats in turn."
for i in $(seq 1 $((limit * 5))); do
    [ "$(settings_value recordInput)" = "metro" ] && break
    sleep 0.2
done
[ "$(settings_value recordInput)" = "metro" ] || fail "the take did not start with metro (recordInput is '$(settings_value recordInput)')"
for i in $(seq 1 $((limit * 4))); do
    step_shot 6-recording
    timed="$(count_colour "$work/6-recording.png" 56x30+78+830 "$light")"
    left="$(count_colour "$work/6-recording.png" 56x30+78+830 "$accent")"
    [ "${timed:-0}" -gt 10 ] && [ "${left:-0}" -eq 0 ] && break
    sleep 0.25
done
[ "${timed:-0}" -gt 10 ] && [ "${left:-0}" -eq 0 ] || fail "the strip shows no running time ($timed light, $left accent pixels)"
echo "$e2e_name: the strip counted in, then the time ran."
# A take shorter than half a second is dropped without a word, as a slip of
# the finger: R only once the time has gone on from the one first shown, a
# second or more. (On a busy machine the dummy server's frames can lag far
# behind the clock, so the strip is read, not a clock.)
crop "$work/6-recording.png" 56x30+78+830 "$work/time-first.png"
wait_for_change 56x30+78+830 "$work/time-first.png" "$work/time-later.png" \
    "the take's time does not go on from the one first shown"

# --- R stops; the new track is selected and the timing box shows.
focus_before_stop="$(focus_said)"
press r
# The take ends when the title marks the new track as unsaved work.
for i in $(seq 1 $((limit * 10))); do
    [[ "$(title)" == "$app_title - song *" ]] && break
    sleep 0.1
done
[[ "$(title)" == "$app_title - song *" ]] ||
    fail "title '$(title)' is not '$app_title - song *' after R; before R $focus_before_stop; now $(take_state)"
# On a busy machine the dummy server reports dropouts, which the program
# mentions in a box after the take: it is answered.
if box="$(wait_for_window '^Recording added$' 2)"; then
    echo "$e2e_name: the program reported dropouts of the dummy server; OK."
    answer_box "$box" Return
fi
box_x=322
box_y=301
wait_for_pixel $((box_x + 12)) $((box_y + 73)) "$panel" "the timing box's panel"
step_shot 7-stopped
grey_before="$(count_colour "$work/7-stopped.png" 108x38+$((box_x + 204))+$((box_y + 56)) 9BA1A9)"
[ "${grey_before:-0}" -gt 10 ] || fail "the timing box does not show 0 ms in grey"
# The take's strip is the selected one: drawn raised, where the song's
# strip beside it is not.
expect_pixel "$work/7-stopped.png" 200 120 1B1D21 "the new track's strip, selected"
expect_pixel "$work/7-stopped.png" 60 120 16181B "the song's strip, not selected"
echo "$e2e_name: R stopped the take, the new track is selected and the timing box shows."

# --- A nudge 10 ms later, then Ctrl+Z: the shift goes, the track stays.
# accent_in_timing_box <name>: a picture, and the accent's pixels in the
# box's shift field.
accent_in_timing_box()
{
    step_shot "$1"
    count_colour "$work/$1.png" 108x38+$((box_x + 204))+$((box_y + 56)) "$accent"
}
click "$main" $((box_x + 439)) $((box_y + 75))
for i in $(seq 1 $((limit * 4))); do
    moved="$(accent_in_timing_box 8-nudged)"
    [ "${moved:-0}" -gt 10 ] && break
    sleep 0.25
done
[ "${moved:-0}" -gt 10 ] || fail "the nudge did not move the track (no +10 ms in the accent)"
focus_main
press ctrl+z
for i in $(seq 1 $((limit * 4))); do
    back="$(accent_in_timing_box 9-undone)"
    [ "${back:-0}" -eq 0 ] && break
    sleep 0.25
done
[ "${back:-0}" -eq 0 ] || fail "Ctrl+Z did not take the nudge back"
save song "$work/song.tarvellin"
tracks="$(grep -c '<TRACK ' "$work/song.tarvellin")"
[ "$tracks" -eq 2 ] || fail "the project holds $tracks tracks after the undo, not the song and the take"
grep '<TRACK ' "$work/song.tarvellin" | grep -v 'relativeFile="tone.wav"' | grep -qE 'timingShift="[-0-9.e]*[1-9]' &&
    fail "the take keeps a shift after the undo"
echo "$e2e_name: the nudge moved the take and Ctrl+Z took only the nudge back."

# --- The timing box dragged far beyond the window's bottom right stays
# whole inside it: its outline's extent, measured before and after.
box_extent()
{
    convert "$1" -alpha off txt:- 2>/dev/null | awk '
        toupper($0) ~ /#376C5D/ { split($1, a, /[,:]/); x = a[1]; y = a[2]
            if (n++ == 0) { x0 = x1 = x; y0 = y1 = y }
            if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y }
        END { if (n) print x0, y0, x1 - x0 + 1, y1 - y0 + 1 }'
}
read -r bx by bw bh <<<"$(box_extent "$work/9-undone.png")"
[ -n "${bh:-}" ] || fail "the timing box's outline is not found"
xdotool mousemove --window "$main" $((bx + 150)) $((by + 24)) mousedown 1 sleep 0.05
for step in 1 2 3 4 5 6; do
    xdotool mousemove --window "$main" $((bx + 150 + step * 300)) $((by + 24 + step * 200)) sleep 0.1
done
xdotool mouseup 1
# The box is drawn where the drag left it, once it has moved.
for i in $(seq 1 $((limit * 4))); do
    step_shot 10-dragged
    read -r ax ay aw ah <<<"$(box_extent "$work/10-dragged.png")"
    [ "${ax:-0}" -gt "$bx" ] && [ "${ay:-0}" -gt "$by" ] && break
    sleep 0.25
done
[ "${ax:-0}" -gt "$bx" ] && [ "${ay:-0}" -gt "$by" ] || fail "the timing box did not move with the drag"
[ "${aw:-0}" -eq "$bw" ] && [ "${ah:-0}" -eq "$bh" ] ||
    fail "the dragged timing box is not whole in the window (${aw:-0} x ${ah:-0}, was $bw x $bh)"
echo "$e2e_name: the timing box dragged beyond the window stays whole inside it (at $ax, $ay)."
end_app 9
}

run_with_and_without_window_manager run_steps
echo "$e2e_name: passed."
