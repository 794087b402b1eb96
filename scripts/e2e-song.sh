#!/usr/bin/env bash
# End-to-end: a new user's first song in the real program, on an X server of
# the script's own with a JACK dummy server whose microphone is jack_metro.
# The song is generated here (a backing track with drums and bass at 96 BPM,
# a sung-like vocal with hiss and a drifting pitch, three quiet tones), of a
# real song's length, in WAV, FLAC, Ogg, Opus and MP3. The program starts in
# English in an empty home and the user, through menus, keys and the mouse:
# adds the tracks, finds the tempo and bar 1, records a take with count-in and
# metronome and records a part of it again, trims, fades and moves a piece on
# the grid, draws a volume line over a range, works in the effects panel
# (equaliser band, noise reduction learned at the playhead, pitch correction
# in a key, the compressor from its pinned panel, ducking, the master's
# multiband crossover), drags a circle on the Stage page and follows its
# advice, pops the stage out and closes it, applies a genre preset, matches
# the loudness for streaming and exports the song and a range as WAV and MP3.
# Each step is checked in the saved project, in what the program plays (JACK's
# outputs captured) or on the screen; the exports' loudness is measured with
# libebur128. Midway the JACK server is stopped for 5 s and started again.
# At the end Ctrl+Z walks the whole undo history back, each press compared
# with the project as it was saved before that step, and Ctrl+Y walks it
# forward again; then the program quits, starts again and opens the project
# as it was saved.
# Everything runs on the bare server, then under openbox, where each dialog
# and box must stay in front of the main window. In the first pass the
# program is then switched to Korean and every page, effect section, panel,
# dialog and progress window is pictured in both languages (kept in
# build/e2e-song/).
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-song.sh <build folder>
set -uo pipefail
e2e_name=e2e-song
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

source "$root/scripts/jack-common.sh"
jack_script_needs fail jackd jack_metro jack_lsp jack_rec soxi lame flac oggenc opusenc mpg123
window_close="$build/tests/programs/tv_window_close"
[ -x "$window_close" ] || fail "$window_close is missing (build first)"
helper=(/usr/bin/python3 "$root/scripts/e2e-song.py")
shots="$build/e2e-song"
rm -rf "$shots"
mkdir -p "$shots"

# The song: 200 s at 96 BPM, its first bar 0.5 s in.
song_seconds=200
bpm=96
beat=0.625
bar_one=0.5
audio="$work/audio"
mkdir -p "$audio"
began=$SECONDS
"${helper[@]}" make "$audio" "$song_seconds" "$bpm" "$bar_one" || fail "the song could not be generated"
# The backing track as an MP3 (a downloaded backing track usually is), the
# vocal as FLAC; of the three tones one stays WAV, one becomes Ogg Vorbis and
# one Opus.
encoders=()
lame --quiet -b 192 "$audio/Backing track.wav" "$audio/Backing track.mp3" &
encoders+=($!)
flac --silent --force -o "$audio/Vocal.flac" "$audio/Vocal.wav" &
encoders+=($!)
oggenc --quiet -q 4 -o "$audio/Pad.ogg" "$audio/Pad.wav" &
encoders+=($!)
opusenc --quiet "$audio/Strings.wav" "$audio/Strings.opus" &
encoders+=($!)
for pid in "${encoders[@]}"; do
    wait "$pid" || fail "an encoder failed"
done
for f in "Backing track.mp3" Vocal.flac Shaker.wav Pad.ogg Strings.opus; do
    [ -s "$audio/$f" ] || fail "the encoder wrote no $f"
done
echo "$e2e_name: the song was generated in $((SECONDS - began)) s."

# The program speaks English unless the environment says Korean.
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES

start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
start_metro || fail "jack_metro did not start: $(cat "$work/metro.log")"

# ---------------------------------------------------------------- geometry
# The main window is 1360 x 860. Top bar (y 33): File 174, Add tracks... 265,
# Stop 449, Play 501, Record 553, the tabs Mixer 1103, Edit 1163, Stage 1222,
# Undo 1286, Redo 1326. The Edit page: its toolbar at y 93 (Pieces 101,
# Volume 164, Detect 741, + 1199, Fit 1238); its ruler at y 146; lane i from
# y 166 + 88 i, its header left of x 196, its S button at (79, 237 + 88 i);
# at the fit zoom time t lies at x 196 + t * 1136 / (song end * 1.03).
ruler=146
lane_top() { echo $((166 + 88 * $1)); }
fit_zoom="$(awk -v s="$song_seconds" 'BEGIN { printf "%.6f", 1136 / (s * 1.03) }')"
# fit_x <seconds>: the x of a time at the fit zoom.
fit_x() { awk -v t="$1" -v z="$fit_zoom" 'BEGIN { printf "%d", 196 + t * z + 0.5 }'; }
# beat_time <n>: the time of beat n of the grid.
beat_time() { awk -v n="$1" -v b="$beat" -v o="$bar_one" 'BEGIN { printf "%.4f", o + n * b }'; }
# The lanes, in the order the tracks are added.
lane_backing=0
lane_vocal=1
lane_take=5

# ------------------------------------------------------------------ helpers
step()
{
    echo "$e2e_name: [$pass, $((SECONDS - pass_began)) s] $*"
    check_assertions
    # For whoever looks into a step: TARVELLIN_E2E_HOLD_AT=<words of a step>
    # stops the script before that step with the program running, until the
    # script is stopped.
    if [ -n "${TARVELLIN_E2E_HOLD_AT:-}" ] && [[ "$*" == *"$TARVELLIN_E2E_HOLD_AT"* ]]; then
        echo "$e2e_name: held: DISPLAY=$DISPLAY main window $main HOME=$HOME JACK_DEFAULT_SERVER=$JACK_DEFAULT_SERVER; stop me: kill $$" >&2
        while true; do sleep 60; done
    fi
}

# focus_song: before keys, the main window has the keyboard; it takes it back
# by itself when a dialog, box or menu closes, on a bare X server too.
focus_song() { wait_for_focus "$main"; }

# menu_item_clicked <menu>: after a click on a menu's item, the menu gone
# and the keyboard back with the main window (the click gave it to the menu),
# on a bare X server too.
menu_item_clicked()
{
    wait_for_window_gone "$1" "$2"
    focus_song
}

# keep <name>: a picture of the window, kept in the build tree.
keep() { shot "$shots/$pass-$1.png"; }

# box_text <window>: what a box says, read back from its picture (for the
# log only: nothing is decided on it).
box_text()
{
    command -v tesseract >/dev/null 2>&1 || return 0
    import -window "$1" "$work/box.png" 2>/dev/null || return 0
    convert "$work/box.png" -resize 200% -negate -colorspace gray "$work/box-text.png" 2>/dev/null || return 0
    OMP_THREAD_LIMIT=1 timeout 60 tesseract "$work/box-text.png" - 2>/dev/null | grep -v '^[[:space:]]*$' | tr '\n' ' ' | cut -c1-400
}

# answer <title pattern> <key> [seconds] [log]: waits for the box, checks
# that it is in front of the main window, logs what it says when asked to,
# and answers it.
answer()
{
    local box
    box="$(wait_for_window "$1" "${3:-$limit}")" || fail "no box \"$1\""
    answer_window "$box" "$2" "${4:-}"
}
# answer_window <box> <key> [log]
answer_window()
{
    expect_in_front "$1" "the box \"$(xdotool getwindowname "$1")\""
    [ -n "${3:-}" ] && echo "$e2e_name:   the box \"$(xdotool getwindowname "$1")\" says: $(box_text "$1")"
    answer_box "$1" "$2"
}

# genre_report: the genre preset's report, a box of the same title as the
# progress window before it, but taller; prints its id.
genre_report()
{
    local i w
    for i in $(seq 1 $((limit * 20))); do
        for w in $(xdotool search --onlyvisible --name "^$(said "Genre preset: ")" 2>/dev/null); do
            [ "$(xwininfo -id "$w" 2>/dev/null | awk '/^ *Height:/ { print $2 }')" -gt 240 ] 2>/dev/null && echo "$w" && return 0
        done
        sleep 0.1
    done
    return 1
}

# Dropouts of the dummy server on a busy machine are reported in a box after
# a take; it is answered when it comes.
answer_if() { box="$(wait_for_window "$1" "$2")" && answer "$1" Return; }

