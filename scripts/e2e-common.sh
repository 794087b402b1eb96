#!/usr/bin/env bash
# Shared by the end-to-end scripts that drive the real program: a /dev/shm and
# an X server of the script's own, a work folder removed at the end, and the
# xdotool steps they all use. Source it after setting e2e_name (used in
# messages); the caller's first argument is the build folder.
# Every step waits for something it can see (a window, a title, a pixel, a
# file's content) within a generous limit; no fixed pause stands in for that.
# Only processes started here are stopped, by their ids.
e2e_name="${e2e_name:-e2e}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# JACK keeps a machine-wide table of servers in /dev/shm with room for eight;
# a server killed elsewhere keeps its row. Where the system allows it, the
# script runs with a /dev/shm of its own, so it neither meets leftovers nor
# other runs.
if [ -z "${TARVELLIN_E2E_OWN_SHM:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
    export TARVELLIN_E2E_OWN_SHM=1
    exec unshare --mount --propagation private \
        bash -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
build="${1:-$root/build}"
program="$build/tarvellin"
status_line="$build/tests/programs/tv_status_line"
window_watch="$build/tests/programs/tv_window_watch"

# How long a step may wait for what it expects to see, in seconds. On a busy
# machine a window or a repaint can take many seconds: the limit only bounds
# a run that has already failed.
limit="${TARVELLIN_E2E_LIMIT:-60}"

for tool in Xvfb xdotool xprop xwininfo convert sox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$e2e_name: $tool is missing (scripts/install-deps.sh installs it)." >&2
        exit 1
    fi
done
for built in "$program" "$status_line" "$window_watch"; do
    if [ ! -x "$built" ]; then
        echo "$e2e_name: $built is missing (build first)." >&2
        exit 1
    fi
done
# The version the window titles carry: the project's version, which the build
# writes beside the program. app_title is for glob patterns, app_title_re for
# the regular expressions of xdotool search.
if [ ! -r "$build/version.txt" ]; then
    echo "$e2e_name: $build/version.txt is missing (configure the build first)." >&2
    exit 1
fi
version="$(tr -d '[:space:]' <"$build/version.txt")"
app_title="Tarvellin $version"
app_title_re="Tarvellin ${version//./\\.}"

work="$(mktemp -d)"
pids=()
window_manager=""
app=""
cleanup()
{
    local pid
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null
    declare -F jack_cleanup >/dev/null && jack_cleanup
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail()
{
    echo "$e2e_name: FAILED: $*" >&2
    [ -n "${DISPLAY:-}" ] && ! timeout 10 xdotool getmouselocation >/dev/null 2>&1 && x_server_state >&2
    # What the screen showed, for whoever looks into it.
    [ -n "${TARVELLIN_E2E_FAILURE_SHOT:-}" ] && import -window root "$TARVELLIN_E2E_FAILURE_SHOT" 2>/dev/null
    failure_report >&2
    exit 1
}

# x_server_state: what the X server looks like from here, for a failure's
# message: whether it runs, its socket, the lock file and who holds the
# number, whether it answers and which clients it has.
x_server_state()
{
    local n="${DISPLAY#:}" holder
    echo "$e2e_name: the X server $DISPLAY (process ${xvfb_pid:-none}):" \
        "$(kill -0 "${xvfb_pid:-0}" 2>/dev/null && echo runs || echo "has gone")"
    echo "$e2e_name:   socket: $(ls -l "/tmp/.X11-unix/X$n" 2>&1)"
    echo "$e2e_name:   listening: $(grep -c "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null) abstract," \
        "$(grep -c " /tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null) on its path (connections included)"
    if [ -e "/tmp/.X$n-lock" ]; then
        holder="$(tr -dc '0-9' <"/tmp/.X$n-lock" 2>/dev/null)"
        echo "$e2e_name:   lock file held by ${holder:-nobody}: $(ps -o pid=,args= -p "${holder:-0}" 2>/dev/null | cut -c1-120)"
    else
        echo "$e2e_name:   no lock file"
    fi
    # Servers started with -displayfd carry no number in their arguments:
    # the listening sockets name whoever holds it.
    echo "$e2e_name:   listening on that number: $(ss -xlp 2>/dev/null | grep -E "/tmp/.X11-unix/X$n " |
        grep -oE '@?/tmp/.X11-unix/X[0-9]+|users:.*' | tr '\n' ' ')"
    echo "$e2e_name:   xdpyinfo: $(timeout 10 xdpyinfo 2>&1 | sed -n '1,2p;/^vendor string/p;/^number of screens/p' | tr '\n' ';')"
    echo "$e2e_name:   clients: $(timeout 10 xlsclients -l 2>&1 | grep -c '^Window') windows with a client;" \
        "$(timeout 10 xlsclients 2>&1 | awk '{print $2}' | sort | uniq -c | tr '\n' ' ')"
    echo "$e2e_name:   its log: $(tail -5 "$work/xvfb.log" 2>/dev/null | tr '\n' ' ')"
}

# wait_for_display: the X server answers, or the script fails with its state.
wait_for_display()
{
    local i
    for i in $(seq 1 $((limit * 10))); do
        timeout 10 xdotool getmouselocation >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "the X server $DISPLAY does not answer"
}

# failure_report: the program's state when a step failed: whether it runs and
# records, the windows shown with the text of each box (read back from its
# picture when tesseract is there), the settings that matter and the end of
# what it printed; a picture of the screen is kept in the build tree. Every
# call is bounded: the X server or the program may be what went wrong.
failure_report()
{
    local w name shots shot text centre settings
    if [ -z "${app:-}" ]; then
        echo "$e2e_name: the program is not running (none was started, or it has ended)."
    elif kill -0 "$app" 2>/dev/null; then
        echo "$e2e_name: the program runs (process $app)."
    else
        echo "$e2e_name: the program has ended."
    fi
    shots="${build:-$root/build}/e2e-failures"
    if mkdir -p "$shots" 2>/dev/null && [ -n "${DISPLAY:-}" ]; then
        shot="$shots/$e2e_name-$(date +%Y%m%d-%H%M%S)-$$.png"
        timeout 20 import -window root "$shot" 2>/dev/null && echo "$e2e_name: the screen is kept in $shot"
    fi
    # The Record button's centre: its red dot while idle, the white stop
    # square of its red disc while a take runs.
    if [ -n "${main:-}" ] && window_viewable "$main" 2>/dev/null; then
        timeout 20 import -window "$main" "$work/failed-window.png" 2>/dev/null &&
            centre="$(pixel_of "$work/failed-window.png" 553 33)"
        case "${centre^^}" in
            FF6B5E) echo "$e2e_name: no take is recording (the Record button shows its red dot)." ;;
            FFFFFF) echo "$e2e_name: a take is recording (the Record button shows its stop square)." ;;
            *) echo "$e2e_name: the Record button's centre is ${centre:-not readable}." ;;
        esac
        echo "$e2e_name: the main window is \"$(timeout 5 xdotool getwindowname "$main" 2>/dev/null)\"; $(focus_said 2>/dev/null)"
    fi
    for w in $(timeout 10 xdotool search --onlyvisible --name '.' 2>/dev/null); do
        name="$(timeout 5 xdotool getwindowname "$w" 2>/dev/null)"
        echo "$e2e_name: a window shows: $name"
        [ "$w" = "${main:-}" ] && continue
        [ "$name" = menu ] && continue
        if command -v tesseract >/dev/null 2>&1 &&
            timeout 20 import -window "$w" "$work/box.png" 2>/dev/null &&
            convert "$work/box.png" -resize 200% -negate -colorspace gray "$work/box-text.png" 2>/dev/null; then
            # One thread: its spinning threads make it crawl on a busy machine.
            text="$(OMP_THREAD_LIMIT=1 timeout 60 tesseract "$work/box-text.png" - 2>/dev/null | grep -v '^[[:space:]]*$' | head -30)"
            [ -n "$text" ] && echo "$e2e_name: it reads:" && sed 's/^/    /' <<<"$text"
        fi
    done
    settings="${XDG_CONFIG_HOME:-${HOME:-}/.config}/Tarvellin/Tarvellin.settings"
    if [ -f "$settings" ]; then
        echo "$e2e_name: the settings ($settings):"
        sed -n 's/.*<VALUE name="\([^"]*\)" val="\([^"]*\)".*/    \1 = \2/p' "$settings"
    else
        echo "$e2e_name: no settings file at $settings"
    fi
    [ -n "${app:-}" ] && [ -f "$work/app.log" ] && tail -20 "$work/app.log"
    return 0
}

