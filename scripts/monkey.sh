#!/usr/bin/env bash
# Seeded random input to the real program, as a restless user gives it: clicks,
# held drags, wheel turns and keys in the main window and the stage window,
# every box, menu and dialog that opens answered at random, playback and
# takes started and stopped, the language switched, the effects panel's
# sections and the Stage page used. The first half runs on a bare X server,
# the second under openbox, started midway as a window manager restarting.
#
# The program runs on an X server, a JACK dummy server (jack_metro as the
# microphone) and a home folder of the script's own, under strace, which
# lists every file it writes. A watcher (tv_heartbeat) pings its main window
# every 100 ms the way a window manager does; the answer comes from the
# message thread. Before the random input, the program is stopped for 2 s
# and the watcher must see that stall. During the run the script fails on:
# the program ending, a stall over 1 s that the machine's load does not
# explain (tv_heartbeat says how that is judged), a failed assertion on
# standard error (the framework's own at a JACK server's stop aside), or a
# sanitizer's report. Afterwards Ctrl+S saves the song into the work folder;
# the program quits, starts again, opens it and exports it as WAV, which must
# be readable and as long as the song. Nothing may have been written outside
# the home and work folders (JACK's and the kernel's folders aside, and the
# files behind the safety copies' locks, which the framework keeps in
# /var/tmp: counted, and none may be left), and no core is left.
#
# The seed decides every event: the same seed gives the same choices (what
# the program shows meanwhile can still differ with the machine's speed).
# The seed and every event go to <build>/monkey/seed-<seed>/events.log, with
# the program's output, the watcher's log and, on a failure, a screenshot.
#
# Usage: scripts/monkey.sh [minutes, default 2] [seed, default from the clock] [build folder]
# The build folder may be a sanitizer's (build-asan, build-tsan): its reports
# fail the run (the framework's own JACK races aside, in
# scripts/tsan-suppressions.txt); under ThreadSanitizer a stall is over 10 s.
set -uo pipefail