# project_value <track name|SESSION> <property>
project_value() { "${helper[@]}" attr "$project" "$1" "$2"; }
pieces() { "${helper[@]}" pieces "$project" "$1"; }
# near <value> <expected> <tolerance>
near() { awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN { d = v - e; if (d < 0) d = -d; exit !(v != "" && d <= t) }'; }
# on_grid <seconds>: a beat of the grid, within 2 ms.
on_grid() { awk -v t="$1" -v b="$beat" -v o="$bar_one" 'BEGIN { n = (t - o) / b; d = (n - int(n + 0.5)) * b; if (d < 0) d = -d; exit !(d <= 0.002) }'; }

# Every undoable step of the run is saved and kept: snapshots[k] is the
# project after k steps, each one Ctrl+Z away from the one before.
snapshots=()
step_names=()
# saved <what>: Ctrl+S, and the project as it is now becomes the next
# snapshot.
saved()
{
    focus_song
    save song "$project"
    local n=${#snapshots[@]}
    cp "$project" "$work/$pass-snapshot-$n.tarvellin"
    snapshots+=("$work/$pass-snapshot-$n.tarvellin")
    step_names+=("$1")
}
# resave: Ctrl+S after a change that is not a step of its own.
resave()
{
    focus_song
    save song "$project"
}
# same_as <snapshot index> <what>: the project saved now holds the song of
# that snapshot.
same_as()
{
    local differs
    differs="$("${helper[@]}" same "${snapshots[$1]}" "$project")" || fail "$2: $differs"
}

# capture <file> <seconds>: what the program plays, from its JACK outputs.
capture()
{
    jack_rec -f "$1" -d "$2" -b 16 Tarvellin:out_1 Tarvellin:out_2 >"$work/rec.log" 2>&1 ||
        fail "jack_rec: $(cat "$work/rec.log")"
}

# accent_x <shot> <y>: the first x in that row drawn in the accent (the
# playhead's line), from the lanes' left edge on.
accent_x()
{
    convert "$1" -crop "1150x1+190+$2" +repage -alpha off txt:- 2>/dev/null |
        awk -F'[,:() ]+' '/srgb/ { if ($3 < 120 && $4 > 180 && $5 > 150 && $4 - $3 > 90) { print $1 + 190; exit } }'
}

# drag <x> <y> <x> <y>: pressed, moved there in eight steps at a hand's pace,
# released.
drag()
{
    local i
    xdotool mousemove --window "$main" "$1" "$2" sleep 0.1 mousedown 1 sleep 0.05
    for i in 1 2 3 4 5 6 7 8; do
        xdotool mousemove --window "$main" $(($1 + ($3 - $1) * i / 8)) $(($2 + ($4 - $2) * i / 8)) sleep 0.04
    done
    xdotool mouseup 1
}

park_mouse() { xdotool mousemove --window "$main" 700 60; }

# keep_root <name>: a picture of the whole screen (menus lie outside the
# window), kept in the build tree.
keep_root() { import -window root "$shots/$pass-$1.png" 2>/dev/null || fail "screenshot"; }

# file_menu [keys...]: the File menu, then the keys.
file_menu()
{
    focus_song
    click "$main" 174 33
    wait_for_menu >/dev/null || fail "no File menu"
    [ $# -eq 0 ] || press "$@"
}

# said <English title>: a box's title in the language of the pictures (the
# program's own translation, from its table); titles the program does not
# translate stay as they are.
declare -A korean=(
    ["Unsaved changes"]="저장하지 않은 변경 내용"
    ["Tempo found"]="템포를 찾았어요"
    ["Match loudness for streaming"]="스트리밍용 라우드니스 맞추기"
    ["Export finished"]="내보내기를 마쳤어요"
    ["Loudness matched"]="라우드니스를 맞췄어요"
    ["Loudness nearly matched"]="라우드니스를 거의 맞췄어요"
    ["Genre preset: "]="장르 프리셋: "
)
said()
{
    if [ "${lang:-en}" = ko ] && [ -n "${korean[$1]:-}" ]; then
        echo "${korean[$1]}"
    else
        echo "$1"
    fi
}

wait_for_setting()
{
    local i
    for i in $(seq 1 $((limit * 5))); do
        [ "$(settings_value "$1")" = "$2" ] && return 0
        sleep 0.2
    done
    fail "the setting $1 is '$(settings_value "$1")', not '$2'"
}

# --------------------------------------------------------------- the steps

# The Edit page with the whole song in view.
show_edit()
{
    click "$main" 1163 33
    wait_for_pixel 1163 48 5FD4B0 "the Edit tab's underline"
}
show_mixer()
{
    click "$main" 1103 33
    wait_for_pixel 1103 48 5FD4B0 "the Mixer tab's underline"
}
fit()
{
    click "$main" 1238 93
}

# select_lane <index>: a click on the lane's header selects its track.
select_lane() { click "$main" 100 $(($(lane_top "$1") + 20)); }

# playhead_at <seconds>: a click on the ruler at the fit zoom, which snaps to
# the grid's nearest beat.
playhead_at()
{
    fit
    click "$main" "$(fit_x "$1")" "$ruler"
}

# add_tracks <file...>: "Add tracks...", the paths typed into its name field
# (separated by commas), Return.
add_tracks()
{
    local dialog names="" f
    for f in "$@"; do
        names+="${names:+, }$audio/$f"
    done
    click "$main" 265 33
    dialog="$(wait_for_window '^Select audio files to add$')" || fail "\"Add tracks...\" opened no dialog"
    expect_in_front "$dialog" "the dialog of \"Add tracks...\""
    [ -n "${tour:-}" ] && window_picture "$dialog" add-tracks
    click_file_name "$dialog"
    xdotool type --delay 5 "$names"
    press Return
    wait_for_window_gone "$dialog" "the dialog of \"Add tracks...\" did not close on Return"
}

# waveforms_drawn <lanes>: each of the first lanes shows a waveform (grey, or
# the accent in the selected lane).
waveforms_drawn()
{
    local i n top
    shot "$work/lanes.png"
    for i in $(seq 0 $(($1 - 1))); do
        top="$(lane_top "$i")"
        n="$(convert "$work/lanes.png" -crop "1080x60+200+$((top + 14))" +repage -alpha off -fuzz 12% \
            -fill black +opaque '#737A82' -fill white -opaque '#737A82' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)"
        m="$(convert "$work/lanes.png" -crop "1080x60+200+$((top + 14))" +repage -alpha off -fuzz 12% \
            -fill black +opaque '#5FD4B0' -fill white -opaque '#5FD4B0' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)"
        [ $((${n:-0} + ${m:-0})) -ge 150 ] || return 1
    done
}

step_start()
{
    step "start in English, in an empty home; the project saved at once"
    start_app
    wait_for_title "$app_title - Untitled"
    wait_for_pixels "$work/start.png" 700 60 101113 "the top bar" 553 33 FF6B5E "Record's icon" \
        1103 48 5FD4B0 "the Mixer tab's bar"
    keep 01-start
    # Choosing English in the File menu changes nothing: the program started
    # in English. (The pointer rests where nothing is lit or shows a tip.)
    xdotool mousemove --window "$main" 500 400
    area_settled 1360x800+0+0 "$work/start-english.png"
    file_menu Down Down Down Down Down Down Right
    wait_for_menu 2 >/dev/null || fail "no Language menu"
    press Return
    wait_for_setting tooltipLanguage en
    xdotool mousemove --window "$main" 500 400
    wait_for_area 1360x800+0+0 same "$work/start-english.png" "choosing English changed the window: it did not start in English"
    # Ctrl+S on a new project asks where to save it.
    focus_song
    press ctrl+s
    local dialog
    dialog="$(wait_for_window '^Save project as$')" || fail "Ctrl+S on a new project opened no dialog"
    expect_in_front "$dialog" "the dialog \"Save project as\""
    click_file_name "$dialog"
    press ctrl+a
    xdotool type --delay 5 "$HOME/song"
    # Return after a whole path saves.
    press Return
    wait_for_title "$app_title - song"
    [ -f "$project" ] || fail "\"Save project as\" wrote no $project"
    cp "$project" "$work/$pass-snapshot-0.tarvellin"
    snapshots=("$work/$pass-snapshot-0.tarvellin")
    step_names=("the empty project")
}

step_add_tracks()
{
    step "\"Add tracks...\": the backing track (MP3) and the vocal (FLAC), then three more (WAV, Ogg, Opus)"
    add_tracks "Backing track.mp3" "Vocal.flac"
    wait_for_title "$app_title - song \*"
    saved "Add tracks: backing and vocal"
    [ "$(grep -c '<TRACK ' "$project")" -eq 2 ] || fail "the project holds $(grep -c '<TRACK ' "$project") tracks, not 2"
    [ "$(project_value "Backing track" relativeFile)" = "../audio/Backing track.mp3" ] ||
        fail "the backing track's file is '$(project_value "Backing track" relativeFile)'"
    add_tracks Shaker.wav Pad.ogg Strings.opus
    wait_for_title "$app_title - song \*"
    saved "Add tracks: the three tones"
    local name
    for name in "Backing track" Vocal Shaker Pad Strings; do
        [ -n "$(project_value "$name" id)" ] || fail "the project has no track \"$name\""
    done
    show_edit
    local i
    for i in $(seq 1 $((limit * 2))); do
        waveforms_drawn 5 && break
        sleep 0.5
    done
    waveforms_drawn 5 || fail "not every lane shows its waveform (kept: $shots/$pass-02-lanes.png)"
    keep 02-lanes
}

step_tempo()
{
    step "the tempo and bar 1 from the backing track"
    select_lane "$lane_backing"
    click "$main" 741 93
    local box
    box="$(wait_for_window '^Tempo (found|: only a guess)$' $((limit * 2)))" || fail "Detect showed no answer"
    [ "$(xdotool getwindowname "$box")" = "Tempo found" ] || fail "the tempo is only a guess: $(box_text "$box")"
    answer '^Tempo found$' Return
    resave
    near "$(project_value SESSION gridBpm)" "$bpm" 0.05 || fail "the grid's tempo is $(project_value SESSION gridBpm), not $bpm"
    [ "$(project_value SESSION gridOn)" = 1 ] || fail "the grid is not on"
    local offset
    offset="$(project_value SESSION gridOffset)"
    near "$offset" "$bar_one" 0.03 || fail "bar 1 is at $offset s, not at $bar_one s"
    echo "$e2e_name:   $(project_value SESSION gridBpm) BPM, bar 1 at $offset s."
    # The ruler's menu moves bar 1 by a beat: later, then earlier again.
    local later earlier
    click "$main" 700 "$ruler" 3
    menu="$(wait_for_menu)" || fail "no menu on the ruler"
    ruler_menu_item 137 "Bar 1: one beat later"
    resave
    later="$(project_value SESSION gridOffset)"
    near "$later" "$(awk -v o="$offset" -v b="$beat" 'BEGIN { print o + b }')" 0.001 || fail "one beat later put bar 1 at $later s"
    click "$main" 700 "$ruler" 3
    menu="$(wait_for_menu)" || fail "no menu on the ruler"
    ruler_menu_item 116 "Bar 1: one beat earlier"
    resave
    earlier="$(project_value SESSION gridOffset)"
    near "$earlier" "$offset" 0.001 || fail "one beat earlier put bar 1 at $earlier s, not back at $offset s"
    bar_one="$offset"
}

# ruler_menu_item <y> <text>: a click on the ruler menu's item at that
# height (its items keep their places whether a range is selected or not:
# "Bar 1: one beat earlier" at 116, "... later" at 137).
ruler_menu_item()
{
    click "$menu" 60 "$1"
    menu_item_clicked "$menu" "the ruler menu did not close on \"$2\""
}

# wait_for_page: the set-up page shows and its panel's top has kept still for
# 2 s; its top is left in top, its picture in $work/page.png.
wait_for_page()
{
    local i still=0 previous=""
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/page.png"
        top="$(panel_top "$work/page.png")"
        if [ -n "$top" ] && [ "$(pixel_of "$work/page.png" 400 $((top + 200)))" = 16181B ]; then
            [ "$top" = "$previous" ] && still=$((still + 1)) || still=0
            previous="$top"
            [ "$still" -ge 6 ] && return 0
        else
            still=0
            previous=""
        fi
        sleep 0.25
    done
    fail "the record set-up page is not shown, or does not keep still"
}
# pick_from_list <x> <y below the panel's top> <item offset> <what>: a click
# opens the list, a click on the item that far below the list's middle.
pick_from_list()
{
    local list
    wait_for_page
    click "$main" "$1" $((top + $2))
    list="$(wait_for_menu)" || fail "the $4 list did not open"
    click "$main" "$1" $((top + $2 + $3))
    menu_item_clicked "$list" "the $4 list did not close on a click on an item"
}

step_take()
{
    step "a take of 6 s through the record set-up page, with a count-in of one bar and the metronome"
    show_edit
    # The playhead on bar 17.
    take_at="$(beat_time 64)"
    playhead_at "$take_at"
    focus_song
    press r
    wait_for_page
    [ -n "${tour:-}" ] && keep record-setup
    # "metro", the second of JACK's inputs, from the microphone list; the
    # metronome switched on; the second item of the count-in list, one bar.
    pick_from_list 680 146 $((16 + 46)) microphone
    wait_for_page
    click "$main" 558 $((top + 375))
    wait_for_setting metronomeOn 1
    pick_from_list 870 375 $((16 + 43)) count-in
    wait_for_setting countInBars 1
    wait_for_page
    keep 03-record-setup
    bottom="$(panel_bottom "$work/page.png")"
    # What the program plays from the start on: the count-in's clicks, then
    # the song.
    capture "$work/count-in.wav" 6 &
    local capturing=$!
    for i in $(seq 1 $((limit * 10))); do
        timeout -k 2 10 jack_lsp -c 2>/dev/null | grep -q '^ *jackrec:' && break
        sleep 0.1
    done
    click "$main" 869 $((bottom - 42))
    local i
    take=""
    for i in $(seq 1 $((limit * 10))); do
        take="$(compgen -G "$HOME/Recordings/Recording *.wav" | head -1)"
        [ -n "$take" ] && break
        sleep 0.1
    done
    [ -n "$take" ] || fail "Start recording started no take"
    # 6 s of 24-bit mono at 48 kHz, and the header.
    for i in $(seq 1 $((limit * 10))); do
        [ "$(stat -c %s "$take")" -ge $((44 + 6 * 48000 * 3)) ] && break
        sleep 0.1
    done
    keep 04-recording
    press r
    wait_for_title "$app_title - song \*"
    answer_if '^Recording added$' 3
    wait "$capturing" || fail "the capture of the count-in failed"
    [ "$(soxi -b "$take")" = 24 ] && [ "$(soxi -r "$take")" = 48000 ] && [ "$(soxi -c "$take")" = 1 ] ||
        fail "the take is not 24-bit 48 kHz mono: $(soxi "$take")"
    take_length="$(soxi -D "$take")"
    near "$take_length" 6.6 0.8 || fail "the take is $take_length s long, not about 6 s"
    # jack_metro's clicks, every 0.5 s, are in the take.
    local clicks
    # jack_metro's clicks: one every half second, each alone in silence, of
    # 880 Hz. (Their count, not their spacing: the dummy server's dropouts
    # on a busy machine cost the take a few periods of 5 ms now and then.
    # The pitch is each click's own, the median over them: the whole take's
    # spectrum is a comb set by the clicks' spacing, and one such dropout
    # moved its strongest line to 893.8 Hz.)
    local clicks expected hertz
    clicks="$("${helper[@]}" isolated "$take" 0.2 | wc -l)"
    expected="$(awk -v l="$take_length" 'BEGIN { printf "%d", l / 0.5 }')"
    hertz="$("${helper[@]}" peak "$take")"
    if [ $((clicks - expected)) -gt 2 ] || [ $((expected - clicks)) -gt 2 ] || ! near "$hertz" 880 12; then
        cp "$take" "$shots/$pass-take.wav"
        fail "the take ($shots/$pass-take.wav) holds $clicks clicks of $hertz Hz, not about $expected of jack_metro's 880 Hz"
    fi
    # The count-in: before the song, the metronome's clicks alone, each
    # after a silence; a bar of four beats (the song follows the last of them
    # without a silence).
    local count_in
    count_in="$("${helper[@]}" isolated "$work/count-in.wav" 0.2 | wc -l)"
    if [ "$count_in" -lt 3 ] || [ "$count_in" -gt 5 ]; then
        cp "$work/count-in.wav" "$shots/$pass-count-in.wav"
        fail "the program played $count_in clicks alone before the song ($shots/$pass-count-in.wav), not a bar's count-in"
    fi
    echo "$e2e_name:   a take of $take_length s with $clicks clicks of $hertz Hz; $count_in clicks of the count-in were heard before the song."
    # The timing box comes after a take; T closes it. K switches the
    # metronome off again, so that only the song is heard from here on.
    focus_song
    press t k
    wait_for_setting metronomeOn 0
    saved "the take"
    [ -n "$(project_value "Recording 1" id)" ] || fail "the take is not the track \"Recording 1\""
    case "$(project_value "Recording 1" recordedWith)" in metro*) ;; *) fail "the take does not say it was recorded from metro" ;; esac
    read -r take_start take_len _ <<<"$(pieces "Recording 1")"
    near "$take_start" "$take_at" 0.15 || fail "the take starts at $take_start s, not at the playhead ($take_at s)"
    take_end="$(awk -v s="$take_start" -v l="$take_len" 'BEGIN { printf "%.4f", s + l }')"
}

# zoom_at_take: the fit zoom, the playhead on the take's bar, then "+" four
# times, which zooms around the playhead; sets zoom and playhead_x, so that
# time t lies at playhead_x + (t - take_at) * zoom.
zoom_at_take()
{
    playhead_at "$take_at"
    local i
    for i in 1 2 3 4; do
        click "$main" 1199 93
    done
    zoom="$(awk -v z="$fit_zoom" 'BEGIN { printf "%.4f", z * 1.6 ^ 4 }')"
    park_mouse
    # The playhead's line below the lanes, once the zoom is drawn.
    local previous="" x
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/zoomed.png"
        x="$(accent_x "$work/zoomed.png" 720)"
        [ -n "$x" ] && [ "$x" = "$previous" ] && break
        previous="$x"
        sleep 0.25
    done
    [ -n "$x" ] || fail "no playhead below the lanes"
    playhead_x="$x"
}
# zx <seconds>: its x at the zoom.
zx() { awk -v t="$1" -v p="$playhead_x" -v a="$take_at" -v z="$zoom" 'BEGIN { printf "%d", p + (t - a) * z + 0.5 }'; }

step_record_again()
{
    step "a part of the take recorded again"
    zoom_at_take
    # The range from the third to the sixth beat of the take's bar.
    again_start="$(beat_time 67)"
    again_end="$(beat_time 70)"
    drag "$(zx "$again_start")" "$ruler" "$(zx "$again_end")" "$ruler"
    # The record-again bar, a light card just under the ruler at the range.
    local i light=0
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/range.png"
        light="$(count_colour "$work/range.png" "160x28+$(zx "$again_start")+173" ECEEF1)"
        [ "$light" -gt 1000 ] && break
        sleep 0.25
    done
    [ "$light" -gt 1000 ] || fail "no record-again bar at the range"
    keep 05-range
    click "$main" $(($(zx "$again_start") + 60)) 187
    # The song plays from 3 s before the part and stops by itself after it.
    wait_for_title "$app_title - song \*"
    if box="$(wait_for_window '^(Part recorded again|Recording added|Nothing was recorded again)$' 3)"; then
        [ "$(xdotool getwindowname "$box")" = "Part recorded again" ] || fail "the part was not recorded again: $(box_text "$box")"
        answer '^Part recorded again$' Return
    fi
    saved "Re-record"
    case "$(project_value "Recording 1" relativeFile)" in
        Recordings/Re-recorded\ *.wav) ;;
        *) fail "the track's file is '$(project_value "Recording 1" relativeFile)', not the joined file" ;;
    esac
    local joined
    joined="$HOME/$(project_value "Recording 1" relativeFile)"
    [ "$(soxi -e "$joined" 2>/dev/null)" = "Floating Point PCM" ] || fail "the joined file is not of floating-point samples"
    # The first take's file stays (Ctrl+Z brings it back); the second take's
    # file went into the joined one and was removed.
    [ -f "$take" ] || fail "the first take's file is gone"
    [ "$(ls "$HOME/Recordings" | wc -l)" -eq 2 ] || fail "the recordings are not the take and the joined file: $(ls "$HOME/Recordings" | tr '\n' ';')"
    local n second
    n="$(pieces "Recording 1" | wc -l)"
    [ "$n" -eq 3 ] || fail "the take holds $n pieces after the part, not 3: $(pieces "Recording 1" | tr '\n' ';')"
    read -r second _ <<<"$(pieces "Recording 1" | sed -n 2p)"
    near "$second" "$again_start" 0.02 || fail "the new part starts at $second s, not at $again_start s"
}