# A display of our own: the server picks a free number and writes it. No GLX:
# nothing draws with OpenGL, and loading its renderer doubles the start-up.
# No reset: by default the server starts afresh whenever its last client
# leaves, and kills any client that connects meanwhile; a step's xdotool
# leaving an otherwise empty server was then followed by a program or window
# manager that could not open the display (one in twenty on a busy machine).
Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp -extension GLX 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
pids+=($!)
for i in $(seq 1 $((limit * 10))); do
    grep -q '[0-9]' "$work/display" 2>/dev/null && break
    sleep 0.1
done
grep -q '[0-9]' "$work/display" || fail "Xvfb gave no display number: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
wait_for_display

mkdir -p "$work/status-home"

# write_project <project> <track> <id> <rate> <seconds> <hertz>: a stereo
# sine in <track>.wav and <project>.tarvellin with that one track, in $work.
write_project()
{
    sox -n -r "$4" -c 2 -b 16 "$work/$2.wav" synth "$5" sine "$6" vol 0.3 || fail "sox"
    cat >"$work/$1.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="$3" name="$2" relativeFile="$2.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
</SESSION>
XML
}

window_named()
{
    xdotool search --name "$1" 2>/dev/null | head -1
}

# watch_window_start <title pattern> <seconds>: a watcher in the background
# that sees a window of that title however briefly it shows, where a poll can
# miss it on a busy machine; returns once it watches. watch_window_seen waits
# for its answer.
watch_window_start()
{
    "$window_watch" "$1" "$2" >"$work/window-watch.out" 2>&1 &
    window_watch_pid=$!
    local i
    for i in $(seq 1 $((limit * 50))); do
        grep -q '^watching$' "$work/window-watch.out" 2>/dev/null && return 0
        kill -0 "$window_watch_pid" 2>/dev/null || return 1
        sleep 0.02
    done
    return 1
}
watch_window_seen() { wait "$window_watch_pid"; }

