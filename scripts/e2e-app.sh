#!/usr/bin/env bash
# End-to-end: drives the real program on a private X server with a home folder
# of its own: opening a project through the file dialog, the status line,
# a dialog that stays in front of the main window, saving, the safety copy
# after a crash, after Ctrl+C and after SIGTERM, a screenshot of the window,
# the start-up box without an MP3 encoder, and playing through a private JACK
# server that is stopped and started again. Every step runs twice: without a
# window manager, then under openbox, as users have one.
# Only processes started here are stopped, by their ids.
# Usage: scripts/e2e-app.sh <build folder>
set -uo pipefail
e2e_name=e2e-app
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

# add_bus_until_changed: "Add bus", then the title says the work changed.
add_bus_until_changed()
{
    click_add_bus
    wait_for_title "$app_title - song \*"
}

# stays_same <geometry on the screen> <before> <seconds> <failure>: that part
# of the screen keeps looking as the picture for a while (a check that
# something does not happen).
stays_same()
{
    local i
    for i in $(seq 1 $(($3 * 4))); do
        import -window root -crop "$1" +repage "$work/stays.png" 2>/dev/null || fail "screenshot"
        same_image "$2" "$work/stays.png" || fail "$4"
        sleep 0.25
    done
}

# settled_window <title pattern>: a shown window of that title whose id stays
# the same over a few looks (the framework may make a window again once its
# look is applied); prints its id.
settled_window()
{
    local i same=0 last="" w
    for i in $(seq 1 $((limit * 10))); do
        w="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)"
        if [ -n "$w" ] && [ "$w" = "$last" ]; then
            same=$((same + 1))
            [ "$same" -ge 5 ] && echo "$w" && return 0
        else
            same=0
        fi
        last="$w"
        sleep 0.1
    done
    return 1
}

# dialog_stays_in_front <dialog>: a click on a part of the main window the
# dialog does not cover, and under a window manager one on its title bar
# (which the program never sees), leave the dialog drawn where it was.
dialog_stays_in_front()
{
    local x y width height i
    read -r x y width height <<<"$(window_box "$1")"
    [ -n "$height" ] || fail "the dialog is gone"
    # The dialog drawn: two looks a moment apart see the same picture.
    import -window root -crop "${width}x${height}+$x+$y" +repage "$work/dialog-before.png" 2>/dev/null || fail "screenshot"
    for i in $(seq 1 $((limit * 4))); do
        sleep 0.25
        import -window root -crop "${width}x${height}+$x+$y" +repage "$work/dialog-after.png" 2>/dev/null || fail "screenshot"
        same_image "$work/dialog-before.png" "$work/dialog-after.png" && break
        cp "$work/dialog-after.png" "$work/dialog-before.png"
    done
    local behind="a click on the main window put the dialog behind it${window_manager:+ (under $window_manager)}"
    click "$main" 40 820
    stays_same "${width}x${height}+$x+$y" "$work/dialog-before.png" 2 "$behind"
    if [ -n "$window_manager" ]; then
        local main_x main_y rest
        read -r main_x main_y rest <<<"$(window_box "$main")"
        xdotool mousemove $((main_x + 300)) $((main_y - 8))
        hold_click
        stays_same "${width}x${height}+$x+$y" "$work/dialog-before.png" 2 "$behind"
    fi
    [ -n "${TARVELLIN_E2E_DIALOG_SHOT:-}" ] && import -window root "$TARVELLIN_E2E_DIALOG_SHOT-$pass.png" 2>/dev/null
}