step_pieces()
{
    step "the take's last piece trimmed, faded and moved on the grid"
    zoom_at_take
    local start length offset fade_in fade_out x0 x1 y target
    read -r start length offset fade_in fade_out <<<"$(pieces "Recording 1" | sed -n 3p)"
    x0="$(zx "$start")"
    x1="$(zx "$(awk -v s="$start" -v l="$length" 'BEGIN { print s + l }')")"
    y=$(($(lane_top "$lane_take") + 50))
    # The end, dragged back to the last beat before it.
    target="$(awk -v e="$take_end" -v b="$beat" -v o="$bar_one" 'BEGIN { n = int((e - o) / b - 0.3); printf "%.4f", o + n * b }')"
    drag $((x1 - 2)) "$y" $(($(zx "$target") - 2)) "$y"
    saved "Trim piece"
    read -r start length offset fade_in fade_out <<<"$(pieces "Recording 1" | sed -n 3p)"
    local end
    end="$(awk -v s="$start" -v l="$length" 'BEGIN { printf "%.4f", s + l }')"
    near "$end" "$target" 0.002 || fail "the trimmed piece ends at $end s, not on the beat at $target s"
    # Its fade-in handle, at its top left, dragged half a second in.
    x0="$(zx "$start")"
    drag $((x0 + 3)) $(($(lane_top "$lane_take") + 8)) $((x0 + 3 + $(awk -v z="$zoom" 'BEGIN { printf "%d", 0.5 * z }'))) $(($(lane_top "$lane_take") + 8))
    saved "Fade"
    read -r start length offset fade_in fade_out <<<"$(pieces "Recording 1" | sed -n 3p)"
    near "$fade_in" 0.51 0.06 || fail "the fade-in is $fade_in s, not about half a second"
    # The whole piece, one bar later.
    x0="$(zx "$start")"
    local bar
    bar="$(awk -v z="$zoom" -v b="$beat" 'BEGIN { printf "%d", 4 * b * z + 0.5 }')"
    drag $((x0 + 20)) "$y" $((x0 + 20 + bar)) "$y"
    saved "Move piece"
    local moved
    read -r moved _ <<<"$(pieces "Recording 1" | sed -n 3p)"
    near "$moved" "$(awk -v s="$start" -v b="$beat" 'BEGIN { print s + 4 * b }')" 0.002 || fail "the piece moved to $moved s, not one bar later"
    on_grid "$moved" || fail "the moved piece starts at $moved s, off the grid"
    keep 06-pieces
}

