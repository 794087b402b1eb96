#!/usr/bin/env bash
# Lists every source file that differs from .clang-format; fails if there is one.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Without the tool every file would seem unformatted.
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
# The files git knows of, and new ones it does not ignore. Outside a git
# checkout there is no list, and a check of nothing must not pass.
if ! files="$(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')"; then
    echo "check-format: cannot list the sources (not a git checkout?)" >&2
    exit 1
fi
bad=0
while IFS= read -r f; do
    [ -f "$f" ] || continue
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (clang-format -i $f)"
        bad=1
    fi
done <<<"$files"
exit $bad
