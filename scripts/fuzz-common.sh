# Shared by the fuzz scripts: builds one libFuzzer target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz, and runs it
# for the given number of seconds (default 600), one worker per two jobs.
# TARVELLIN_SANITIZER_JOBS sets the build jobs and so the workers (all cores
# by default). Sourced, not run. Needs: $root.

# run_fuzzer <target> <corpus name> <artifacts name> <committed corpus> <options...> -- [seconds] [extra libFuzzer options...]
# The options before "--" are the target's own; after it come the script's
# arguments. New inputs go to build-fuzz/<corpus name>; the committed corpus
# seeds the run.
run_fuzzer()
{
    local target="$1" corpus="$2" artifacts="$3" seeds="$4"
    shift 4
    local own=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        own+=("$1")
        shift
    done
    shift || true

    local build="${TARVELLIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
    local seconds="${1:-600}"
    shift || true
    local jobs="${TARVELLIN_SANITIZER_JOBS:-$(nproc)}"

    command -v clang++-14 >/dev/null || { echo "needs clang-14 and libclang-rt-14-dev (scripts/install-deps.sh)"; exit 1; }

    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DTARVELLIN_FUZZ=ON -DTARVELLIN_BUILD_TESTS=OFF -DTARVELLIN_BUILD_BENCH=OFF
    cmake --build "$build" --parallel "$jobs" --target "$target"

    mkdir -p "$build/$corpus" "$build/$artifacts"
    cd "$build"
    # One worker process per two jobs; each has its own work folder.
    local workers=$((jobs / 2 > 0 ? jobs / 2 : 1))
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    exec "$build/fuzz/$target" \
        -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -fork="$workers" -artifact_prefix="$build/$artifacts/" \
        "${own[@]}" "$@" "$build/$corpus" "$root/$seeds"
}