# wait_for_window <title pattern> [seconds]: prints the window id.
wait_for_window()
{
    local w i
    for i in $(seq 1 $((${2:-$limit} * 10))); do
        w="$(window_named "$1")"
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# window_viewable <window>: whether it is mapped and shown.
window_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# wait_for_window_gone <window> <failure>
wait_for_window_gone()
{
    local i
    for i in $(seq 1 $((limit * 10))); do
        window_viewable "$1" || return 0
        sleep 0.1
    done
    fail "$2"
}

# check_assertions: the program writes "assertion failed at <file>:<line>" to
# standard error for a failed assertion; any is a failure. JUCE's own JACK code
# asserts when the server stops under a running client
# (juce_linux_JackAudio.cpp): that is expected where a script stops the
# server, and the only one let through. A sanitizer's report (a sanitized
# build, as scripts/asan-core.sh runs) is a failure too.
check_assertions()
{
    local found
    [ -f "$work/app.log" ] || return 0
    found="$(grep 'assertion failed' "$work/app.log" | grep -v 'juce_linux_JackAudio\.cpp:' | head -5)"
    [ -z "$found" ] || fail "the program reported a failed assertion: $found"
    local report='WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:'
    found="$(grep -E "$report" "$work/app.log" | head -5)"
    if [ -n "$found" ]; then
        awk -v r="$report" '$0 ~ r { shown = 1 } shown' "$work/app.log" | head -80 >&2
        fail "a sanitizer reported in the program: $found"
    fi
}

start_app()
{
    check_assertions
    "$program" >"$work/app.log" 2>&1 &
    app=$!
    main="$(wait_for_window "^$app_title_re - ")" || fail "the main window did not appear"
}

# click <window> <x> <y> [button]: the pointer moved there, the button held
# for 50 ms as a hand holds it, then released.
click()
{
    xdotool mousemove --window "$1" "$2" "$3" mousedown "${4:-1}" sleep 0.05 mouseup "${4:-1}"
}

# hold_click [button]: the same where the pointer is.
hold_click() { xdotool mousedown "${1:-1}" sleep 0.05 mouseup "${1:-1}"; }

# has_focus <window>: the window, or one inside it, has the keyboard.
has_focus()
{
    local focus
    focus="$(xdotool getwindowfocus -f 2>/dev/null)" || return 1
    [ "$focus" = "$1" ] && return 0
    xwininfo -id "$1" -tree 2>/dev/null | grep -q "^ *$(printf '0x%x' "$focus") "
}

# focus_said: which window has the keyboard and which one the window manager
# calls active, by name, for a failure's message.
focus_said()
{
    local focus active
    focus="$(timeout 5 xdotool getwindowfocus -f 2>/dev/null)"
    active="$(timeout 5 xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# *//p')"
    echo "the keyboard is with ${focus:-none} \"$(timeout 5 xdotool getwindowname "${focus:-0}" 2>/dev/null)\"" \
        "(the main window is $main), the active window ${active:-none}"
}

# wait_for_focus <window>
wait_for_focus()
{
    local i
    for i in $(seq 1 $((limit * 10))); do
        has_focus "$1" && return 0
        sleep 0.1
    done
    fail "the window $1 did not get the keyboard"
}

# A click on the main window's own background gives it the keyboard.
focus_main()
{
    click "$main" 700 300
    wait_for_focus "$main"
}

# press <keys...>: the keys pressed and released in turn. The caller waits for
# what they do.
press() { xdotool key "$@"; }

click_add_bus() { click "$main" 370 33; }

title() { xdotool getwindowname "$main" 2>/dev/null; }

# wait_for_title <glob pattern>
wait_for_title()
{
    local i
    for i in $(seq 1 $((limit * 10))); do
        [[ "$(title)" == $1 ]] && return 0
        sleep 0.1
    done
    fail "title '$(title)' is not '$1'"
}

# save <name>: Ctrl+S, then the title loses its mark of unsaved work.
# save <name> <file>: Ctrl+S, then waits for a new file in the project's
# place (the program writes a new one and renames it over the old) and for
# the title without its mark of changes. The title alone can be clean already
# while an earlier key still waits to be handled.
save()
{
    local before i
    before="$(stat -c '%i %.9Y' "$2" 2>/dev/null)"
    press ctrl+s
    for i in $(seq 1 $((limit * 10))); do
        [ "$(stat -c '%i %.9Y' "$2" 2>/dev/null)" != "$before" ] && break
        sleep 0.1
    done
    [ "$(stat -c '%i %.9Y' "$2" 2>/dev/null)" != "$before" ] || fail "Ctrl+S wrote no new $2"
    wait_for_title "$app_title - $1"
}

# wait_for_menu [count] [seconds]: the framework's menu windows shown, that
# many (one by default); prints the last one's id. The framework's menus let
# no click pick an item in their first 250 ms, so the menu is given 300 ms
# after it was first seen.
wait_for_menu()
{
    local i menus
    for i in $(seq 1 $((${2:-$limit} * 10))); do
        menus="$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null)"
        if [ "$(wc -l <<<"$menus")" -ge "${1:-1}" ] && [ -n "$menus" ]; then
            sleep 0.3
            tail -1 <<<"$menus"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# click_file_name <dialog>: a click into the file name field of the
# framework's own file dialog, which has the keyboard then.
click_file_name()
{
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    click "$1" $((WIDTH / 2)) $((HEIGHT - 63))
    wait_for_focus "$1"
}

# stacked_above <window> <other>: whether the window lies above the other:
# under a window manager in its list of clients from the bottom up, on a bare
# server among the root's children (xwininfo names the top one first).
stacked_above()
{
    local order
    if [ -n "$window_manager" ]; then
        order="$(timeout 10 xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed 's/.*# *//' | tr ',' '\n' |
            while read -r w; do printf '%d\n' "$w" 2>/dev/null; done | tac)"
    else
        order="$(timeout 10 xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ { print $1 }' |
            while read -r w; do printf '%d\n' "$w"; done)"
    fi
    awk -v a="$1" -v b="$2" '$1 == a && !seen_b { found = 1 } $1 == b { seen_b = 1 } END { exit !found }' <<<"$order"
}

