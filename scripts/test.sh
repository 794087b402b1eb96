#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELLIN_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

# Windowed tests need a display; a private Xvfb serves every test.
cd "$build"
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --no-tests=error --output-on-failure --parallel "$jobs" --timeout 900

# End-to-end checks against real servers started by the scripts themselves.
for e2e in "$root"/scripts/e2e-*.sh; do
    [ -e "$e2e" ] || continue
    echo "== $(basename "$e2e")"
    bash "$e2e" "$build"
done