minutes="${1:-2}"
seed="${2:-$(($(date +%s) % 1000000))}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_arg="${3:-${TARVELLIN_BUILD_DIR:-$root/build}}"
# The program runs from the work folder: the build's path must not be relative.
[ -d "$build_arg" ] && build_arg="$(cd "$build_arg" && pwd)"
if ! [[ "$minutes" =~ ^[0-9]+$ && "$seed" =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/monkey.sh [minutes] [seed] [build folder]" >&2
    exit 2
fi

# A /dev/shm of its own, as e2e-common.sh makes it (that one would lose the
# arguments before the build folder).
if [ -z "${TARVELLIN_E2E_OWN_SHM:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
    export TARVELLIN_E2E_OWN_SHM=1
    exec unshare --mount --propagation private \
        bash -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
export TARVELLIN_E2E_OWN_SHM="${TARVELLIN_E2E_OWN_SHM:-none}"
e2e_name=monkey
source "$root/scripts/e2e-common.sh" "$build_arg"

source "$root/scripts/jack-common.sh"
jack_script_needs skip jackd jack_metro jack_lsp soxi strace python3
heartbeat="$build/tests/programs/tv_heartbeat"
[ -x "$heartbeat" ] || fail "$heartbeat is missing (build first)"

logs="$build/monkey/seed-$seed"
rm -rf "$logs"
mkdir -p "$logs"
events="$logs/events.log"
TARVELLIN_E2E_FAILURE_SHOT="$logs/failure.png"

began_ms=0
now_ms() { now=$((${EPOCHREALTIME/./} / 1000)); }
now_ms
began_ms=$now

# Every event and answer, numbered, with the time since the start.
n=0
say()
{
    now_ms
    printf '%6d %9.2f  %s\n' "$n" "$(((now - began_ms) / 10))e-2" "$*" >>"$events"
}

# MINSTD (Park and Miller): the same numbers from a seed on any machine and
# with any bash. rand <n> leaves 0 .. n-1 in r (no subshell: the state must
# move on).
rng=$((seed % 2147483646 + 1))
rand()
{
    rng=$((rng * 48271 % 2147483647))
    r=$((rng % $1))
}
for _ in 1 2 3 4 5 6 7 8; do rand 2; done

# chance <percent>: true that often.
chance()
{
    rand 100
    [ "$r" -lt "$1" ]
}

# --- The run's files: the song, audio to add, and the folder that file
# dialogs answer into.
song="$work/song"
files="$work/files"
final="$work/final"
mkdir -p "$song" "$files" "$final"
write_song()
{
    sox -n -r 48000 -c 1 -b 24 "$song/Vocal.wav" synth 20 sine 220-660 tremolo 5 40 vol 0.3 || fail "sox"
    sox -n -r 44100 -c 2 -b 16 "$song/Guitar.wav" synth 24 pluck 196 tremolo 2 60 vol 0.3 || fail "sox"
    sox -n -r 48000 -c 2 -b 16 "$song/Bass.wav" synth 23 sine 55 vol 0.4 || fail "sox"
    sox -n -r 48000 -c 2 -b 16 "$song/Drums.wav" synth 22 whitenoise tremolo 4 90 vol 0.08 || fail "sox"
    cat >"$song/song.tarvellin" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SESSION formatVersion="1" masterGainDb="0.0">
  <TRACK id="c0000000000000000000000000000001" name="Vocal" relativeFile="Vocal.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
  <TRACK id="c0000000000000000000000000000002" name="Guitar" relativeFile="Guitar.wav" gainDb="-3.0" pan="-0.4" mute="0" solo="0"/>
  <TRACK id="c0000000000000000000000000000003" name="Bass" relativeFile="Bass.wav" gainDb="0.0" pan="0.0" mute="0" solo="0"/>
  <TRACK id="c0000000000000000000000000000004" name="Drums" relativeFile="Drums.wav" gainDb="-6.0" pan="0.3" mute="0" solo="0"/>
</SESSION>
XML
    sox -n -r 48000 -c 2 -b 16 "$files/Extra.wav" synth 6 square 330 vol 0.1 || fail "sox"
    sox -n -r 22050 -c 1 "$files/Short.flac" synth 3 sine 880 vol 0.2 || fail "sox"
    cp "$song/song.tarvellin" "$files/copy.tarvellin"
    cp "$song/"*.wav "$files/"
}
write_song

start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
start_metro || fail "jack_metro did not start: $(cat "$work/metro.log")"

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
metro_as_microphone

# A sanitized program stops at its first report, and says so in its output.
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 allocator_may_return_null=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt ${LSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"

# --- The program under strace. Only the calls that can write a file stop
# it (seccomp), so it runs at nearly its own speed. app is the program's own
# process id, tracer strace's, whose exit status is the program's. In a
# session of its own: stopped while the script's caller ends, it would be
# in an orphaned process group, which the kernel sends SIGHUP.
runs=0
tracer=""
# LeakSanitizer cannot work under ptrace: a sanitized program runs without
# strace, its leaks are checked, and what it writes is left to the plain
# build's runs.
sanitized=""
grep -q '^TARVELLIN_SANITIZE_ADDRESS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && sanitized=1
start_traced()
{
    runs=$((runs + 1))
    check_assertions
    if [ -n "$sanitized" ]; then
        (cd "$work" && exec setsid "$program" >"$work/app-$runs.log" 2>&1) &
    else
        (cd "$work" && exec strace -f -ff -qq --seccomp-bpf -y -o "$work/writes-$runs.trace" \
            -e trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,link,linkat,symlink,symlinkat,truncate,chmod,fchmodat,chown,fchownat,lchown,utimensat,mknod,mknodat \
            setsid "$program" >"$work/app-$runs.log" 2>&1) &
    fi
    tracer=$!
    pids+=("$tracer")
    ln -sf "app-$runs.log" "$work/app.log"
    local i candidate
    app=""
    for i in $(seq 1 $((limit * 10))); do
        # strace's child, or the process itself, once it is the program.
        candidate="$tracer"
        [ -n "$sanitized" ] || candidate="$(ps -o pid= --ppid "$tracer" 2>/dev/null | head -1 | tr -d ' ')"
        if [ -n "$candidate" ] && [ "$(readlink "/proc/$candidate/exe" 2>/dev/null)" = "$(readlink -f "$program")" ]; then
            app="$candidate"
            break
        fi
        sleep 0.1
    done
    [ -n "$app" ] || fail "the program did not start: $(cat "$work/app-$runs.log")"
    main="$(wait_for_window "^$app_title_re - ")" || fail "the main window did not appear"
}

# wait_traced <seconds>: the program has ended (a crash or a kill fails the
# run); its status is in end_status.
wait_traced()
{
    ends_within "$tracer" "$1" || fail "the program did not end within $1 s"
    wait "$tracer"
    end_status=$?
    app=""
    tracer=""
}

# The program's output: a failed assertion, a sanitizer's report, a crash.
check_output()
{
    check_assertions
    local report
    report="$(grep -hE 'ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|runtime error:|SUMMARY: (Address|Undefined|Leak|Thread)' "$work"/app-*.log 2>/dev/null | head -5)"
    [ -z "$report" ] || fail "a sanitizer reported: $report"
}

# What stays in the build tree whatever the end.
keep_logs()
{
    cp "$work"/app-*.log "$work"/heartbeat*.log "$work/jackd.log" "$logs/" 2>/dev/null
    [ -f "$work/writes.txt" ] && cp "$work/writes.txt" "$logs/"
    return 0
}
trap 'keep_logs; cleanup' EXIT

echo "monkey: seed $seed, $minutes minutes, the program $program; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)."
say "seed $seed, $minutes minutes, build $build"

# --- The watcher. A first one checks that a stalled message thread is seen:
# the program stopped for 2 s must give a STALL. The watcher starts before
# the program: it makes the ping's atom, which the program looks up once.
xvfb="${pids[0]}"
# ThreadSanitizer slows the program five to fifteen times: under it a stall
# is ten times as long, for the run is after races, not speed.
stall_ms=1000
if grep -q '^TARVELLIN_SANITIZE_THREAD:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    stall_ms=10000
    echo "monkey: a ThreadSanitizer build: a stall is a gap over $stall_ms ms."
fi
# The self-check stops the program for twice that.
stopped_s=$((2 * stall_ms / 1000))
start_heartbeat()
{
    "$heartbeat" "$xvfb" "^$app_title_re - " "$stall_ms" ${2:-} >"$work/$1" 2>&1 &
    heartbeat_pid=$!
    pids+=("$heartbeat_pid")
    wait_for_file "$work/$1" '^ready$' "tv_heartbeat did not start (see $1)"
}
start_heartbeat heartbeat-check.log
# open_file <project> <name>: as open_project does it, but on a busy machine
# the path typed into a dialog that has only just opened can be lost (seed 41
# on two processors: the box stayed empty); it is typed again, three times at
# most.
open_file()
{
    local dialog attempt i
    focus_main
    press ctrl+o
    dialog="$(wait_for_window '^Open project$')" || fail "no open dialog"
    for attempt in 1 2 3; do
        click_file_name "$dialog"
        xdotool key ctrl+a
        xdotool type --delay 5 "$1"
        press Return Return
        for i in $(seq 1 100); do
            [[ "$(title)" == "$app_title - $2" ]] && return 0
            window_viewable "$dialog" || break
            sleep 0.1
        done
        window_viewable "$dialog" || break
        say "  the path typed into the open dialog was lost: typed again"
    done
    wait_for_title "$app_title - $2"
}

start_traced
open_file "$song/song.tarvellin" song
wait_for_file "$work/heartbeat-check.log" '^watching ' "the watcher got no answer from the program"
kill -STOP "$app"
sleep $stopped_s # the stall itself, not a pass condition
kill -CONT "$app"
wait_for_file "$work/heartbeat-check.log" '^STALL ended' "the watcher did not see the program stopped for $stopped_s s: $(cat "$work/heartbeat-check.log")"
kill "$heartbeat_pid"
wait "$heartbeat_pid" 2>/dev/null
echo "monkey: the watcher saw the program stopped for $stopped_s s: $(grep -m1 '^STALL ended' "$work/heartbeat-check.log")"
say "self-check: $(grep -m1 '^STALL ended' "$work/heartbeat-check.log")"

stacks=""
command -v gdb >/dev/null 2>&1 && stacks=stacks
start_heartbeat heartbeat.log $stacks
wait_for_file "$work/heartbeat.log" '^watching ' "the watcher got no answer from the program"

# --- Looking at the screen.
W=1360
H=860
main_size()
{
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null)"
    [ -n "${WIDTH:-}" ] && W=$WIDTH && H=$HEIGHT
    # Alt and a drag move a window under openbox; one pushed partly off the
    # screen is brought back, as its user would, or the clicks meant for it
    # would land elsewhere.
    if [ -n "${X:-}" ] && { [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + W)) -gt 1600 ] || [ $((Y + H)) -gt 1000 ]; }; then
        say "  the main window at ($X, $Y) is moved back onto the screen"
        xdotool windowmove --sync "$main" 0 0 2>/dev/null || xdotool windowmove "$main" 0 0 2>/dev/null
    fi
    return 0
}

# The program's visible windows and their titles.
survey()
{
    local w
    shown=()
    titles=()
    for w in $(xdotool search --all --onlyvisible --pid "$app" --name '' 2>/dev/null); do
        shown+=("$w")
        titles+=("$(xdotool getwindowname "$w" 2>/dev/null)")
    done
}

# geometry <window>: its size in GW and GH.
geometry()
{
    local X Y WIDTH HEIGHT SCREEN WINDOW
    GW=0
    GH=0
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    GW=${WIDTH:-0}
    GH=${HEIGHT:-0}
}

# Clicks held as a hand holds them.
hold()
{
    xdotool mousemove --window "$1" "$2" "$3" sleep 0.02 mousedown "$4" sleep 0.06 mouseup "$4" 2>/dev/null
}

# give_keys <window>: the keyboard to that window when it does not have it.
# A window manager gives it on a click; on a bare server nothing does, and a
# window that does not take it back after a box is known.
give_keys()
{
    has_focus "$1" && return 0
    say "  the keyboard given to $1 (it was with $(xdotool getwindowfocus -f 2>/dev/null))"
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
    return 0
}

modifiers=(none none none none shift ctrl alt ctrl+shift)
pick_modifier()
{
    rand ${#modifiers[@]}
    mod="${modifiers[$r]}"
}
mods_down() { [ "$mod" = none ] || xdotool keydown "$mod" 2>/dev/null; }
mods_up() { [ "$mod" = none ] || xdotool keyup "$mod" 2>/dev/null; }

# --- Events in a window of the program: <window> <width> <height>.
ev_click()
{
    local x y button=1 kind=click
    rand "$2"
    x=$r
    rand "$3"
    y=$r
    rand 100
    if [ "$r" -lt 8 ]; then
        button=3
    elif [ "$r" -lt 14 ]; then
        kind=double
    fi
    pick_modifier
    [ "$kind" = click ] && chance 70 && mod=none
    say "$kind $x $y button $button modifier $mod"
    mods_down
    hold "$1" "$x" "$y" "$button"
    if [ "$kind" = double ]; then
        xdotool sleep 0.06 mousedown 1 sleep 0.05 mouseup 1 2>/dev/null
    fi
    mods_up
}

ev_drag()
{
    local x0 y0 x1 y1 steps i x y
    rand "$2"
    x0=$r
    rand "$3"
    y0=$r
    # Mostly short and sideways or up and down, as knobs, faders and pieces
    # are dragged; sometimes across the window.
    if chance 70; then
        rand 300
        x1=$((x0 + r - 150))
        rand 300
        y1=$((y0 + r - 150))
    else
        rand "$2"
        x1=$r
        rand "$3"
        y1=$r
    fi
    x1=$((x1 < 0 ? 0 : (x1 >= $2 ? $2 - 1 : x1)))
    y1=$((y1 < 0 ? 0 : (y1 >= $3 ? $3 - 1 : y1)))
    rand 8
    steps=$((r + 2))
    pick_modifier
    chance 60 && mod=none
    say "drag $x0 $y0 to $x1 $y1 in $steps steps, modifier $mod"
    mods_down
    xdotool mousemove --window "$1" "$x0" "$y0" sleep 0.03 mousedown 1 2>/dev/null
    for i in $(seq 1 "$steps"); do
        x=$((x0 + (x1 - x0) * i / steps))
        y=$((y0 + (y1 - y0) * i / steps))
        xdotool mousemove --window "$1" "$x" "$y" sleep 0.03 2>/dev/null
    done
    xdotool mouseup 1 2>/dev/null
    mods_up
}

ev_wheel()
{
    local x y button count
    rand "$2"
    x=$r
    rand "$3"
    y=$r
    rand 10
    button=$((r < 4 ? 4 : (r < 8 ? 5 : (r < 9 ? 6 : 7))))
    rand 6
    count=$((r + 1))
    pick_modifier
    chance 50 && mod=none
    say "wheel $x $y button $button x$count modifier $mod"
    mods_down
    xdotool mousemove --window "$1" "$x" "$y" click --repeat "$count" --delay 40 "$button" 2>/dev/null
    mods_up
}

keys=(space space r r t k l Home End Tab Tab shift+Tab Left Right Up Down Delete BackSpace Return Escape
    s shift+s ctrl+z ctrl+z ctrl+y ctrl+shift+z ctrl+c ctrl+x ctrl+v ctrl+d ctrl+e ctrl+s ctrl+shift+s ctrl+o
    Page_Up Page_Down plus minus comma period a b m x 0 1 5 9 F1 F5 F10 ctrl+a ctrl+n)
ev_key()
{
    rand ${#keys[@]}
    local key="${keys[$r]}"
    # A new song throws the work away: rarer than the others.
    [ "$key" = ctrl+n ] && chance 70 && key=ctrl+z
    say "key $key"
    give_keys "$1"
    xdotool key --clearmodifiers "$key" 2>/dev/null
}

# Named places of the main window, as its layout puts them (the right-hand
# ones from the window's right edge).
ev_target()
{
    local name x y
    rand 24
    case $r in
    0) name=file x=174 y=33 ;;
    1) name="add tracks" x=265 y=33 ;;
    2) name="add bus" x=370 y=33 ;;
    3 | 4) name=stop x=449 y=33 ;;
    5 | 6) name=play x=501 y=33 ;;
    7) name=record x=553 y=33 ;;
    8) name=loop x=599 y=33 ;;
    9) name=metronome x=645 y=33 ;;
    10) name="position slider" x=$((W / 2 + 300)) y=33 ;;
    11 | 12) name=mixer x=$((W - 257)) y=33 ;;
    13) name=edit x=$((W - 197)) y=33 ;;
    14) name=stage x=$((W - 138)) y=33 ;;
    15) name=undo x=$((W - 74)) y=33 ;;
    16) name=redo x=$((W - 34)) y=33 ;;
    17) name="hide or show effects" x=$((W - 81)) y=$((H - 15)) ;;
    18) name="pop out the stage" x=$((W - 391)) y=88 ;;
    19) name="genre preset" x=$((W - 210)) y=408 ;;
    20) name="match loudness" x=$((W - 210)) y=444 ;;
    21 | 22)
        rand 8
        name="effects chain row $((r + 1))"
        x=110
        y=$((H - 315 + 34 * r))
        ;;
    23)
        rand 4
        name="master section $((r + 1))"
        x=$((W - 268 + (r % 2) * 117))
        y=$((343 + (r / 2) * 29))
        ;;
    esac
    say "target: $name ($x, $y)"
    hold "$main" "$x" "$y" 1
}

