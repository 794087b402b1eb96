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
stage()
{
    local name="$1" began=$SECONDS
    shift
    echo "== $name"
    if ! "$@"; then
        status=1
        failed+=("$name")
    fi
    echo "== $name took $((SECONDS - began)) s"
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
for e2e in "$root"/scripts/e2e-*.sh; do
    [ -e "$e2e" ] || continue
    [ "$(basename "$e2e")" = e2e-common.sh ] && continue # sourced by the others
    # A stuck step fails its script instead of holding up the whole run; the
    # limit is far beyond a slow machine's time (a few minutes).
    stage "$(basename "$e2e")" timeout -k 30 1800 bash "$e2e" "$build"
done

echo "The tests took $((SECONDS - started)) s."
if [ $status -ne 0 ]; then
    echo "FAILED stages: ${failed[*]}"
else
    echo "All stages passed."
fi
exit $status