# run_steps <name>: every step, with a home folder of the pass's own.
run_steps()
{
pass="$1"
export HOME="$work/home-$pass"
mkdir -p "$HOME"
copies="$HOME/.config/Tarvellin/Safety copies"
# A project of generated audio.
write_project song tone 0123456789abcdef0123456789abcdef 48000 4 440

# --- Open a project through the framework's own file dialog.
start_app
open_song
echo "e2e-app: the project opened through the file dialog."

# --- Screenshot of the content, sampled at named points.
wait_for_pixels "$work/window.png" 700 60 101113 "top bar" 541 33 17191C "Record's disc" \
    553 33 FF6B5E "Record's icon" 1103 48 5FD4B0 "the Mixer tab's bar" 600 830 22252A "the bottom line"
[ -n "${TARVELLIN_SCREENSHOT:-}" ] && cp "$work/window.png" "$TARVELLIN_SCREENSHOT"
echo "e2e-app: the window draws its colours."

# --- Without a sound card the status line says so (a JACK server of the
# machine's own would be found as well).
if ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null && ! jack_lsp >/dev/null 2>&1; then
    wait_for_status "$work/window.png" "No audio output device"
    echo "e2e-app: the status line reads \"No audio output device\"."
    # Looking for a JACK server that is not there prints nothing of libjack's.
    if grep -qiE 'jack|cannot connect' "$work/app.log"; then
        fail "libjack printed to the terminal: $(head -5 "$work/app.log")"
    fi
    echo "e2e-app: probing for JACK printed nothing."
else
    echo "e2e-app: this machine has a sound card or a JACK server; the no-device line is not checked."
fi

# --- A click on the main window leaves the open dialog in front of it.
focus_main
press ctrl+o
dialog="$(wait_for_window '^Open project$')" || fail "no open dialog"
dialog_stays_in_front "$dialog"
answer_box "$dialog" Escape
echo "e2e-app: the open dialog stayed in front after a click on the main window."

# --- Under a window manager the content keeps its minimum size (the frame
# comes on top of it).
# content_size_becomes <width> <height> <expected width> <expected height>:
# asks for that size and waits (a busy window manager is slow) until the
# content has the expected size; sets width and height to what it became.
content_size_becomes()
{
    local i x y
    for i in $(seq 0 $((limit * 10 - 1))); do
        # Asked again every 2 s: a request that reaches a busy window manager
        # while it still settles the closed dialog can be dropped.
        [ $((i % 20)) -eq 0 ] && xdotool windowsize "$main" "$1" "$2"
        read -r x y width height <<<"$(window_box "$main")"
        [ "$width $height" = "$3 $4" ] && break
        sleep 0.1
    done
    # Still so a moment later: no late correction by the program.
    sleep 0.3
    read -r x y width height <<<"$(window_box "$main")"
}
if [ -n "$window_manager" ]; then
    content_size_becomes 1300 800 1300 800
    [ "$width $height" = "1300 800" ] || fail "the window did not take a size of 1300 x 800 ($width x $height)"
    content_size_becomes 800 500 1240 740
    [ "$width $height" = "1240 740" ] || fail "asked for 800 x 500, the content became $width x $height, not 1240 x 740"
    echo "e2e-app: the content kept its minimum size ($width x $height)."
    content_size_becomes 1360 860 1360 860
    [ "$width $height" = "1360 860" ] || fail "the window did not take its size of 1360 x 860 again"
fi

# --- A change, Ctrl+S, the file read back.
add_bus_until_changed
focus_main
save song "$work/song.tarvellin"
grep -q 'name="Bus 1"' "$work/song.tarvellin" || fail "the saved project has no Bus 1"
echo "e2e-app: a change was saved."

# --- Another change, its safety copy (written once a minute), a crash.
add_bus_until_changed
for i in $(seq 1 90); do
    compgen -G "$copies/safety-copy-*.tarvellin" >/dev/null && break
    sleep 1
done
compgen -G "$copies/safety-copy-*.tarvellin" >/dev/null || fail "no safety copy after 90 s"
grep -q 'name="Bus 2"' "$copies"/safety-copy-*.tarvellin || fail "the safety copy lacks Bus 2"
end_app 9
echo "e2e-app: a safety copy was written; the program was killed."

# --- The next start offers it back: Enter opens it, unsaved; Ctrl+S keeps it.
start_app
box="$(wait_for_window '^Bring back unsaved work\?$')" || fail "no recovery box"
answer_box "$box" Return
wait_for_title "$app_title - song \*"
# The box is gone and the main window has the keyboard again, with no click.
wait_for_focus "$main"
save song "$work/song.tarvellin"
grep -q 'name="Bus 2"' "$work/song.tarvellin" || fail "the recovered change was not saved"
echo "e2e-app: the recovered work was saved."

# --- Ctrl+C after a change: the framework quits at once, the copy stays.
add_bus_until_changed
kill -INT "$app"
wait_for_end "$limit" "the program did not end on SIGINT"
grep -l 'name="Bus 3"' "$copies"/safety-copy-*.tarvellin >/dev/null 2>&1 || fail "SIGINT left no safety copy"
start_app
box="$(wait_for_window '^Bring back unsaved work\?$')" || fail "no recovery box after SIGINT"
answer_box "$box" Escape
end_app INT
echo "e2e-app: SIGINT kept the work for the next start."

# --- SIGTERM (a desktop logout) after a change: the same clean quit.
rm -f "$copies"/safety-copy-*.tarvellin
start_app
click_add_bus
wait_for_title "$app_title - Untitled \*"
term_start="$(date +%s%N)"
kill -TERM "$app"
wait_for_end "$limit" "the program did not end on SIGTERM"
term_ms=$((($(date +%s%N) - term_start) / 1000000))
[ "$end_status" -eq 0 ] || fail "SIGTERM ended the program with status $end_status, as a crash"
grep -l 'name="Bus 1"' "$copies"/safety-copy-*.tarvellin >/dev/null 2>&1 || fail "SIGTERM left no safety copy"
rm -f "$copies"/safety-copy-*.tarvellin
echo "e2e-app: SIGTERM quit cleanly in $term_ms ms (goal 1000 ms) and kept the work."

# --- Export through the real dialog: File, Export audio, WAV 24-bit, a
# name, the progress window, the summary box, and the file decoded.
export_through_dialog()
{
    # Long enough that the progress window stays up a while.
    local seconds=180 dialog box i
    rm -f "$copies"/safety-copy-*.tarvellin "$work/e2e mix.wav"
    write_project long long fedcba9876543210fedcba9876543210 44100 "$seconds" 330
    start_app
    open_project "$work/long.tarvellin" long

    # File menu: down to "Export audio", into it, down to "WAV 24-bit". While
    # the track still loads the export says so; then it is asked again.
    local ready=""
    for i in $(seq 1 60); do
        click "$main" 174 33
        wait_for_menu >/dev/null || fail "no File menu"
        press Down Down Down Down Down Right
        wait_for_menu 2 >/dev/null || fail "no Export audio menu"
        press Down Return
        dialog="$(wait_for_window '^(Export audio|Not ready yet)$')" || fail "no export dialog"
        [ "$(xdotool getwindowname "$dialog")" = "Export audio" ] && { ready=1; break; }
        answer_box "$dialog" Return
        sleep 0.5 # asked again after a while
    done
    [ -n "$ready" ] || fail "the track did not load"
    click_file_name "$dialog"
    press ctrl+a
    xdotool type --delay 5 "$work/e2e mix"
    # A short export's progress shows only for a moment.
    watch_window_start '^Exporting e2e mix\.wav$' $((limit * 2)) || fail "the window watcher did not start"
    # Return after a whole path saves, as the Save button does.
    press Return
    watch_window_seen || fail "no progress window: $(cat "$work/window-watch.out")"
    box="$(wait_for_window '^Export finished$' $((limit * 2)))" || fail "no summary box"
    answer_box "$box" Return
    [ -f "$work/e2e mix.wav" ] || fail "the export wrote no e2e mix.wav"
    [ "$(soxi -b "$work/e2e mix.wav")" = 24 ] || fail "the export is not 24-bit"
    local length
    length="$(soxi -D "$work/e2e mix.wav")"
    awk -v l="$length" -v s="$seconds" 'BEGIN { exit !(l >= s - 0.01 && l <= s + 6) }' || fail "the export lasts $length s"
    local rms
    rms="$(sox "$work/e2e mix.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')"
    awk -v r="$rms" 'BEGIN { exit !(r > 0.05) }' || fail "the export is silent (RMS $rms)"
    end_app INT
    echo "e2e-app: an export went through the dialog, its progress window and its summary ($length s, 24-bit)."
}
export_through_dialog

# --- Without an MP3 encoder (lame_init gives nothing) the start-up box comes
# instead of the window, and Enter ends the program.
cc -shared -fPIC -o "$work/no-lame.so" -x c - <<<'void *lame_init (void) { return 0; }' || fail "cc"
export HOME="$work/home-no-lame-$pass"
mkdir -p "$HOME"
LD_PRELOAD="$work/no-lame.so" "$program" >"$work/app.log" 2>&1 &
app=$!
# The framework makes a box's window again once its look is applied: the
# first one found may be gone.
box="$(settled_window '^Tarvellin$')" || fail "no start-up box"
eval "$(xdotool getwindowgeometry --shell "$box")"
[ "$WIDTH" -lt 1000 ] || fail "a window of $WIDTH pixels came instead of the start-up box"
[ -z "$(window_named "^$app_title_re")" ] || fail "the main window came without an MP3 encoder"
answer_box "$box" Return
wait_for_end "$limit" "Enter on the start-up box did not end the program"
echo "e2e-app: without an MP3 encoder the start-up box came, and Enter ended the program."

# --- Under a JACK dummy server (and no sound card) the program plays through
# JACK's "system": Space moves the time and a capture of its outputs is not
# silent.
if ! command -v jackd >/dev/null 2>&1 || ! command -v jack_rec >/dev/null 2>&1 || ! command -v jack_lsp >/dev/null 2>&1; then
    echo "e2e-app: jackd is not installed; playing is not checked."
elif grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    echo "e2e-app: this machine has a sound card, which the program takes first; playing through JACK is not checked."
else
    source "$root/scripts/jack-common.sh"
    # connected_to_system: the program's first output comes to be connected
    # to JACK's system playback.
    connected_to_system()
    {
        local i
        for i in $(seq 1 $((limit * 5))); do
            timeout -k 2 10 jack_lsp -c 2>/dev/null | grep -A1 '^Tarvellin:out_1$' | grep -q 'system:playback_1' && return 0
            sleep 0.2
        done
        return 1
    }
    # play_state: for a failure's message: who has the keyboard, the
    # program's JACK ports and connections, and whether a second Space moves
    # the time (the first one lost, or the device not running).
    play_state()
    {
        local ports again=no i
        ports="$(timeout -k 2 10 jack_lsp -c 2>&1 | grep -A2 '^Tarvellin:' | tr '\n' ' ')"
        focus_said
        echo "; the server $(jack_running "${jack_pids[0]:-0}" && echo runs || echo "has gone"); the program's ports: ${ports:-none}"
        press space
        for i in $(seq 1 40); do
            shot "$work/again.png"
            crop "$work/again.png" "172x32+678+17" "$work/time-again.png"
            same_image "$work/time-before.png" "$work/time-again.png" || {
                again=yes
                break
            }
            sleep 0.25
        done
        echo "; Space pressed again moved the time: $again"
    }
    # lost_state: for a failure's message after the server stopped: what
    # Play shows and whether the time still moves.
    lost_state()
    {
        local look moves=stands
        if same_image "$work/play-playing.png" "$work/play-now.png"; then
            look="its Pause icon, as while playing"
        else
            look="neither its Play nor its Pause icon ($(compare -metric AE -alpha off "$work/play-without-device.png" \
                "$work/play-now.png" null: 2>&1) pixels differ from the Play icon, off: $(pixels_differ \
                "$work/play-without-device.png" "$work/play-now.png"))"
        fi
        # The three pictures, for whoever looks into it.
        local kept="${build:-$root/build}/e2e-failures/$pass-play"
        mkdir -p "${kept%/*}" && cp "$work/play-without-device.png" "$kept-off.png" &&
            cp "$work/play-playing.png" "$kept-playing.png" && cp "$work/play-now.png" "$kept-now.png" &&
            look="$look (kept in $kept-*.png)"
        crop "$work/now.png" "172x32+678+17" "$work/time-a.png"
        sleep 1
        shot "$work/later.png"
        crop "$work/later.png" "172x32+678+17" "$work/time-b.png"
        same_image "$work/time-a.png" "$work/time-b.png" || moves=moves
        echo "Play shows $look; the time $moves; $(focus_said)"
    }
    start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
    export HOME="$work/home-jack-$pass"
    mkdir -p "$HOME"
    # Long enough to still be playing when the server stops.
    write_project jacksong jacktone 00112233445566778899aabbccddeeff 48000 30 440
    start_app
    open_project "$work/jacksong.tarvellin" jacksong
    connected_to_system || fail "the program's output is not connected to JACK's system: $(timeout 10 jack_lsp -c 2>&1)"
    wait_for_status "$work/jack-stopped.png" "Output: system   |   48000 Hz   |   buffer 256 samples"
    echo "e2e-app: the status line names JACK's system."

    # play_and_capture <name> <shot before>: Space; 2 s of the program's
    # outputs captured are not silent, and the time moved. Sets peak.
    play_and_capture()
    {
        focus_main
        press space
        crop "$2" "172x32+678+17" "$work/time-before.png"
        local i
        for i in $(seq 1 $((limit * 4))); do
            shot "$work/now.png"
            crop "$work/now.png" "172x32+678+17" "$work/time-playing.png"
            same_image "$work/time-before.png" "$work/time-playing.png" || break
            sleep 0.25
        done
        same_image "$work/time-before.png" "$work/time-playing.png" && fail "Space did not move the time ($1): $(play_state)"
        timeout -k 5 60 jack_rec -f "$work/$1.wav" -d 2 -b 16 Tarvellin:out_1 Tarvellin:out_2 >"$work/rec.log" 2>&1 ||
            fail "jack_rec: $(cat "$work/rec.log")"
        shot "$work/$1.png"
        peak="$(sox "$work/$1.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"
        awk -v p="$peak" 'BEGIN { exit !(p > 0.05) }' || fail "the capture of the program's outputs is silent ($1, peak $peak)"
    }

    play_and_capture played "$work/jack-stopped.png"
    echo "e2e-app: Space played through JACK (capture peak $peak) and the time moved."

    # --- The server stops while the song plays: the transport stops and the
    # status says so; once it runs again the program plays again.
    jack_stop 20 "${jack_pids[0]}"
    jack_pids=()
    wait_for_status "$work/jack-lost.png" "No audio output device"
    # Play as it was drawn at the start, without a device: off, its Play icon.
    crop "$work/window.png" "50x50+476+8" "$work/play-without-device.png"
    crop "$work/played.png" "50x50+476+8" "$work/play-playing.png"
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/now.png"
        crop "$work/now.png" "50x50+476+8" "$work/play-now.png"
        same_image "$work/play-without-device.png" "$work/play-now.png" && break
        sleep 0.25
    done
    same_image "$work/play-without-device.png" "$work/play-now.png" ||
        fail "Play does not show its Play icon, off, after the server stopped: $(lost_state)"
    shot "$work/jack-lost.png"
    # The song was still playing: the time stands where it stopped.
    sleep 1
    shot "$work/jack-lost-later.png"
    crop "$work/jack-lost.png" "172x32+678+17" "$work/time-lost.png"
    crop "$work/jack-lost-later.png" "172x32+678+17" "$work/time-lost-later.png"
    same_image "$work/time-lost.png" "$work/time-lost-later.png" || fail "the time still moves after the server stopped"
    echo "e2e-app: the server stopped: the transport stopped and the status line says so."
    start_jack 256 || fail "the JACK server did not start again: $(cat "$work/jackd.log")"
    echo "e2e-app: the server runs again."
    connected_to_system || fail "the program did not connect to the server started again"
    wait_for_status "$work/jack-back.png" "Output: system   |   48000 Hz   |   buffer 256 samples"
    play_and_capture played-again "$work/jack-back.png"
    [ -n "${TARVELLIN_E2E_JACK_SHOTS:-}" ] && cp "$work/jack-lost.png" "$TARVELLIN_E2E_JACK_SHOTS-lost-$pass.png" &&
        cp "$work/played-again.png" "$TARVELLIN_E2E_JACK_SHOTS-again-$pass.png"
    press space
    end_app INT
    jack_cleanup
    echo "e2e-app: the server started again and the program played again without a restart (capture peak $peak)."
fi

}

# --- First without a window manager, then under one, as users have.
run_with_and_without_window_manager run_steps

echo "e2e-app: passed."