step_volume_line()
{
    step "a volume line drawn over a range of the backing track"
    zoom_at_take
    # Bars 21 to 23.
    local s e
    s="$(beat_time 80)"
    e="$(beat_time 88)"
    click "$main" 164 93
    drag "$(zx "$s")" "$ruler" "$(zx "$e")" "$ruler"
    local y=$(($(lane_top "$lane_backing") + 30))
    drag $((($(zx "$s") + $(zx "$e")) / 2)) "$y" $((($(zx "$s") + $(zx "$e")) / 2)) $((y + 21))
    keep 07-volume-line
    click "$main" 101 93
    saved "Line"
    local line
    line="$(project_value "Backing track" autoVolume)"
    /usr/bin/python3 - "$line" "$s" "$e" <<'PY' || fail "the volume line is '$line', not lowered from $s s to $e s"
import sys
points = [tuple(map(float, p.split(':'))) for p in sys.argv[1].split(';') if p]
s, e = float(sys.argv[2]), float(sys.argv[3])
times = [t for t, _ in points]
values = [v for _, v in points]
ok = (len(points) == 4 and abs(times[0] - (s - 0.05)) < 0.01 and abs(times[1] - s) < 0.01
      and abs(times[2] - e) < 0.01 and abs(times[3] - (e + 0.05)) < 0.01
      and values[0] == 0 and values[3] == 0 and -16 < values[1] < -7 and values[1] == values[2])
sys.exit(0 if ok else 1)
PY
    echo "$e2e_name:   the volume line: $line"
    fit
}

# The effects panel below the Mixer page (1360 x 860, the panel 338 high): the
# chain list's rows at x 120, from y 545 on every 34 px (noise reduction,
# pitch correction, gate, equaliser, de-esser, compressor, saturation,
# ducking); a section's On button at (528, 519); the equaliser's curve in
# 780 x 128 at (304, 574), its high-mid dot at (871, 638) for 0 dB; the pinned
# panel at the right, its two knobs at (1168, 661) and (1268, 661), "Open" at
# (1218, 748).
row_y() { echo $((545 + 34 * $1)); }
curve_geometry="780x128+304+574"
status_geometry="258x60+830+570"

# show_row <row>: the chain list's row chosen, drawn selected.
show_row()
{
    click "$main" 120 "$(row_y "$1")"
    park_mouse
    wait_for_pixel 150 $(($(row_y "$1") - 5)) 23262B "row $1 of the chain list, selected"
}