# expect_in_front <window> <what>: the window comes to be stacked above the
# main window (a loaded window manager lists a new window late), and stays
# there after a click on the main window's bottom left (a window manager
# raises a window it is clicked in unless the other one is its dialog; the
# program lets no click through while a box is up).
expect_in_front()
{
    local i
    for i in $(seq 1 $((limit * 10))); do
        stacked_above "$1" "$main" && break
        sleep 0.1
    done
    stacked_above "$1" "$main" || fail "$2 is not in front of the main window"
    click "$main" 40 845
    for i in $(seq 1 10); do
        sleep 0.1
        window_viewable "$1" || return 0
        stacked_above "$1" "$main" || fail "$2 went behind the main window after a click on it"
    done
}

# answer_box <box> <key>: a click into the box gives it the keyboard, then
# the key, and the box goes. The key is released once more: a box that closes
# on the key's press can leave its release unsent, and the server would keep
# the key down.
answer_box()
{
    click "$1" 5 5
    wait_for_focus "$1"
    xdotool key --clearmodifiers "$2"
    xdotool keyup "$2"
    wait_for_window_gone "$1" "the box did not close on $2"
}

# end_app <signal>: sends the signal to the program and waits for its end.
end_app()
{
    kill -"$1" "$app"
    wait "$app" 2>/dev/null
    app=""
    check_assertions
}