# wait_menus <count> <seconds>: that many menus shown, for 300 ms at least.
wait_menus() { wait_for_menu "$1" "$2" >/dev/null; }

# choose_language <English|Korean>: File, Language, then a click on the
# item (keys in the framework's submenus race with its first highlight).
choose_language()
{
    local w sub="" best=100000 width=0 height=0
    hold "$main" 174 33 1
    wait_menus 1 10 || {
        say "  no File menu came"
        return 1
    }
    give_keys "$main"
    # Up from nothing chosen is the last item: the language.
    xdotool key Up Right 2>/dev/null
    wait_menus 2 10 || {
        say "  no language menu came"
        xdotool key Escape Escape 2>/dev/null
        return 1
    }
    # The language menu is the smaller one: two items.
    for w in $(xdotool search --onlyvisible --name '^menu$' 2>/dev/null); do
        geometry "$w"
        [ "$GH" -gt 0 ] && [ "$GH" -lt "$best" ] && best=$GH sub=$w width=$GW height=$GH
    done
    [ -n "$sub" ] || return 1
    if [ "$1" = English ]; then
        hold "$sub" $((width / 2)) $((height / 4)) 1
    else
        hold "$sub" $((width / 2)) $((height * 3 / 4)) 1
    fi
}

ev_language()
{
    local to=English
    chance 50 && to=Korean
    say "language: File, Language, $to"
    choose_language "$to"
    return 0
}

