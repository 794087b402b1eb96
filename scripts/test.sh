#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Every stage
# runs even when an earlier one failed; the exit status is the combined one.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

bash "$root/scripts/install-deps.sh" || exit 1

began=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release || exit 1
cmake --build "$build" --parallel "$jobs" || exit 1
echo "== the build took $((SECONDS - began)) s"

status=0
failed=()
started=$SECONDS
# Each stage's output is kept too, so that the end of the run can say again
# why a stage failed: a CI log may be shown by its tail only.
stage_logs="$build/stage-logs"
rm -rf "$stage_logs"
mkdir -p "$stage_logs"
stage()
{
    local name="$1" began=$SECONDS
    shift
    echo "== $name"
    if ! "$@" 2>&1 | tee "$stage_logs/$name.log"; then
        status=1
        failed+=("$name")
    fi
    echo "== $name took $((SECONDS - began)) s"
}
# The lines of a failed stage's log that say what failed, and its last lines.
failure_summary()
{
    local name log
    for name in "$@"; do
        log="$stage_logs/$name.log"
        [ -e "$log" ] || log="$e2e_logs/$name.log"
        [ -e "$log" ] || continue
        echo "-- why $name failed (from its log):"
        grep -aiE 'fail|error|timed out|not run' "$log" | grep -avE '^[^:]*: *0 (failed|errors?)| Passed |^ *Start ' | tail -n 8 | cut -c 1-300
        echo "-- its last lines:"
        tail -n 4 "$log" | cut -c 1-300
    done
}

stage "format" bash "$root/scripts/check-format.sh"

# Each windowed test starts an X server of its own (Xvfb). The locales were
# installed above, so a locale test may not skip for want of one.
stage "ctest" bash -c "cd '$build' && TARVELLIN_REQUIRE_LOCALES=1 \
    ctest --no-tests=error --output-on-failure --parallel $jobs --timeout 900"

# The C library chooses its maths code (libm, libmvec) for the processor when
# a program loads. The signal tests run again with its AVX2 and FMA code
# masked, as on a processor without them: no result may depend on that choice.
stage "ctest, maths without AVX2 and FMA" bash -c "cd '$build' && GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA \
    ctest --no-tests=error --output-on-failure --parallel $jobs --timeout 900 -R '^(dsp|offline)\\.'"

# End-to-end checks against real servers started by the scripts themselves.
# Each has its own X server, JACK server and home folder, so those that only
# drive the interface run side by side: most of their time is waiting for the
# program. Those that record through JACK, or time the program's answers to
# key presses, run alone after them: on a busy machine, a take's clicks and a
# count-in's beats already come close to their limits. A stuck step fails its
# script instead of holding up the whole run; the limit is far beyond a slow
# machine's time (a few minutes). Each script's output is printed whole when
# it ends.
e2e_jobs="${TARVELLIN_E2E_JOBS:-$((jobs / 2))}"
[ "$e2e_jobs" -lt 2 ] && e2e_jobs=2
[ "$e2e_jobs" -gt 4 ] && e2e_jobs=4
e2e_logs="$build/e2e-logs"
rm -rf "$e2e_logs"
mkdir -p "$e2e_logs"
run_e2e()
{
    local name began=$SECONDS
    name="$(basename "$1")"
    timeout -k 30 1800 bash "$1" "$build" >"$e2e_logs/$name.log" 2>&1
    echo "$? $((SECONDS - began))" >"$e2e_logs/$name.status"
}
# Prints the scripts that have ended and were not printed yet.
report_e2e()
{
    local s name rc took
    for s in "$e2e_logs"/*.status; do
        [ -e "$s" ] || continue
        name="$(basename "$s" .status)"
        read -r rc took <"$s"
        echo "== $name"
        cat "$e2e_logs/$name.log"
        if [ "$rc" -ne 0 ]; then
            status=1
            failed+=("$name")
        fi
        echo "== $name took $took s"
        mv "$s" "$s.printed"
    done
}
alone=(e2e-jack.sh e2e-record.sh e2e-recording-ui.sh e2e-keys.sh e2e-song.sh e2e-monkey.sh)
for e2e in "$root"/scripts/e2e-*.sh; do
    [ -e "$e2e" ] || continue
    name="$(basename "$e2e")"
    [ "$name" = e2e-common.sh ] && continue # sourced by the others
    [[ " ${alone[*]} " == *" $name "* ]] && continue
    while [ "$(jobs -rp | wc -l)" -ge "$e2e_jobs" ]; do
        wait -n
        report_e2e
    done
    run_e2e "$e2e" &
done
wait
report_e2e
for name in "${alone[@]}"; do
    [ -e "$root/scripts/$name" ] || continue
    stage "$name" timeout -k 30 1800 bash "$root/scripts/$name" "$build"
done

echo "The tests took $((SECONDS - started)) s."
if [ $status -ne 0 ]; then
    failure_summary "${failed[@]}"
    echo "FAILED stages: ${failed[*]}"
else
    echo "All stages passed."
fi
exit $status