# ends_within <process> <seconds>: whether the process ends within the time.
ends_within()
{
    local i
    for i in $(seq 1 $(($2 * 10))); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
}

# wait_for_end <seconds> <failure>: the program ends of itself within the
# time, or the check fails. Its exit status is left in end_status.
wait_for_end()
{
    ends_within "$app" "$1" || fail "$2"
    wait "$app" 2>/dev/null
    end_status=$?
    app=""
    check_assertions
}

# open_project <file> <name>: Ctrl+O, the path typed into the framework's own
# dialog, Return twice (the first takes the dialog to the file's folder, the
# second opens the file; the dialog takes them in turn); the window then bears
# the project's name.
open_project()
{
    local dialog
    focus_main
    press ctrl+o
    dialog="$(wait_for_window '^Open project$')" || fail "no open dialog"
    click_file_name "$dialog"
    xdotool type --delay 5 "$1"
    press Return Return
    wait_for_title "$app_title - $2"
}

open_song() { open_project "$work/song.tarvellin" song; }

# window_box <window>: its position on the screen and its size, "x y width
# height" (under a window manager xdotool gives the position in the frame).
window_box()
{
    xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}

# gone_why: whether the program and the X server still run, and how the
# program ended if it did (its exit status, by signal above 128), in
# gone_reason (not in a subshell: only this shell can wait for the program).
gone_why()
{
    if [ -n "${app:-}" ] && ! kill -0 "$app" 2>/dev/null; then
        wait "$app" 2>/dev/null
        gone_reason="the program ended with status $?"
    else
        gone_reason="the program still runs"
    fi
    if kill -0 "$xvfb_pid" 2>/dev/null; then
        gone_reason+="; the X server runs"
    else
        gone_reason+="; the X server has gone: $(tail -5 "$work/xvfb.log" | tr '\n' ' ')"
    fi
}

# shot <file>: the window's content, 1360 x 860.
shot()
{
    local x y width height
    read -r x y width height <<<"$(window_box "$main")"
    if [ -z "$height" ]; then
        gone_why
        fail "the main window is gone ($gone_reason)"
    fi
    import -window root -crop "1360x860+$x+$y" +repage "$1" 2>/dev/null || fail "screenshot"
}

# crop <shot> <geometry> <out>
crop() { convert "$1" -crop "$2" +repage -alpha off "$3" 2>/dev/null || fail "crop"; }

# Two pictures of one look can differ by a level or two: where a repaint's
# area ends inside a fill, the framework blends the area's last column a
# level short, once per layer drawn there (Play's disc over its glow came out
# 2 levels darker in the one column where such an area ended, and stayed so
# until Play was drawn again). Pictures compare equal within 3 levels (the
# root mean square of the channels' differences).
level_fuzz="1.2%"

# same_image <a> <b>: every pixel equal, within those levels.
same_image()
{
    local differ
    differ="$(compare -metric AE -fuzz "$level_fuzz" -alpha off "$1" "$2" null: 2>&1)"
    [ "$differ" = "0" ]
}

# pixels_differ <a> <b>: the pixels where two pictures of one size differ,
# "x,y: a -> b", at most 40, for a failure's message.
pixels_differ()
{
    paste -d' ' <(convert "$1" -alpha off txt:- 2>/dev/null | tail -n +2) \
        <(convert "$2" -alpha off txt:- 2>/dev/null | tail -n +2) |
        awk '$3 != $7 { sub(":", "", $1); print $1 ": " $3 " -> " $7 }' | head -40 | tr '\n' ' '
}