# effects_of <lane>: the Mixer page with the track of that lane in the panel.
effects_of()
{
    show_edit
    select_lane "$1"
    show_mixer
}

# wait_until_worked_out: the section's status (right of its knobs) no longer
# shows the accent of "Working it out..." and shows its light text.
wait_until_worked_out()
{
    local i accent light
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/status.png"
        accent="$(count_colour "$work/status.png" "$status_geometry" 5FD4B0)"
        light="$(convert "$work/status.png" -crop "$status_geometry" +repage -alpha off -fuzz 8% -fill black +opaque '#D5D9DE' \
            -fill white -opaque '#D5D9DE' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)"
        [ "${accent:-0}" -eq 0 ] && [ "${light:-0}" -gt 50 ] && return 0
        sleep 0.25
    done
    cp "$work/status.png" "$shots/$pass-failed-status.png"
    fail "$1 was not worked out (the panel is kept in $shots/$pass-failed-status.png)"
}

# drag_knob <x> <y> <pixels up>: a knob turned by a drag upwards.
drag_knob()
{
    drag "$1" "$2" "$1" $(($2 - $3))
    park_mouse
}

step_equaliser()
{
    step "the vocal's equaliser: a band dragged on the curve, Ctrl+Z and Ctrl+Y"
    effects_of "$lane_vocal"
    show_row 3
    wait_for_pixel 871 638 5CCF7A "the high-mid dot at 0 dB"
    area_settled "$curve_geometry" "$work/curve-flat.png"
    drag 871 638 931 598
    park_mouse
    wait_for_area "$curve_geometry" differs "$work/curve-flat.png" "the drag did not move the band"
    area_settled "$curve_geometry" "$work/curve-raised.png"
    keep 08-equaliser
    saved "the equaliser band"
    near "$(project_value Vocal eq4Gain)" 12.6 2 || fail "the high-mid band's gain is $(project_value Vocal eq4Gain) dB after the drag"
    focus_song
    press ctrl+z
    wait_for_area "$curve_geometry" same "$work/curve-flat.png" "one Ctrl+Z did not take the band's drag back"
    resave
    same_as $((${#snapshots[@]} - 2)) "after Ctrl+Z of the band's drag"
    press ctrl+y
    # (The band's dot is drawn plain now, not as the one being dragged.)
    wait_for_area "$curve_geometry" differs "$work/curve-flat.png" "Ctrl+Y did not bring the band's drag back"
    wait_for_title "$app_title - song \*"
    resave
    same_as $((${#snapshots[@]} - 1)) "after Ctrl+Y of the band's drag"
}

step_noise_and_pitch()
{
    step "noise reduction learned at the playhead, in a rest of the vocal; pitch correction in C major"
    show_edit
    # The vocal's first rest: bars 9 and 10.
    learn_at="$(beat_time 36)"
    playhead_at "$learn_at"
    select_lane "$lane_vocal"
    show_mixer
    show_row 0
    click "$main" 528 519
    saved "noise reduction on"
    click "$main" 927 725
    saved "Learn noise"
    wait_until_worked_out "the noise reduction"
    keep 09-noise-reduction
    [ "$(project_value Vocal nrOn)" = 1 ] || fail "noise reduction is not on"
    near "$(project_value Vocal nrLearnAt)" "$learn_at" 0.05 || fail "the noise was learned at $(project_value Vocal nrLearnAt) s, not at the playhead ($learn_at s)"
    show_row 1
    click "$main" 528 519
    saved "pitch correction on"
    # The key list: "Major keys", then "C major", the first of its list.
    click "$main" 955 583
    local list sub
    list="$(wait_for_menu)" || fail "the key list did not open"
    xdotool mousemove --window "$list" 80 60
    wait_for_menu 2 >/dev/null || fail "the major keys did not show"
    sub="$(xdotool search --onlyvisible --name '^menu$' | grep -vx "$list" | head -1)"
    xdotool mousemove --window "$sub" 50 14 sleep 0.3 mousedown 1 sleep 0.05 mouseup 1
    menu_item_clicked "$sub" "the key list did not close on C major"
    saved "the key"
    wait_until_worked_out "the pitch correction"
    keep 10-pitch-correction
    [ "$(project_value Vocal pcOn)" = 1 ] || fail "pitch correction is not on"
    [ "$(project_value Vocal pcKey)" = 0 ] || fail "the key is $(project_value Vocal pcKey), not C major (0)"
}

step_compressor()
{
    step "the vocal's compressor set from its pinned panel, then switched on"
    show_row 3
    wait_for_pixel 1112 650 1B1D21 "the pinned panel beside the equaliser"
    drag_knob 1168 661 40
    saved "the pinned threshold"
    drag_knob 1268 661 30
    saved "the pinned ratio"
    keep 11-pinned
    click "$main" 1218 748
    wait_for_pixel 150 $(($(row_y 5) - 5)) 23262B "the compressor's section, opened from the pinned panel"
    click "$main" 528 519
    saved "the compressor on"
    [ "$(project_value Vocal compOn)" = 1 ] || fail "the compressor is not on"
    awk -v t="$(project_value Vocal compThreshold)" -v r="$(project_value Vocal compRatio)" 'BEGIN { exit !(t > -17 && r > 4.1) }' ||
        fail "the pinned knobs did not set the compressor (threshold $(project_value Vocal compThreshold), ratio $(project_value Vocal compRatio))"
}

step_ducking()
{
    step "the backing track ducked under the vocal"
    effects_of "$lane_backing"
    show_row 7
    # "Make room for": Nothing, then the other tracks in order, Vocal first.
    click "$main" 420 606
    local list
    list="$(wait_for_menu)" || fail "the list \"Make room for\" did not open"
    keep_root 12-duck-list
    # Items 26 px apart from y 15.
    click "$list" 60 41
    menu_item_clicked "$list" "the list \"Make room for\" did not close on Vocal"
    saved "Duck"
    [ "$(project_value "Backing track" duckSource)" = "$(project_value Vocal id)" ] ||
        fail "the backing track makes room for '$(project_value "Backing track" duckSource)', not the vocal"
}

step_multiband()
{
    step "the master's multiband compressor on, a crossover dragged"
    show_mixer
    click "$main" 1045 250
    park_mouse
    wait_for_pixel 150 550 23262B "the master's first row selected"
    click "$main" 150 584
    park_mouse
    wait_for_pixel 300 700 1B1F23 "the multiband picture"
    click "$main" 476 519
    saved "the multiband on"
    [ "$(project_value SESSION mbOn)" = 1 ] || fail "the multiband compressor is not on"
    area_settled 388x260+300+544 "$work/multiband.png"
    drag 519 680 567 680
    park_mouse
    wait_for_area 388x260+300+544 differs "$work/multiband.png" "the crossover did not move"
    keep 13-crossover
    saved "the crossover"
    "${helper[@]}" same "${snapshots[$((${#snapshots[@]} - 2))]}" "$project" >/dev/null &&
        fail "the crossover's drag changed nothing in the project"
}

# plays <file> <what>: the capture holds the three tones (their lines stand
# 25 dB above the spectrum around them) and the backing track's lows.
plays()
{
    local shaker pad strings low voice
    read -r shaker pad strings low voice <<<"$("${helper[@]}" tones "$1" 1480 1865 2217)"
    awk -v a="$shaker" -v b="$pad" -v c="$strings" -v l="$low" 'BEGIN { exit !(a > 25 && b > 25 && c > 25 && l > -50) }' ||
        fail "$2: the WAV, Ogg and Opus tones stand $shaker, $pad and $strings dB out, the backing track's lows are at $low dB"
}

step_jack_restart()
{
    step "every track plays; the JACK server stopped for 5 s and started again, the song plays on"
    show_edit
    # From the start: the backing track and the three tones.
    click "$main" 449 33
    focus_song
    press space
    wait_for_pixel 501 33 5FD4B0 "Play, playing"
    capture "$work/playing.wav" 2
    plays "$work/playing.wav" "what the program played"
    press space
    # The vocal, soloed, in its first phrase.
    click "$main" 79 $(($(lane_top "$lane_vocal") + 71))
    saved "Solo"
    playhead_at "$(beat_time 17)"
    focus_song
    press space
    capture "$work/vocal.wav" 2
    press space
    local shaker pad strings low voice
    read -r shaker pad strings low voice <<<"$("${helper[@]}" tones "$work/vocal.wav" 1480 1865 2217)"
    # (Not the tones' lines: a sung B has its third partial at 1481 Hz.)
    awk -v v="$voice" -v l="$low" 'BEGIN { exit !(v > 20 && l < -50) }' ||
        fail "the soloed vocal (FLAC) does not play alone: its partials stand $voice dB out, the lows are at $low dB"
    click "$main" 79 $(($(lane_top "$lane_vocal") + 71))
    saved "Solo off"
    echo "$e2e_name:   the backing track (MP3), the vocal (FLAC) and the tones (WAV, Ogg, Opus) play."

    # The server goes while the song plays.
    click "$main" 449 33
    focus_song
    press space
    capture "$work/before-stop.wav" 1
    jack_cleanup
    wait_for_status "$work/jack-lost.png" "No audio output device"
    keep 14-jack-lost
    sleep 5 # as long as the server stays away
    start_jack 256 || fail "the JACK server did not start again: $(cat "$work/jackd.log")"
    start_metro || fail "jack_metro did not start again: $(cat "$work/metro.log")"
    for i in $(seq 1 $((limit * 5))); do
        timeout -k 2 10 jack_lsp -c 2>/dev/null | grep -A1 '^Tarvellin:out_1$' | grep -q 'system:playback_1' && break
        sleep 0.2
    done
    timeout -k 2 10 jack_lsp -c 2>/dev/null | grep -A1 '^Tarvellin:out_1$' | grep -q 'system:playback_1' ||
        fail "the program did not come back to the JACK server: $(timeout 10 jack_lsp -c 2>&1 | tr '\n' ' ')"
    # The status line names the server again (and the input the program has
    # open, which after the restart is JACK's first one, not the microphone
    # chosen for recording).
    local back=""
    for i in $(seq 1 $((limit * 2))); do
        shot "$work/jack-back.png"
        for mic in "   |   Mic: system" "   |   Mic: metro" ""; do
            status_reads "$work/jack-back.png" "Output: system$mic   |   48000 Hz   |   buffer 256 samples" && back="$mic" && break 2
        done
        sleep 0.5
    done
    [ -n "$back" ] || status_reads "$work/jack-back.png" "Output: system   |   48000 Hz   |   buffer 256 samples" ||
        fail "the status line does not name JACK's system again"
    echo "$e2e_name:   the status line reads \"Output: system$back   |   ...\" again."
    keep 15-jack-back
    click "$main" 449 33
    focus_song
    press space
    wait_for_pixel 501 33 5FD4B0 "Play, playing again"
    capture "$work/after-restart.wav" 2
    press space
    plays "$work/after-restart.wav" "after the server came back"
    echo "$e2e_name:   after 5 s without its server the program played again, without a restart."
}

# circle_middle <shot> <x>: the middle of the selected circle's outline (the
# accent) in that column.
circle_middle()
{
    convert "$1" -crop "1x680+$2+100" +repage txt:- 2>/dev/null |
        awk 'NR > 1 { split($1, at, ","); y = at[2] + 0
            split($2, c, /[(),]/); r = c[2] + 0; g = c[3] + 0; b = c[4] + 0
            if (r < 140 && g > 170 && b > 140 && g - r > 60) { if (first == "") first = y; last = y }
        } END { if (first != "") print int((first + last) / 2) + 100 }'
}

step_stage()
{
    step "the Stage page: a circle dragged, the advice's \"Open EQ for ...\" followed; the stage popped out and closed"
    show_edit
    select_lane "$lane_backing"
    click "$main" 1222 33
    wait_for_pixel 1222 48 5FD4B0 "the Stage tab's underline"
    park_mouse
    # The circles glide to their places once the page shows: the plot keeps
    # still before one is taken.
    area_settled 900x640+100+120 "$work/plot.png"
    local cy i
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/stage.png"
        cy="$(circle_middle "$work/stage.png" 558)"
        [ -n "$cy" ] && break
        sleep 0.25
    done
    [ -n "$cy" ] || fail "no selected circle in the stage's middle"
    keep 16-stage
    drag 558 "$cy" 408 "$cy"
    park_mouse
    saved "Pan"
    awk -v p="$(project_value "Backing track" pan)" 'BEGIN { exit !(p < -0.2) }' || fail "the drag panned the backing track to $(project_value "Backing track" pan)"
    # Playing: the three tones sit in one spot, which becomes advice.
    click "$main" 449 33
    focus_song
    press space
    local found=0
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/advice.png"
        [ "$(count_colour "$work/advice.png" 280x40+1050+280 F2C94C)" -gt 20 ] && found=1 && break
        sleep 0.25
    done
    [ "$found" = 1 ] || fail "no advice while the tones play in one spot"
    keep 17-advice
    click "$main" 1110 425
    wait_for_pixel 150 640 23262B "the equaliser of the advice's track, shown below the stage"
    press space
    keep 18-advice-equaliser
    echo "$e2e_name:   the advice's button showed the equaliser of: $(convert "$work/now.png" -crop 240x40+16+500 +repage -resize 200% -negate "$work/name.png" 2>/dev/null; command -v tesseract >/dev/null && OMP_THREAD_LIMIT=1 timeout 60 tesseract "$work/name.png" - 2>/dev/null | head -1)"
    # Pop out, then its window's close button.
    click "$main" 969 88
    local stage_window
    stage_window="$(wait_for_window '^Tarvellin - Stage$')" || fail "Pop out opened no stage window"
    # The stage window belongs to the main window: it opens in front of it
    # and stays there at a click on the main window.
    if [ -n "$window_manager" ]; then
        expect_in_front "$stage_window" "the stage window"
    else
        stacked_above "$stage_window" "$main" || fail "the stage window opened behind the main window"
    fi
    wait_for_setting stageWindowOpen 1
    "$window_close" "$stage_window" || fail "the stage window takes no close message"
    wait_for_window_gone "$stage_window" "the stage window did not close"
    wait_for_setting stageWindowOpen 0
}

# watch_progress <title pattern> <name>: a watcher that sees the progress
# window however briefly it shows; with a name, its picture is kept
# (window_pictured waits for it).
watch_progress()
{
    local args=("$1" $((limit * 2)))
    [ -n "${2:-}" ] && args+=("$work/progress.ppm" 1B1D21)
    progress_name="${2:-}"
    "$window_watch" "${args[@]}" >"$work/progress-watch.out" 2>&1 &
    progress_pid=$!
    local i
    for i in $(seq 1 $((limit * 50))); do
        grep -q '^watching$' "$work/progress-watch.out" 2>/dev/null && return 0
        kill -0 "$progress_pid" 2>/dev/null || break
        sleep 0.02
    done
    fail "the window watcher did not start: $(cat "$work/progress-watch.out")"
}
progress_seen()
{
    wait "$progress_pid" || fail "no progress window \"$1\" showed: $(cat "$work/progress-watch.out")"
    if [ -n "$progress_name" ]; then
        convert "$work/progress.ppm" "$shots/$pass-$progress_name.png" || fail "the progress window's picture"
    fi
}

step_genre()
{
    step "a genre preset"
    show_mixer
    click "$main" 1150 408
    # The dialog covers the window; its genre buttons in two rows of four.
    wait_for_genre_dialog
    keep 19-genre-dialog
    click "$main" "$genre_x" "$genre_y"
    watch_progress '^Genre preset: ' genre-progress
    click "$main" 913 "$genre_apply_y"
    progress_seen "Genre preset"
    local report
    report="$(genre_report)" || fail "no report after the genre preset"
    answer_window "$report" Return log
    saved "Genre preset"
    [ "$(project_value Vocal compOn)" = 1 ] && [ "$(project_value Vocal eqOn)" = 1 ] ||
        fail "the genre preset did not treat the vocal"
}

# wait_for_genre_dialog: the genre-preset dialog shows; its card's top is
# found from its outline in the window's middle column and the place of the
# "Acoustic" button (the second of the second row) set from it. The page
# behind can have the outline's colour in that column too, and a slow paint
# reaches the screen in pieces: the card counts once the dialog's shade
# covers the top bar and two pictures in a row show the card at one place.
wait_for_genre_dialog()
{
    local i card="" bottom="" seen=""
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/genre.png"
        card="$(panel_top "$work/genre.png")"
        bottom="$(panel_bottom "$work/genre.png")"
        if [ -n "$card" ] && [ "$(pixel_of "$work/genre.png" 680 60)" != 101113 ] &&
            [ "$(pixel_of "$work/genre.png" 680 $((card + 20)))" != 101113 ]; then
            [ "$seen" = "$card $bottom" ] && break
            seen="$card $bottom"
        else
            seen=""
        fi
        card=""
        sleep 0.25
    done
    [ -n "$card" ] || fail "no genre-preset dialog"
    genre_x=605
    genre_y=$((card + 171))
    genre_apply_y=$((bottom - 42))
}

step_loudness()
{
    step "the loudness matched for streaming (-14 LUFS)"
    show_mixer
    click "$main" 1150 444
    local menu
    menu="$(wait_for_menu)" || fail "no menu of streaming services"
    keep_root 20-loudness-menu
    watch_progress '^Matching the loudness: ' loudness-progress
    press Down Return
    progress_seen "Matching the loudness"
    local box
    box="$(wait_for_window '^Loudness (nearly )?matched$' $((limit * 2)))" || fail "no box after matching the loudness"
    answer "^$(xdotool getwindowname "$box")\$" Return "$limit" log
    saved "Match loudness"
    [ "$(project_value SESSION limiterOn)" = 1 ] || fail "the limiter is not on after matching the loudness"
    awk -v c="$(project_value SESSION limiterCeiling)" 'BEGIN { exit !(c <= -1.0) }' ||
        fail "the limiter's ceiling is $(project_value SESSION limiterCeiling) dB, above -1 dB"
}

# export_to <menu keys> <submenu keys> <name> <file>: the File menu's keys
# down to a submenu and into it, that submenu's keys, the save dialog, the
# progress window and the summary; the file must be there.
export_to()
{
    local dialog
    rm -f "$4"
    file_menu $1
    wait_for_menu 2 >/dev/null || fail "no export menu ($3)"
    press $2
    dialog="$(wait_for_window '^Export audio$')" || fail "no export dialog ($3)"
    expect_in_front "$dialog" "the export dialog"
    click_file_name "$dialog"
    press ctrl+a
    xdotool type --delay 5 "${4%.*}"
    watch_progress "^Exporting " "$3-progress"
    press Return
    progress_seen "Exporting"
    answer '^Export finished$' Return $((limit * 2))
    [ -s "$4" ] || fail "the export wrote no $4"
}

step_exports()
{
    step "the song and a range exported as WAV 24-bit and MP3 320 kbit/s"
    local out="$HOME/exports"
    mkdir -p "$out"
    # File, down to "Export audio", into it: WAV 24-bit is its second item,
    # MP3 320 its fourth.
    export_to "Down Down Down Down Down Right" "Down Return" export-wav "$out/song.wav"
    export_to "Down Down Down Down Down Right" "Down Down Down Return" export-mp3 "$out/song.mp3"
    # A range of 16 bars on the ruler, then "Export the selected range".
    show_edit
    fit
    range_start="$(beat_time 96)"
    range_end="$(beat_time 160)"
    drag "$(fit_x "$range_start")" "$ruler" "$(fit_x "$range_end")" "$ruler"
    export_to "Down Down Down Down Down Down Right" "Down Return" export-range-wav "$out/part.wav"
    export_to "Down Down Down Down Down Down Right" "Down Down Down Return" export-range-mp3 "$out/part.mp3"
    # Escape clears the range again.
    focus_song
    press Escape

    [ "$(soxi -b "$out/song.wav")" = 24 ] && [ "$(soxi -c "$out/song.wav")" = 2 ] || fail "song.wav is not 24-bit stereo: $(soxi "$out/song.wav")"
    [ "$(soxi -b "$out/part.wav")" = 24 ] || fail "part.wav is not 24-bit"
    local length bitrate
    length="$(soxi -D "$out/song.wav")"
    awk -v l="$length" -v s="$song_seconds" 'BEGIN { exit !(l >= s && l <= s + 8) }' || fail "the song's export lasts $length s"
    length="$(soxi -D "$out/part.wav")"
    # The range's ends snap to the grid; its length is 64 beats.
    near "$length" 40 0.05 || fail "the range's export lasts $length s, not 40 s"
    for f in song part; do
        bitrate="$("${helper[@]}" mp3 "$out/$f.mp3")"
        [[ "$bitrate" == "320 48000 constant "* ]] || fail "$f.mp3 is not of 320 kbit/s at 48 kHz throughout: $bitrate"
    done
    # Loudness, by libebur128: the whole song within 0.5 LU of the target;
    # the range as loud as the same stretch of the whole song's export.
    sox "$out/song.wav" "$work/song-range.wav" trim "$range_start" 40 || fail "sox"
    local song_wav song_mp3 part_wav part_mp3 same_range
    read -r song_wav song_mp3 part_wav part_mp3 same_range <<<"$("${helper[@]}" lufs "$out/song.wav" "$out/song.mp3" \
        "$out/part.wav" "$out/part.mp3" "$work/song-range.wav" | tr '\n' ' ')"
    echo "$e2e_name:   loudness: song.wav $song_wav, song.mp3 $song_mp3, part.wav $part_wav, part.mp3 $part_mp3 LUFS (the same stretch of song.wav $same_range)"
    near "$song_wav" -14 0.5 || fail "song.wav measures $song_wav LUFS, not within 0.5 LU of -14"
    near "$song_mp3" -14 0.5 || fail "song.mp3 measures $song_mp3 LUFS, not within 0.5 LU of -14"
    near "$part_wav" "$same_range" 0.5 || fail "part.wav measures $part_wav LUFS, its stretch of the song $same_range"
    near "$part_mp3" "$same_range" 0.5 || fail "part.mp3 measures $part_mp3 LUFS, its stretch of the song $same_range"
}

step_undo_walk()
{
    local n=$((${#snapshots[@]} - 1)) k presses=0
    step "Ctrl+Z through the whole history ($n steps), each compared with the project as saved before it; then Ctrl+Y"
    focus_song
    for k in $(seq "$n" -1 1); do
        press ctrl+z
        presses=$((presses + 1))
        save song "$project"
        same_as $((k - 1)) "Ctrl+Z did not take back \"${step_names[$k]}\""
    done
    # The history is at its start: the Undo button is greyed, and one more
    # Ctrl+Z changes nothing.
    crop "$work/start.png" 36x36+1268+15 "$work/undo-at-start.png"
    wait_for_area 36x36+1268+15 same "$work/undo-at-start.png" "the Undo button is not greyed after $presses presses of Ctrl+Z"
    press ctrl+z
    save song "$project"
    same_as 0 "one Ctrl+Z more changed the song"
    keep 21-all-undone
    for k in $(seq 1 "$n"); do
        press ctrl+y
        save song "$project"
        same_as "$k" "Ctrl+Y did not bring back \"${step_names[$k]}\""
    done
    echo "$e2e_name:   $presses presses of Ctrl+Z took the song back to the empty project, and Ctrl+Y forward again."
}

step_reopen()
{
    step "saved, quit, started again: the project opens as it was saved"
    show_edit
    fit
    click "$main" 449 33
    select_lane "$lane_backing"
    park_mouse
    area_settled 1140x540+194+160 "$work/lanes-before.png"
    local last=$((${#snapshots[@]} - 1))
    # The window's close button: no question, as everything is saved.
    "$window_close" "$main" || fail "the main window takes no close message"
    wait_for_end "$limit" "the program did not quit from its close button"
    [ "$end_status" -eq 0 ] || fail "the program ended with status $end_status"
    start_app
    open_project "$project" song
    show_edit
    for i in $(seq 1 $((limit * 2))); do
        waveforms_drawn 6 && break
        sleep 0.5
    done
    click "$main" 449 33
    select_lane "$lane_backing"
    park_mouse
    wait_for_area 1140x540+194+160 same "$work/lanes-before.png" "the Edit page does not show the song as before the quit"
    keep 22-reopened
    save song "$project"
    same_as "$last" "the project opened again is not the one saved"
}

# ------------------------------------------------------------- the languages
# tour <language>: every page, effect section, panel, dialog, box and
# progress window, pictured in $shots/tour-<language>-<place>.png; the same
# walk in both languages, from the same song. Its changes (a bus, a loudness
# match, a genre preset) are taken back by the caller.
tour_places=()
# Where a place's texts stand, when only part of its picture is compared
# (the rest moves by itself, as the input's level on the record page).
declare -A tour_area=()
picture() { cp "$2" "$shots/tour-$lang-$1.png"; [ "$lang" = en ] && tour_places+=("$1"); }
# window_picture <window> <place>: that window's content, once drawn (two
# looks a moment apart see the same).
window_picture()
{
    window_settled "$1" "$work/window.png" || fail "the window for the picture $2 does not come to rest"
    picture "$2" "$work/window.png"
}
# main_picture <place> [area]: the main window, once it keeps still (or the
# area where its texts stand does).
main_picture()
{
    park_mouse
    if [ -n "${2:-}" ]; then
        tour_area[$1]="$2"
        area_settled "$2" "$work/main-area.png"
        shot "$work/main-picture.png"
    else
        area_settled 1360x860+0+0 "$work/main-picture.png"
    fi
    picture "$1" "$work/main-picture.png"
}
# dialog_picture <title pattern> <place> <key>: the dialog that the action
# before opened, pictured once drawn, then closed by the key.
dialog_picture()
{
    local w
    w="$(wait_for_window "$1")" || fail "no window \"$1\" for the picture $2"
    picture_and_answer "$w" "$2" "$3"
}
picture_and_answer()
{
    # Drawn: two looks a moment apart see the same.
    window_settled "$1" "$work/dialog.png"
    picture "$2" "$work/dialog.png"
    answer_box "$1" "$3"
}

tour()
{
    lang="$1"
    echo "$e2e_name:   the pictures in $lang"
    show_mixer
    click "$main" 1045 250
    main_picture page-mixer
    local row
    for row in 0 1 2 3; do
        click "$main" 150 $((550 + 34 * row))
        main_picture "master-section-$row"
    done
    effects_of "$lane_vocal"
    for row in 0 1 2 3 4 5 6 7; do
        show_row "$row"
        main_picture "track-section-$row"
    done
    show_edit
    fit
    main_picture page-edit
    select_lane "$lane_take"
    focus_song
    press t
    main_picture timing-box
    press t
    click "$main" 1222 33
    main_picture page-stage
    click "$main" 969 88
    local w
    w="$(wait_for_window '^Tarvellin - Stage$')" || fail "Pop out opened no stage window"
    window_picture "$w" stage-window
    "$window_close" "$w" || fail "the stage window takes no close message"
    wait_for_window_gone "$w" "the stage window did not close"
    show_mixer

    # Dialogs of the framework and of the program.
    click "$main" 265 33
    dialog_picture '^Select audio files to add$' add-tracks-dialog Escape
    focus_song
    press ctrl+o
    dialog_picture '^Open project$' open-dialog Escape
    focus_song
    press ctrl+shift+s
    dialog_picture '^Save project as$' save-as-dialog Escape
    file_menu
    keep_root "tour-$lang-file-menu"
    press Escape
    file_menu Down Down Down Down Down Right
    wait_for_menu 2 >/dev/null || fail "no export menu"
    press Return
    dialog_picture '^Export audio$' export-dialog Escape
    # The record set-up page: a right click on Record.
    click "$main" 553 33 3
    wait_for_page
    # Its title and first lines; the input's level below them moves.
    main_picture record-setup "560x110+400+$((top + 20))"
    focus_song
    press Escape
    click "$main" 1150 408
    wait_for_genre_dialog
    main_picture genre-dialog
    press Escape
    wait_for_pixel 680 60 101113 "the top bar, once the genre dialog is closed"
    # A change, so that Ctrl+N asks.
    click "$main" 370 33
    wait_for_title "$app_title - song \*"
    focus_song
    press ctrl+n
    dialog_picture "^$(said "Unsaved changes")\$" unsaved-changes-box Escape
    show_edit
    select_lane "$lane_backing"
    click "$main" 741 93
    dialog_picture "^$(said "Tempo found")\$" tempo-box Escape
    show_mixer
    click "$main" 1150 444
    wait_for_menu >/dev/null || fail "no menu of streaming services"
    press Up Return
    dialog_picture "^$(said "Match loudness for streaming")\$" loudness-help-box Return

    # Progress windows, and the boxes after them.
    rm -f "$work/tour.wav"
    watch_progress "^Exporting " export-progress
    file_menu Down Down Down Down Down Right
    wait_for_menu 2 >/dev/null || fail "no export menu"
    press Return
    local dialog
    dialog="$(wait_for_window '^Export audio$')" || fail "no export dialog"
    click_file_name "$dialog"
    press ctrl+a
    xdotool type --delay 5 "$work/tour"
    press Return
    progress_seen "Exporting"
    cp "$shots/$pass-export-progress.png" "$work/progress.png" && picture export-progress "$work/progress.png"
    dialog_picture "^$(said "Export finished")\$" export-box Return
    click "$main" 1150 444
    wait_for_menu >/dev/null || fail "no menu of streaming services"
    watch_progress '^Matching the loudness: ' loudness-progress
    press Down Return
    progress_seen "Matching the loudness"
    cp "$shots/$pass-loudness-progress.png" "$work/progress.png" && picture loudness-progress "$work/progress.png"
    dialog_picture "^($(said "Loudness matched")|$(said "Loudness nearly matched"))\$" loudness-box Return
    click "$main" 1150 408
    wait_for_genre_dialog
    watch_progress "^$(said "Genre preset: ")" genre-progress
    click "$main" 913 "$genre_apply_y"
    progress_seen "Genre preset"
    cp "$shots/$pass-genre-progress.png" "$work/progress.png" && picture genre-progress "$work/progress.png"
    local report
    report="$(genre_report)" || fail "no report after the genre preset"
    picture_and_answer "$report" genre-box Return
    focus_song
    # The bus, the match and the preset taken back.
    press ctrl+z ctrl+z ctrl+z
}

step_korean()
{
    step "the pictures in English, then in Korean"
    resave
    tour en
    resave
    same_as $((${#snapshots[@]} - 1)) "the tour's changes were not taken back"
    # The master's multiband page in view: its description and the chain
    # list's details change language with the switch, without another click.
    show_mixer
    click "$main" 1045 250
    click "$main" 150 584
    park_mouse
    wait_for_pixel 300 700 1B1F23 "the multiband picture"
    area_settled 540x24+515+506 "$work/multiband-description.png"
    area_settled 200x20+60+550 "$work/master-chain-detail.png"
    file_menu Down Down Down Down Down Down Right
    wait_for_menu 2 >/dev/null || fail "no Language menu"
    press Down Return
    wait_for_setting tooltipLanguage ko
    park_mouse
    wait_for_area 540x24+515+506 differs "$work/multiband-description.png" "the multiband page's description stayed English"
    wait_for_area 200x20+60+550 differs "$work/master-chain-detail.png" "the master's chain list stayed English"
    tour ko
    local place differ same_places=()
    for place in "${tour_places[@]}"; do
        # The framework's own file dialog has texts of its own, in English,
        # and the titles the program gives it are not translated either; the
        # export's and the loudness match's progress windows show fixed
        # English texts (only the genre preset's are translated).
        case "$place" in
            add-tracks-dialog | open-dialog | save-as-dialog | export-dialog | export-progress | loudness-progress) continue ;;
        esac
        if [ -n "${tour_area[$place]:-}" ]; then
            crop "$shots/tour-en-$place.png" "${tour_area[$place]}" "$work/en-area.png"
            crop "$shots/tour-ko-$place.png" "${tour_area[$place]}" "$work/ko-area.png"
            differ="$(compare -metric AE -alpha off "$work/en-area.png" "$work/ko-area.png" null: 2>&1)"
        else
            differ="$(compare -metric AE -alpha off "$shots/tour-en-$place.png" "$shots/tour-ko-$place.png" null: 2>&1)"
        fi
        [[ "$differ" =~ ^[0-9]+$ ]] && [ "$differ" -gt 50 ] || same_places+=("$place")
    done
    echo "$e2e_name:   ${#tour_places[@]} places pictured in English and Korean (in $shots)."
    [ ${#same_places[@]} -eq 0 ] || fail "these look the same in Korean as in English: ${same_places[*]}"
    # Back to English, and the song as it was saved.
    file_menu Down Down Down Down Down Down Right
    wait_for_menu 2 >/dev/null || fail "no Language menu"
    press Return
    wait_for_setting tooltipLanguage en
    lang=en
    resave
}

# ------------------------------------------------------------------ a pass
song_pass()
{
    pass="$1"
    pass_began=$SECONDS
    export HOME="$work/home-$pass"
    export XDG_CONFIG_HOME="$HOME/.config"
    mkdir -p "$HOME"
    project="$HOME/song.tarvellin"
    bar_one=0.5
    lang=en
    step_start
    step_add_tracks
    step_tempo
    step_take
    step_record_again
    step_pieces
    step_volume_line
    step_equaliser
    step_noise_and_pitch
    step_compressor
    step_ducking
    step_multiband
    step_jack_restart
    step_stage
    step_genre
    step_loudness
    step_exports
    step_undo_walk
    step_reopen
    [ "$pass" = plain ] && step_korean
    "$window_close" "$main" || fail "the main window takes no close message"
    wait_for_end "$limit" "the program did not quit"
    [ "$end_status" -eq 0 ] || fail "the program ended with status $end_status"
    echo "$e2e_name: the $pass pass took $((SECONDS - pass_began)) s."
}

run_with_and_without_window_manager song_pass
echo "$e2e_name: passed."
