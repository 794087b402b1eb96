#!/usr/bin/env bash
# End-to-end: the real program records a take under its own X server and a
# JACK dummy server of the script's own. The settings name jack_metro's client
# as the microphone ("recordInput"); R starts a take, R again once its file
# holds 3 s stops it; the take's file lies beside the project in the test
# home, and the saved project has its track.
# Usage: scripts/e2e-record.sh <build folder>
e2e_name=e2e-record
source "$(dirname "${BASH_SOURCE[0]}")/e2e-common.sh"

source "$root/scripts/jack-common.sh"
jack_script_needs skip jackd jack_metro jack_lsp soxi
start_jack 256 || fail "the JACK server did not start: $(cat "$work/jackd.log")"
start_metro || fail "jack_metro did not start: $(cat "$work/metro.log")"

export HOME="$work/home-record"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME"
metro_as_microphone
# The project in the test home, its track beside it.
write_project song tone 00112233445566778899aabbccddeeff 48000 30 440
mv "$work/song.tarvellin" "$work/tone.wav" "$HOME/"

start_app
open_project "$HOME/song.tarvellin" song
focus_main
press r
# The take has begun once its file is there; R again once the file holds 3 s
# (24-bit mono at 48 kHz). On a busy machine the dummy server's clock lags
# the wall clock, so the file is read rather than a clock.
for i in $(seq 1 $((limit * 10))); do
    compgen -G "$HOME/Recordings/Recording *.wav" >/dev/null && break
    sleep 0.1
done
compgen -G "$HOME/Recordings/Recording *.wav" >/dev/null || fail "R started no take"
held=$((3 * 48000 * 3 + 4096))
for i in $(seq 1 $((limit * 10))); do
    [ "$(stat -c %s "$HOME"/Recordings/Recording\ *.wav 2>/dev/null | head -1)" -ge "$held" ] 2>/dev/null && break
    sleep 0.1
done
[ "$(stat -c %s "$HOME"/Recordings/Recording\ *.wav 2>/dev/null | head -1)" -ge "$held" ] 2>/dev/null ||
    fail "the take's file did not come to hold 3 s: $(ls -l "$HOME/Recordings")"
stopped_at=$SECONDS
press r
wait_for_title "$app_title - song \*"
# What R stopped: 3 s, and whatever came in while the key went through.
longest=$((3 + SECONDS - stopped_at + 2))
# A busy machine's dropouts are reported in a box after the take.
box="$(wait_for_window '^Recording added$' 3)" && answer_box "$box" Return
focus_main
save song "$HOME/song.tarvellin"

takes=("$HOME"/Recordings/Recording\ *.wav)
[ -f "${takes[0]}" ] || fail "no take file in $HOME/Recordings: $(ls -R "$HOME")"
[ "${#takes[@]}" -eq 1 ] || fail "${#takes[@]} take files, not one"
[ "$(soxi -b "${takes[0]}")" = 24 ] && [ "$(soxi -r "${takes[0]}")" = 48000 ] && [ "$(soxi -c "${takes[0]}")" = 1 ] ||
    fail "the take is not 24-bit 48 kHz mono: $(soxi "${takes[0]}")"
length="$(soxi -D "${takes[0]}")"
awk -v l="$length" -v most="$longest" 'BEGIN { exit !(l > 2.9 && l < most) }' ||
    fail "the take is $length s long, not 3 s and at most what came in until R stopped it ($longest s)"
grep -q 'name="Recording 1"' "$HOME/song.tarvellin" || fail "the saved project has no track \"Recording 1\""
grep -q 'recordedWith="metro -&gt; ' "$HOME/song.tarvellin" || fail "the track does not say it was recorded from metro"
end_app 15
echo "e2e-record: R, 3 s, R recorded a take of $length s from JACK into $(basename "${takes[0]}") and the track \"Recording 1\"."