# status_reads <shot> <text>: whether the bottom line reads the text, drawn
# the way the main window draws it.
status_reads()
{
    HOME="$work/status-home" JACK_DEFAULT_SERVER="none-$$" \
        "$status_line" "$work/expected-status.png" "$2" >"$work/status-line.log" 2>&1 ||
        fail "tv_status_line could not draw the expected line"
    crop "$1" "950x30+20+830" "$work/status.png"
    crop "$work/expected-status.png" "950x30+0+0" "$work/expected.png"
    same_image "$work/status.png" "$work/expected.png"
}

# expect_status <shot> <text>
expect_status() { status_reads "$1" "$2" || fail "the status line does not read \"$2\""; }

# wait_for_status <shot> <text>: the status line comes to read the text.
wait_for_status()
{
    local i
    for i in $(seq 1 $((limit * 2))); do
        shot "$1"
        status_reads "$1" "$2" && return 0
        sleep 0.5
    done
    fail "the status line did not come to read \"$2\""
}

# count_colour <shot> <geometry> <RRGGBB>: pixels of that colour in the area.
count_colour()
{
    convert "$1" -crop "$2" +repage -alpha off txt:- 2>/dev/null | grep -ci "#$3" || true
}

# The record set-up page: its panel's outline (2A2E34) in the window's middle
# column gives its top (panel_top <shot>) and its bottom (panel_bottom
# <shot>); the panel grows and shrinks with its warnings.
panel_top()
{
    convert "$1" -crop 1x860+680+0 +repage -alpha off txt:- 2>/dev/null |
        awk 'toupper($0) ~ /#2A2E34/ { split($1, a, /[,:]/); print a[2]; exit }'
}
panel_bottom()
{
    convert "$1" -crop 1x860+680+0 +repage -alpha off txt:- 2>/dev/null |
        awk 'toupper($0) ~ /#2A2E34/ { split($1, a, /[,:]/); last = a[2] } END { print last }'
}

# settings_value <key>: from the program's settings file.
settings_value()
{
    sed -n "s/.*name=\"$1\" val=\"\([^\"]*\)\".*/\1/p" \
        "${XDG_CONFIG_HOME:-$HOME/.config}/Tarvellin/Tarvellin.settings" 2>/dev/null | head -1
}

# pixel_of <shot> <x> <y>: its colour, RRGGBB.
pixel_of() { convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6 | tr 'a-f' 'A-F'; }

# expect_pixel <shot> <x> <y> <RRGGBB> <what>
expect_pixel()
{
    local got
    got="$(pixel_of "$1" "$2" "$3")"
    [ "$got" = "$4" ] || fail "pixel ($2, $3) is $got, not $4 ($5)"
}

# wait_for_pixel <x> <y> <RRGGBB> <what>: the window comes to show the colour
# there; that picture stays in $work/now.png.
wait_for_pixel()
{
    local i got
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/now.png"
        got="$(pixel_of "$work/now.png" "$1" "$2")"
        [ "$got" = "$3" ] && return 0
        sleep 0.25
    done
    fail "pixel ($1, $2) is $got, not $3 ($4)"
}

