#!/usr/bin/env bash
# Builds the core's tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) in a build folder of their own and runs the dsp, platform, engine
# and offline tests: any report ends the run with a failure.
# Usage: scripts/asan-core.sh [gtest filter, default all but the trap's own test]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_ASAN_BUILD_DIR:-$root/build-asan}"
# The sanitizer owns malloc and free, so the allocation trap sees only new and
# delete here; its own test, which wants every way to the heap, is left out.
filter="${1:-*-AllocTrap.*}"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVELLIN_SANITIZE_ADDRESS=ON -DTARVELLIN_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target tarvellin_dsp_tests tarvellin_platform_tests tarvellin_engine_tests tarvellin_offline_tests

# A refused allocation must reach the program as std::bad_alloc, as it would
# without the sanitizer (the out-of-memory tests cap their address space).
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 allocator_may_return_null=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt ${LSAN_OPTIONS:-}"
cd "$build"
for layer in dsp platform engine offline; do
    xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/tarvellin_${layer}_tests" --gtest_filter="$filter"
done
echo "AddressSanitizer and UndefinedBehaviorSanitizer found nothing."