ev_resize()
{
    local w h
    rand 320
    w=$((1240 + r))
    rand 220
    h=$((740 + r))
    say "resize the main window to $w x $h"
    xdotool windowsize "$main" "$w" "$h" 2>/dev/null
}

ev_pause()
{
    rand 1500
    say "pause $((r + 300)) ms"
    sleep "$(printf '%d.%03d' $(((r + 300) / 1000)) $(((r + 300) % 1000)))"
}

# One event in the stage window.
ev_stage_window()
{
    local w="$1"
    geometry "$w"
    [ "$GW" -gt 0 ] || return 0
    say "in the stage window $w ($GW x $GH):"
    rand 10
    if [ "$r" -lt 4 ]; then
        ev_click "$w" "$GW" "$GH"
    elif [ "$r" -lt 7 ]; then
        ev_drag "$w" "$GW" "$GH"
    elif [ "$r" -lt 8 ]; then
        ev_wheel "$w" "$GW" "$GH"
    else
        ev_key "$w"
    fi
}

ev_main()
{
    local stage_window="$1"
    rand 1000
    if [ "$r" -lt 240 ]; then
        ev_click "$main" "$W" "$H"
    elif [ "$r" -lt 360 ]; then
        ev_drag "$main" "$W" "$H"
    elif [ "$r" -lt 440 ]; then
        ev_wheel "$main" "$W" "$H"
    elif [ "$r" -lt 620 ]; then
        ev_key "$main"
    elif [ "$r" -lt 840 ]; then
        ev_target
    elif [ "$r" -lt 900 ]; then
        if [ -n "$stage_window" ]; then
            ev_stage_window "$stage_window"
        else
            ev_target
        fi
    elif [ "$r" -lt 915 ]; then
        ev_language
    elif [ "$r" -lt 920 ]; then
        ev_resize
        main_size
    else
        ev_pause
    fi
}

