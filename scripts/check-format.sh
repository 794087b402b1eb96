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
existing=()
while IFS= read -r f; do
    [ -f "$f" ] && existing+=("$f")
done <<<"$files"
if [ ${#existing[@]} -eq 0 ]; then
    echo "check-format: no sources found" >&2
    exit 1
fi

# Starting the tool costs more than checking a file, so each run checks a
# batch, and the batches run side by side. Each batch writes its report to a
# file of its own so that reports cannot interleave.
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%s\0' "${existing[@]}" |
    xargs -0 -n 40 -P "$(nproc)" bash -c \
        'clang-format --dry-run -Werror "$@" >"$0/$BASHPID.log" 2>&1 || echo "$BASHPID" >>"$0/failed"' "$out"

bad=0
# A report line starts with the file's name: "<file>:<line>:<column>: error: ..."
while IFS= read -r f; do
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
done < <(cat "$out"/*.log 2>/dev/null |
    sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)

# A run that failed for any other reason (an unreadable file, a broken
# .clang-format) must not pass unnoticed either.
if [ $bad -eq 0 ] && [ -s "$out/failed" ]; then
    echo "check-format: clang-format failed:" >&2
    cat "$out"/*.log >&2
    bad=1
fi
exit $bad
