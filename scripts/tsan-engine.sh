#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in a build folder of their own and runs
# the tests where the audio thread, the message thread and the background
# jobs meet: the engine, the mixer controller that drives it, the file
# loader's two converting threads, the cleaner's jobs, the renders that mix,
# master and touch their pages ahead on threads of their own (exports,
# loudness matching, genre presets), the safety copy that a
# worker builds and writes while the song changes, the record controller with
# its watchdog, lost takes, crash recovery and record-again, and the interface,
# view and main-window tests (each in a process of its own with its own X
# server). A filter that selects no test fails the run.
# TARVELLIN_SANITIZER_JOBS sets the build and test jobs.
# TARVELLIN_SANITIZER_PARTS runs only the parts it names, so that a long run
# can be done in pieces: engine (engine, mixer controller, cleaner, renders,
# safety copies), recording, views (interface and view tests) and app
# (main-window tests).
# Usage: scripts/tsan-engine.sh [seconds of message-thread traffic, default 20]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_TSAN_BUILD_DIR:-$root/build-tsan}"
seconds="${1:-20}"
jobs="${TARVELLIN_SANITIZER_JOBS:-$(nproc)}"
source "$root/scripts/sanitizer-common.sh"
check_parts engine recording views app

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVELLIN_SANITIZE_THREAD=ON -DTARVELLIN_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$jobs" --target tarvellin_model_tests tarvellin_engine_tests tarvellin_offline_tests \
    tarvellin_ui_tests tarvellin_views_edit_tests tarvellin_views_mixer_tests tarvellin_views_effects_tests \
    tarvellin_views_stage_tests tarvellin_recording_tests tarvellin_app_tests

# A refused allocation must reach the program as std::bad_alloc, as it would
# without the sanitizer (the out-of-memory tests cap their address space).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 allocator_may_return_null=1 ${TSAN_OPTIONS:-}"
export TV_STRESS_SECONDS="$seconds"
if wants_part engine; then
    run_gtest "$build/tests/tarvellin_engine_tests" \
        'EngineRealTime.MessageThreadTraffic*:SettingsSlot.*:VirtualAudioDevice.Runs*:RecordingWriter.*:EngineTransport.BusyTrackList*:AudioFileLoaderTest.TheClipIsTheWholeFileConvertedInOnePiece'
    run_gtest "$build/tests/tarvellin_model_tests" 'SafetyCopies.*'
    run_gtest "$build/tests/tarvellin_offline_tests" 'MixerControllerTest.*:NoiseCleanerJob.*:MixRender.*:MixExporterTest.*:LoudnessMatch.*:GenrePresetRun.*'
fi
if wants_part recording; then
    run_ctest "$build" '^recording\.(RecordController|TakeJoin|TakePlacement|StartTake|StopTake|Watchdog|RecordAgain|LostTake|CrashRecovery)' "$jobs"
fi
if wants_part views; then
    run_ctest "$build" '^(ui|views_edit|views_mixer|views_effects|views_stage)\.' "$jobs"
fi
if wants_part app; then
    run_ctest "$build" '^app\.' "$jobs"
fi
echo "ThreadSanitizer found nothing (parts: ${TARVELLIN_SANITIZER_PARTS:-all})."
