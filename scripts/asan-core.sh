#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) in a build folder of their own, runs the
# dsp, platform, model, engine, offline and architecture tests, starts the
# program itself until its window shows (on an X server of its own) and ends
# it with Ctrl+C, and runs the interface, view, recording and main-window
# tests (each in a process of its own with its own X server), and drives a
# whole song through the sanitized program (scripts/e2e-song.sh): any report
# ends the run with a failure, also one in a child process a test starts.
# TARVELLIN_SANITIZER_JOBS sets the build and test jobs (all cores by
# default). TARVELLIN_SANITIZER_PARTS runs only the parts it names, so that a
# long run can be done in pieces: core (dsp to architecture), program, views
# (interface and view tests), recording, app (main-window tests) and song.
# Usage: scripts/asan-core.sh [gtest filter for the core's tests, default all but the trap's own test]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${TARVELLIN_SANITIZER_JOBS:-$(nproc)}"
source "$root/scripts/sanitizer-common.sh"
check_parts core program views recording app song
# The sanitizer owns malloc and free, so the allocation trap sees only new and
# delete here; its own test, which wants every way to the heap, is left out.
filter="${1:-*-AllocTrap.*}"

started=$SECONDS
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVELLIN_SANITIZE_ADDRESS=ON -DTARVELLIN_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$jobs" --target tarvellin_dsp_tests tarvellin_platform_tests \
    tarvellin_model_tests tarvellin_engine_tests tarvellin_offline_tests tarvellin_architecture_tests \
    tarvellin_ui_tests tarvellin_views_edit_tests tarvellin_views_mixer_tests tarvellin_views_effects_tests \
    tarvellin_views_stage_tests tarvellin_recording_tests tarvellin_app_tests tarvellin \
    tv_status_line tv_window_watch
took "The build" "$started"

# With allocator_may_return_null, an allocation the sanitizer refuses returns
# null, so new throws std::bad_alloc as it would without the sanitizer,
# instead of the sanitizer ending the process (the out-of-memory tests cap
# their address space and expect the exception).
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 allocator_may_return_null=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt ${LSAN_OPTIONS:-}"
cd "$build"
if wants_part core; then
    started=$SECONDS
    for layer in dsp platform model engine offline architecture; do
        run_gtest "$build/tests/tarvellin_${layer}_tests" "$filter"
    done
    took "Part core" "$started"
fi

if wants_part program; then
    # The program as a user starts it: on an X server and in a home folder of
    # its own, until the main window shows its content, then Ctrl+C. A report,
    # a crash or a leak makes its exit status fail, and its output is read too.
    started=$SECONDS
    work="$(mktemp -d)"
    xvfb_pid=""
    app_pid=""
    cleanup()
    {
        [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
        [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT
    start_own_display "$work/xvfb.log"
    mkdir -p "$work/home"
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$build/tarvellin" >"$work/app.log" 2>&1 &
    app_pid=$!
    shown=""
    for _ in $(seq 1 600); do
        kill -0 "$app_pid" 2>/dev/null || break
        if xdotool search --name '^Tarvellin [0-9.]+ - ' >/dev/null 2>&1; then
            shown=1
            break
        fi
        sleep 0.1
    done
    status=0
    if [ -n "$shown" ]; then
        kill -INT "$app_pid"
        wait "$app_pid" || status=$?
    else
        kill -9 "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null || true
        status=1
    fi
    app_pid=""
    kill "$xvfb_pid" && wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    if [ -z "$shown" ] || [ "$status" -ne 0 ] ||
        grep -qE 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:' "$work/app.log"; then
        echo "The sanitized program failed (window shown: ${shown:-no}, exit status $status):" >&2
        cat "$work/app.log" >&2
        exit 1
    fi
    echo "The sanitized program started, showed its window and ended cleanly."
    took "Part program" "$started"
fi

if wants_part views; then
    started=$SECONDS
    run_ctest "$build" '^(ui|views_edit|views_mixer|views_effects|views_stage)\.' "$jobs"
    took "Part views" "$started"
fi
if wants_part recording; then
    started=$SECONDS
    run_ctest "$build" '^recording\.' "$jobs"
    took "Part recording" "$started"
fi
if wants_part app; then
    started=$SECONDS
    run_ctest "$build" '^app\.' "$jobs"
    took "Part app" "$started"
fi
if wants_part song; then
    # The scripted song through the sanitized program, its status-line
    # drawer and window watcher; a report in the program's output fails it
    # (scripts/e2e-common.sh).
    if [ -f "$root/scripts/e2e-song.sh" ]; then
        started=$SECONDS
        bash "$root/scripts/e2e-song.sh" "$build"
        took "Part song" "$started"
    else
        echo "Part song skipped: scripts/e2e-song.sh does not exist yet."
    fi
fi
echo "AddressSanitizer and UndefinedBehaviorSanitizer found nothing (parts: ${TARVELLIN_SANITIZER_PARTS:-all})."