# wait_for_pixels <shot> <x> <y> <RRGGBB> <what> [<x> <y> <RRGGBB> <what>...]:
# the window comes to show every colour at once; that picture stays in <shot>.
wait_for_pixels()
{
    local file="$1" i ok args
    shift
    for i in $(seq 1 $((limit * 4))); do
        shot "$file"
        ok=1
        args=("$@")
        while [ ${#args[@]} -ge 4 ]; do
            [ "$(pixel_of "$file" "${args[0]}" "${args[1]}")" = "${args[2]}" ] || {
                ok=0
                break
            }
            args=("${args[@]:4}")
        done
        [ "$ok" = 1 ] && return 0
        sleep 0.25
    done
    # The first colour still missing names the failure.
    while [ $# -ge 4 ]; do
        expect_pixel "$file" "$1" "$2" "$3" "$4"
        shift 4
    done
}

# wait_for_change <area> <before> <after> <failure>: the window's area (a crop
# geometry) comes to differ from the picture <before>; the new look is left
# in <after>.
wait_for_change()
{
    local i
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/now.png"
        crop "$work/now.png" "$1" "$3"
        same_image "$2" "$3" || return 0
        sleep 0.25
    done
    fail "$4"
}

# wait_for_look <area> <picture> <failure>: the window's area comes to look
# exactly as the picture.
wait_for_look()
{
    local i
    for i in $(seq 1 $((limit * 4))); do
        shot "$work/now.png"
        crop "$work/now.png" "$1" "$work/look.png"
        same_image "$2" "$work/look.png" && return 0
        sleep 0.25
    done
    fail "$3"
}

# area_now <geometry> <file>: the window's area as drawn now; the whole
# picture stays in $work/now.png.
area_now()
{
    shot "$work/now.png"
    crop "$work/now.png" "$1" "$2"
}

# nearly_same <a> <b>: at most 16 pixels differ (a knob's pointer, a value's
# label or a dot drawn a rounding apart after an undo).
nearly_same()
{
    local differ
    differ="$(compare -metric AE -fuzz "$level_fuzz" -alpha off "$1" "$2" null: 2>&1)"
    [[ "$differ" =~ ^[0-9]+$ ]] && [ "$differ" -le 16 ]
}

# wait_for_area <geometry> <same|differs> <reference> <what> [exact]: the
# area comes to look (nearly, or with exact: to the pixel) as the reference,
# or other than it. On failure both pictures are kept.
wait_for_area()
{
    local i alike=nearly_same
    [ "${5:-}" = exact ] && alike=same_image
    for i in $(seq 1 $((limit * 4))); do
        area_now "$1" "$work/area-now.png"
        if "$alike" "$work/area-now.png" "$3"; then
            [ "$2" = same ] && return 0
        else
            [ "$2" = differs ] && return 0
        fi
        sleep 0.25
    done
    cp "$work/area-now.png" "$shots/$pass-failed-area.png" 2>/dev/null
    cp "$3" "$shots/$pass-failed-area-expected.png" 2>/dev/null
    fail "$4 (the area is kept in $shots/$pass-failed-area.png, what was expected in $shots/$pass-failed-area-expected.png)"
}

# area_settled <geometry> <file> [<what>]: two looks a moment apart see the
# same; the look is left in <file>.
area_settled()
{
    local i
    area_now "$1" "$2"
    for i in $(seq 1 $((limit * 3))); do
        sleep 0.3
        area_now "$1" "$work/area-again.png"
        same_image "$2" "$work/area-again.png" && return 0
        cp "$work/area-again.png" "$2"
    done
    fail "${3:-the picture at $1} does not come to rest"
}

# window_settled <window> <file>: two pictures of the window's content a
# moment apart see the same; the last is left in <file>. Returns 1 when it
# does not come to rest within the limit.
window_settled()
{
    local i
    import -window "$1" "$2" 2>/dev/null
    for i in $(seq 1 $((limit * 3))); do
        sleep 0.3
        import -window "$1" "$work/window-again.png" 2>/dev/null
        same_image "$2" "$work/window-again.png" && return 0
        cp "$work/window-again.png" "$2"
    done
    return 1
}

# wait_for_file <file> <extended regular expression> <failure>: a line of the
# file comes to match.
wait_for_file()
{
    local i
    for i in $(seq 1 $((limit * 10))); do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "$3"
}

# start_openbox: openbox as the window manager, or the script fails.
start_openbox()
{
    command -v openbox >/dev/null 2>&1 || fail "openbox is missing (scripts/install-deps.sh installs it)"
    # The display must still answer; a window manager that could not reach it
    # once (seen on a loaded machine) is started again.
    local attempt i
    for attempt in 1 2 3; do
        kill -0 "$xvfb_pid" 2>/dev/null || fail "the X server has gone: $(tail -20 "$work/xvfb.log")"
        wait_for_display
        HOME="$work/wm-home" openbox --sm-disable >"$work/openbox.log" 2>&1 &
        pids+=($!)
        for i in $(seq 1 $((limit * 10))); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            kill -0 "${pids[-1]}" 2>/dev/null || break
            sleep 0.1
        done
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        echo "$e2e_name: openbox did not start (attempt $attempt): $(cat "$work/openbox.log")" >&2
        x_server_state >&2
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
        fail "openbox did not start: $(cat "$work/openbox.log")"
    window_manager=openbox
}

# run_with_and_without_window_manager <function>: the function with its pass
# name, first on the bare server, then under openbox, as users have one.
run_with_and_without_window_manager()
{
    "$1" plain
    start_openbox
    echo "$e2e_name: the steps again, under openbox."
    "$1" openbox
}