# --- Answers to what opened.
# type_path <file dialog> <path>: the path typed into its name field. A save
# dialog gets the folder first, then the name: Return on a whole path only
# goes to its folder in some versions of the dialog and saves in others,
# while a folder and then a name do the same in all. An open dialog takes a
# whole path with two Returns (the folder, then the file).
type_path()
{
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    hold "$1" $((${WIDTH:-600} / 2)) $((${HEIGHT:-500} - 63)) 1
    give_keys "$1"
    xdotool key ctrl+a 2>/dev/null
    if [ "$(xdotool getwindowname "$1" 2>/dev/null)" = "Save project as" ] || [ "$(xdotool getwindowname "$1" 2>/dev/null)" = "Export audio" ]; then
        xdotool type --delay 5 "$(dirname "$2")/" 2>/dev/null
        xdotool key Return ctrl+a 2>/dev/null
        xdotool type --delay 5 "$(basename "$2")" 2>/dev/null
        xdotool key Return 2>/dev/null
    else
        xdotool type --delay 5 "$2" 2>/dev/null
        xdotool key Return 2>/dev/null
        sleep 0.3
        xdotool key Return 2>/dev/null
    fi
}

# A file dialog is only ever cancelled or given a path in the run's folder:
# no click lands in its list, where it could go to another folder.
answer_chooser()
{
    local w="$1" title="$2" path choice
    geometry "$w"
    rand 100
    if [ "$r" -lt 30 ]; then
        if chance 50; then
            say "answer \"$title\": Escape"
            give_keys "$w"
            xdotool key Escape 2>/dev/null
        else
            say "answer \"$title\": Cancel"
            hold "$w" $((GW - 142)) $((GH - 24)) 1
        fi
        return 0
    fi
    rand 4
    choice=$r
    case "$title" in
    "Open project")
        case $choice in
        0 | 1) path="$song/song.tarvellin" ;;
        2) path="$files/copy.tarvellin" ;;
        3) path="$files/missing.tarvellin" ;;
        esac
        ;;
    "Save project as") path="$files/saved-$choice.tarvellin" ;;
    "Export audio") path="$files/export-$choice.wav" ;;
    *)
        case $choice in
        0 | 1) path="$files/Extra.wav" ;;
        2) path="$files/Short.flac" ;;
        3) path="$files/missing.wav" ;;
        esac
        ;;
    esac
    say "answer \"$title\": $path"
    type_path "$w" "$path"
}

