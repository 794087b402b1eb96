#!/usr/bin/env bash
# Builds the program and its tests with ThreadSanitizer in a build folder of
# their own and runs every test program, whole: wherever threads meet, in
# the dsp, platform and architecture tests, the model (the project reader's
# thread, safety copies), the engine (the audio thread against the message
# thread, the file loader with its corpus and long files, the recording
# writer), the offline jobs and renders, the record controller and its
# set-up dialog, and the interface, view and main-window tests (each test in a
# process of its own with its own X server), where the meters read the engine
# while a device plays it on a thread of its own. A child process a test
# starts reports into the test's own output, which the test reads: a report
# anywhere fails the run.
# TARVELLIN_SANITIZER_JOBS sets the build and test jobs (all cores by default).
# TARVELLIN_SANITIZER_PARTS runs only the parts it names, so that a long run
# can be done in pieces: core (dsp, platform, architecture, model, engine,
# offline), recording, views (interface and view tests) and app (main-window
# tests).
# Usage: scripts/tsan-engine.sh [seconds of the stress tests, default 20]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_TSAN_BUILD_DIR:-$root/build-tsan}"
seconds="${1:-20}"
jobs="${TARVELLIN_SANITIZER_JOBS:-$(nproc)}"
source "$root/scripts/sanitizer-common.sh"
check_parts core recording views app

started=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVELLIN_SANITIZE_THREAD=ON -DTARVELLIN_BUILD_BENCH=OFF
# Everything: the test programs and the small programs they start.
cmake --build "$build" --parallel "$jobs"
took "The build" "$started"

# With allocator_may_return_null, an allocation the sanitizer refuses returns
# null, so new throws std::bad_alloc as it would without the sanitizer,
# instead of the sanitizer ending the process (the out-of-memory tests cap
# their address space and expect the exception).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 allocator_may_return_null=1 ${TSAN_OPTIONS:-}"
export TV_STRESS_SECONDS="$seconds"
if wants_part core; then
    started=$SECONDS
    # The sanitizer owns malloc and free, so the allocation trap sees only new
    # and delete here; its own tests, which want every way to the heap, are
    # left out.
    run_ctest "$build" '^(dsp|platform|architecture|model|engine|offline)\.' "$jobs" '^engine\.AllocTrap\.'
    took "Part core" "$started"
fi
if wants_part recording; then
    started=$SECONDS
    run_ctest "$build" '^recording\.' "$jobs"
    took "Part recording" "$started"
fi
if wants_part views; then
    started=$SECONDS
    run_ctest "$build" '^(ui|views_edit|views_mixer|views_effects|views_stage)\.' "$jobs"
    took "Part views" "$started"
fi
if wants_part app; then
    started=$SECONDS
    run_ctest "$build" '^app\.' "$jobs"
    took "Part app" "$started"
fi
echo "ThreadSanitizer found nothing (parts: ${TARVELLIN_SANITIZER_PARTS:-all})."