# Boxes, progress windows and dialogs: a click in them (mostly where the
# buttons are), a key, or nothing yet.
answer_box()
{
    local w="$1" title="$2" x y key
    geometry "$w"
    [ "$GW" -gt 0 ] || return 0
    # A large window of an unknown title could be a file dialog whose title
    # changed: only Escape, which closes it unanswered.
    if [ "$GH" -ge 400 ]; then
        say "answer the large window \"$title\" ($GW x $GH): Escape"
        give_keys "$w"
        xdotool key Escape 2>/dev/null
        return 0
    fi
    rand 100
    if [ "$r" -lt 55 ]; then
        rand "$GW"
        x=$r
        if chance 75; then
            rand $((GH * 2 / 5 + 1))
            y=$((GH - 1 - r))
        else
            rand "$GH"
            y=$r
        fi
        say "answer \"$title\" ($GW x $GH): click $x $y"
        hold "$w" "$x" "$y" 1
    elif [ "$r" -lt 80 ]; then
        local answers=(Return Escape space Tab Return)
        rand ${#answers[@]}
        key="${answers[$r]}"
        say "answer \"$title\": $key"
        give_keys "$w"
        xdotool key "$key" 2>/dev/null
        # A box that closes on the press can leave its release unsent.
        xdotool keyup "$key" 2>/dev/null
    else
        say "leave \"$title\" a moment"
        sleep 0.3
    fi
}

# A menu: a click in it (once it has been up 300 ms), keys, or Escape.
declare -A menu_since=()
answer_menu()
{
    local w="$1" x y
    now_ms
    [ -n "${menu_since[$w]:-}" ] || menu_since[$w]=$now
    if [ $((now - menu_since[$w])) -lt 300 ]; then
        sleep 0.1
        return 0
    fi
    geometry "$w"
    rand 100
    if [ "$r" -lt 65 ]; then
        rand "$GW"
        x=$r
        rand "$GH"
        y=$r
        say "menu $w: click $x $y"
        hold "$w" "$x" "$y" 1
    elif [ "$r" -lt 85 ]; then
        local moves=(Down Down Up Right Left Return)
        rand ${#moves[@]}
        say "menu $w: key ${moves[$r]}"
        xdotool key "${moves[$r]}" 2>/dev/null
    else
        say "menu $w: Escape"
        xdotool key Escape 2>/dev/null
    fi
}

# Alt and the wheel switch openbox's desktops, away from the main window: its
# user goes back to it.
bring_back()
{
    window_viewable "$main" && return 0
    say "the main window is not shown: it is brought back"
    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowactivate "$main" 2>/dev/null
    return 0
}

# --- Checks between events.
healthy()
{
    if ! kill -0 "$app" 2>/dev/null || [ "$(ps -o stat= -p "$app" 2>/dev/null | cut -c1)" = Z ]; then
        wait_traced 20
        say "the program ended with status $end_status"
        check_output
        fail "the program ended during the run with status $end_status (event $n; the events before it are in $events)"
    fi
    if grep -q '^STALL' "$work/heartbeat.log"; then
        say "a stall: $(grep -m1 '^STALL' "$work/heartbeat.log")"
        # Its end (the length of the whole gap), and what the threads did.
        local i
        for i in $(seq 1 $((limit * 10))); do
            sed -n '/^STALL/,$p' "$work/heartbeat.log" | grep -qE '^(STALL ended|slow)' && break
            sleep 0.1
        done
        fail "the message thread stalled (event $n): $(sed -n '/^STALL/,$p' "$work/heartbeat.log" | grep -E '^(STALL|slow|thread )' | head -20)"
    fi
    return 0
}

# --- The run: half bare, half under openbox.
main_size
end_at=$((SECONDS + minutes * 60))
openbox_at=$((SECONDS + minutes * 30))
openbox_started=""
chooser_titles='^(Open project|Save project as|Export audio|Select audio files to add)$'
boxes_seen=0
while [ "$SECONDS" -lt "$end_at" ]; do
    n=$((n + 1))
    healthy
    if [ -z "$openbox_started" ] && [ "$SECONDS" -ge "$openbox_at" ]; then
        openbox_started=1
        say "openbox starts"
        start_openbox
        main_size
        continue
    fi
    [ $((n % 25)) -eq 0 ] && check_output
    [ -n "$openbox_started" ] && main_size
    # Now and then what the screen shows, for whoever reads the log.
    [ $((n % 250)) -eq 0 ] && import -window root "$logs/screen-$(printf '%05d' "$n").png" 2>/dev/null
    survey
    chooser="" box="" box_title="" menu="" stage_window="" main_seen=""
    for i in "${!shown[@]}"; do
        t="${titles[$i]}"
        w="${shown[$i]}"
        if [ "$w" = "$main" ]; then
            main_seen=1
        elif [[ "$t" =~ $chooser_titles ]]; then
            chooser="$w" chooser_title="$t"
        elif [ "$t" = "Tarvellin - Stage" ]; then
            stage_window="$w"
        elif [ "$t" = menu ]; then
            menu="$w"
        elif [ -n "$t" ] && [ "$t" != tooltip ]; then
            box="$w" box_title="$t"
        fi
    done
    if [ -z "$main_seen" ]; then
        bring_back
        continue
    fi
    if [ -n "$chooser" ]; then
        answer_chooser "$chooser" "$chooser_title"
    elif [ -n "$box" ] && ! chance 10; then
        boxes_seen=$((boxes_seen + 1))
        answer_box "$box" "$box_title"
    elif [ -n "$menu" ] && ! chance 10; then
        answer_menu "$menu"
    else
        ev_main "$stage_window"
    fi
    rand 120
    sleep "0.$(printf '%03d' "$r")"
done
healthy
check_output
say "the random input ends"
echo "monkey: $n events in $minutes minutes ($boxes_seen answers to boxes); $(grep '^alive' "$work/heartbeat.log" | tail -1)"

# --- Afterwards. Whatever is open closes (Escape, or Return for a box that
# has only one way out); progress windows are waited for.
others()
{
    local i t
    other="" other_title=""
    survey
    for i in "${!shown[@]}"; do
        t="${titles[$i]}"
        [ "${shown[$i]}" = "$main" ] || [ "$t" = "Tarvellin - Stage" ] || [ "$t" = tooltip ] || [ -z "$t" ] && continue
        other="${shown[$i]}" other_title="$t"
    done
    [ -n "$other" ]
}
close_all()
{
    local i
    for i in $(seq 1 $((limit * 4))); do
        healthy
        others || return 0
        n=$((n + 1))
        say "closing \"$other_title\""
        give_keys "$other"
        if [ $((i % 3)) -eq 0 ]; then
            xdotool key Return 2>/dev/null
        else
            xdotool key Escape 2>/dev/null
        fi
        sleep 0.25
    done
    fail "\"$other_title\" does not close"
}

# The title's project name, and whether it has unsaved work.
project_name()
{
    local t
    t="$(title)"
    name="${t#"$app_title - "}"
    name="${name% \*}"
    [ "$t" != "$app_title - $name" ] && dirty=1 || dirty=""
}

# In English, so that the boxes are known by their titles; the settings
# file says when the choice was taken (no choice yet is the system's, here
# English).
settings_file="$XDG_CONFIG_HOME/Tarvellin/Tarvellin.settings"
# Whether the timing box (716 x 146, placed by its fractions of the main
# window's free width and height; a negative y is its place above the bottom
# bar) covers the File menu's spot, were it shown.
timing_box_over_file()
{
    local fx fy
    fx="$(settings_value timingBoxX)"
    fy="$(settings_value timingBoxY)"
    awk -v fx="${fx:-0.5}" -v fy="${fy:--1}" -v w="$W" -v h="$H" 'BEGIN {
        if (fy < 0) exit 1
        fx = fx < 0 ? 0 : fx > 1 ? 1 : fx; fy = fy > 1 ? 1 : fy
        x = int((w - 716) * fx + 0.5); y = int((h - 146) * fy + 0.5)
        exit !(x <= 174 && 174 < x + 716 && y <= 33 && 33 < y + 146) }'
}
korean() { grep -q 'name="tooltipLanguage" val="ko"' "$settings_file"; }
in_english()
{
    local i
    for i in 1 2 3; do
        korean || return 0
        n=$((n + 1))
        say "language: English"
        if ! choose_language English; then
            # A dialog inside the main window (the genre preset's, the
            # record set-up page) holds the clicks: Escape closes it.
            give_keys "$main"
            xdotool key Escape Escape
            # The timing box may have been dragged over the File menu: T
            # closes it (and opens it again at the next try, were it shut).
            if timing_box_over_file; then
                say "  the timing box's place covers the File menu: T"
                xdotool key t
            fi
            continue
        fi
        for _ in $(seq 1 $((limit * 10))); do
            korean || return 0
            sleep 0.1
        done
    done
    fail "English could not be chosen"
}

# stage_aside <window>: the Stage window off the main window's bar, as its
# user moves it. One maximised over the main window (under openbox a
# double-click on its title bar does it, and the window stays in front of
# the main window it belongs to) is first given back its own size the same
# way.
stage_aside()
{
    local w="$1" i x y width
    maximised() { xprop -id "$w" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_MAXIMIZED'; }
    if maximised; then
        read -r x y width _ <<<"$(window_box "$w")"
        say "the Stage window $w is maximised: a double-click on its title bar"
        xdotool mousemove $((x + width / 2)) $((y / 2)) sleep 0.02 mousedown 1 sleep 0.06 mouseup 1 \
            sleep 0.08 mousedown 1 sleep 0.06 mouseup 1 2>/dev/null
        for i in $(seq 1 $((limit * 10))); do
            maximised || break
            sleep 0.1
        done
        maximised && fail "the Stage window stayed maximised after a double-click on its title bar"
    fi
    say "the Stage window $w is moved aside"
    xdotool windowmove "$w" 1000 560 2>/dev/null
    for i in $(seq 1 $((limit * 10))); do
        [ "$(window_box "$w" | cut -d' ' -f1)" -ge 900 ] 2>/dev/null && return 0
        sleep 0.1
    done
    say "  it stays at $(window_box "$w")"
}

# save_song: playback and takes stopped, then Ctrl+S, which writes the song where
# it was opened or saved, or asks where: then into the work folder. The
# file is in saved.
save_song()
{
    close_all
    bring_back
    survey
    for i in "${!shown[@]}"; do
        [ "${titles[$i]}" = "Tarvellin - Stage" ] && stage_aside "${shown[$i]}"
    done
    n=$((n + 1))
    say "stop: no playback and no take"
    hold "$main" 449 33 1
    close_all
    bring_back
    say "escape: the dialogs inside the main window close"
    give_keys "$main"
    xdotool key Escape Escape
    in_english
    main_size
    n=$((n + 1))
    touch "$work/before-save"
    sleep 0.01
    saved=""
    for i in $(seq 1 $((limit * 10))); do
        # The genre dialog and the record set-up page, inside the main
        # window, take the keys while they are open: Escape closes them.
        if [ $((i % 100)) -eq 1 ]; then
            say "escape, ctrl+s"
            give_keys "$main"
            xdotool key Escape Escape ctrl+s
        fi
        healthy
        if others; then
            if [ "$other_title" = "Save project as" ]; then
                say "save as $final/final.tarvellin"
                type_path "$other" "$final/final.tarvellin"
                wait_for_window_gone "$other" "the save dialog did not take the path"
            else
                fail "Ctrl+S showed \"$other_title\""
            fi
        fi
        project_name
        if [ -z "$dirty" ]; then
            saved="$(find "$work" -name "$name.tarvellin" -newer "$work/before-save" -not -path "$HOME/*" | head -1)"
            [ -n "$saved" ] && break
        fi
        sleep 0.1
    done
    [ -n "$saved" ] || fail "Ctrl+S saved no $name.tarvellin in the work folder (the title is \"$(title)\")"
    say "saved $saved"
}

# quit_program: as a user does, Alt+F4 under openbox (on a bare server, a run too
# short to reach openbox, SIGTERM). Returns 1 when the program asks about
# unsaved changes instead (the question is cancelled).
quit_program()
{
    n=$((n + 1))
    if [ -n "$window_manager" ]; then
        say "quit: Alt+F4"
        give_keys "$main"
        xdotool key alt+F4
    else
        say "quit: SIGTERM"
        kill -TERM "$app"
    fi
    for i in $(seq 1 $((limit * 10))); do
        kill -0 "$tracer" 2>/dev/null || break
        if kill -0 "$app" 2>/dev/null && others && [ "$other_title" = "Unsaved changes" ]; then
            say "  \"Unsaved changes\": cancelled (the title is \"$(title)\")"
            give_keys "$other"
            xdotool key Escape
            return 1
        fi
        sleep 0.1
    done
    wait_traced "$limit"
    [ "$end_status" -eq 0 ] || fail "the program ended with status $end_status when it was asked to quit"
    check_output
}

# A take that ends with the stop becomes a track a moment later: the song
# can change after the save, and the quit then asks. Saved again, up to
# three times.
for round in 1 2 3 4; do
    [ "$round" = 4 ] && fail "the song kept changing after each save"
    save_song
    quit_program && break
done
echo "monkey: Ctrl+S saved the song as $saved, and the program quit."

# The song's length: the end of its last piece, as the saved project has it.
song_seconds()
{
    python3 - "$1" <<'PY'
import os, subprocess, sys, xml.etree.ElementTree as ET
project = sys.argv[1]
folder = os.path.dirname(project)
end = 0.0
for track in ET.parse(project).getroot().iter("TRACK"):
    relative = track.get("relativeFile")
    if not relative:
        continue
    audio = os.path.normpath(os.path.join(folder, relative))
    try:
        length = float(subprocess.run(["soxi", "-D", audio], capture_output=True, text=True, check=True).stdout)
    except (subprocess.CalledProcessError, ValueError):
        continue
    regions = [r for r in track if r.tag == "REGION"]
    if not regions and track.get("regionsEdited") not in ("1", "true"):
        end = max(end, length)
        continue
    for r in regions:
        start = max(float(r.get("start", 0)), 0.0)
        offset = min(max(float(r.get("offset", 0)), 0.0), length)
        piece = min(float(r.get("length", 0)), length - offset)
        if piece > 0:
            end = max(end, start + piece)
print("%.3f" % end)
PY
}
expected="$(song_seconds "$saved")" || fail "the saved project could not be read: $saved"
tracks="$(grep -c '<TRACK ' "$saved")"
say "the song: $tracks tracks and buses, $expected s"

# Again: the song opens, in English, and is exported.
n=$((n + 1))
say "start again"
start_traced
wait_for_file "$work/heartbeat.log" "^watching 0x[0-9a-f]+ of $app\$" "the watcher got no answer from the program started again"
others && fail "the program started again with \"$other_title\" open"
# A Stage window open at the quit opens again where it was (the settings keep
# it), perhaps over the main window's spot for the keyboard: it goes aside.
if grep -q 'name="stageWindowOpen" val="1"' "$settings_file"; then
    stage_again="$(wait_for_window '^Tarvellin - Stage$')" || fail "the Stage window, open at the quit, did not open again"
    say "the Stage window $stage_again opened again"
    stage_aside "$stage_again"
fi
open_file "$saved" "$(basename "$saved" .tarvellin)"
in_english

n=$((n + 1))
export_file="$final/mix.wav"
say "export $export_file"
dialog=""
for i in $(seq 1 60); do
    healthy
    hold "$main" 174 33 1
    wait_menus 1 "$limit" || fail "no File menu"
    xdotool key Down Down Down Down Down Right
    wait_menus 2 "$limit" || fail "no Export audio menu"
    xdotool key Down Return
    dialog="$(wait_for_window '^(Export audio|Not ready yet|Nothing to export)$')" || fail "no export dialog"
    what="$(xdotool getwindowname "$dialog")"
    [ "$what" = "Export audio" ] && break
    say "  \"$what\""
    if [ "$what" = "Nothing to export" ]; then
        [ "$expected" = 0.000 ] || fail "\"Nothing to export\" for a song of $expected s"
        break
    fi
    give_keys "$dialog"
    xdotool key Return
    wait_for_window_gone "$dialog" "the box did not close"
    sleep 0.5 # asked again after a while
done
if [ "$what" = "Nothing to export" ]; then
    give_keys "$dialog"
    xdotool key Return
    echo "monkey: the song had no audio left, and the export said there was nothing to export."
else
    [ "$what" = "Export audio" ] || fail "the song's tracks did not load"
    type_path "$dialog" "$final/mix.wav"
    # The progress window, then the summary; any other box is a failure.
    box=""
    for i in $(seq 1 $((limit * 50))); do
        healthy
        if others; then
            [ "$other_title" = "Export finished" ] && box="$other" && break
            [[ "$other_title" == Exporting* || "$other_title" == "Export audio" ]] ||
                fail "the export showed \"$other_title\""
        fi
        sleep 0.1
    done
    [ -n "$box" ] || fail "no summary box after the export"
    give_keys "$box"
    xdotool key Return
    [ -f "$export_file" ] || fail "the export wrote no $export_file"
    length="$(soxi -D "$export_file")" || fail "the export is not a readable WAV"
    sox "$export_file" -n stat >/dev/null 2>&1 || fail "the export could not be decoded"
    awk -v l="$length" -v s="$expected" 'BEGIN { exit !(l >= s - 0.05 && l <= s + 6) }' ||
        fail "the export lasts $length s; the song $expected s"
    say "exported $length s"
    echo "monkey: the song ($expected s) was exported as a WAV of $length s."
fi

close_all
quit_program || fail "the exported song had unsaved changes"

# --- What the program wrote: only into its home and the work folder. JACK's
# IPC in /dev/shm and the kernel's /proc (thread names) are the system's. The
# safety copies' locks are the framework's inter-process locks, whose files
# it keeps in /var/tmp: known, listed, and each must be gone at the end.
# ThreadSanitizer's runtime keeps a file of its own in /tmp.
kill "$heartbeat_pid"
wait "$heartbeat_pid"
heartbeat_status=$?
[ "$heartbeat_status" -eq 0 ] || fail "the watcher saw a stall: $(grep '^STALL' "$work/heartbeat.log" | head -3)"
if [ -n "$sanitized" ]; then
    echo "not checked: the sanitized program runs without strace" >"$work/writes.txt"
else
python3 - "$work" "$work"/writes-*.trace.* >"$work/writes.txt" <<'PY' || fail "the program wrote outside its folders: $(grep -E '^(outside|left)' "$work/writes.txt" | head -5)"
import os, re, sys
work = os.path.realpath(sys.argv[1])
allowed = [work, "/dev/shm", "/dev/null", "/proc", "/dev/snd"]
known = re.compile(r"^/var/tmp/Tarvellin-safety-copy-[0-9a-f]{32}$")
sanitizer = re.compile(r"^/tmp/tsan\.rodata\.[0-9]+$")
writing = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND")
call = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(?:<(.*?)>)?")
token = re.compile(r'AT_FDCWD(?:<([^>]*)>)?|\d+<([^>]*)>|"((?:[^"\\]|\\.)*)"')
outside, made, removed, count = [], set(), set(), 0
for trace in sys.argv[2:]:
    for line in open(trace, errors="replace"):
        m = call.match(line)
        if not m:
            continue
        name, args, result, resolved = m.group(1), m.group(2), int(m.group(3)), m.group(4)
        if name in ("open", "openat", "openat2") and not writing.search(args):
            continue
        if result < 0:
            continue
        paths, base = [], work
        for t in token.finditer(args):
            if t.group(3) is None:
                base = t.group(1) or t.group(2) or work
                continue
            text = t.group(3).encode("latin-1", "replace").decode("unicode_escape")
            paths.append(os.path.normpath(os.path.join(base, text)))
            base = work
        if name in ("open", "openat", "openat2", "creat") and resolved:
            paths = [resolved]
        if name in ("symlink", "symlinkat"):
            paths = paths[-1:]
        for p in paths:
            count += 1
            if any(p == a or p.startswith(a + "/") for a in allowed) or sanitizer.match(p):
                continue
            if known.match(p):
                (removed if name in ("unlink", "unlinkat") else made).add(p)
                continue
            outside.append("%s %s" % (name, p))
for o in sorted(set(outside)):
    print("outside:", o)
for p in sorted(made - removed):
    print("left behind:", p)
print("%d writes, %d outside, %d safety-copy lock files in /var/tmp (%d left behind)" %
      (count, len(set(outside)), len(made), len(made - removed)))
sys.exit(1 if outside or made - removed else 0)
PY
fi
echo "monkey: what the program wrote outside its home and work folders: $(tail -1 "$work/writes.txt")."
cores="$(find "$work" -name 'core*' -type f 2>/dev/null | head -3)"
[ -z "$cores" ] || fail "a core was left: $cores"
say "passed"
echo "monkey: passed (seed $seed, $n events; the watcher: $(tail -1 "$work/heartbeat.log"); load $(cut -d' ' -f1-3 /proc/loadavg))."
