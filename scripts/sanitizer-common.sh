# Shared by the sanitizer scripts (sourced, not run).

# run_gtest <test program> <filter>: runs the tests that the filter selects,
# and fails when one of its patterns selects none (after a rename, a filter
# that matches nothing would otherwise pass).
run_gtest()
{
    local exe="$1" filter="$2" pattern count
    local positive="${filter%%-*}"
    IFS=':' read -ra patterns <<<"${positive:-*}"
    for pattern in "${patterns[@]}"; do
        [ -n "$pattern" ] || continue
        count="$("$exe" --gtest_filter="$pattern" --gtest_list_tests | grep -c '^  ' || true)"
        if [ "$count" -eq 0 ]; then
            echo "$(basename "$exe"): the filter '$pattern' selects no test" >&2
            return 1
        fi
    done
    "$exe" --gtest_filter="$filter"
}

# run_ctest <build folder> <regex> <jobs> [regex left out]: the tests ctest
# knows by that name, each in a process of its own (with its own X server);
# none found is a failure.
run_ctest()
{
    local leave_out=()
    [ -n "${4:-}" ] && leave_out=(-E "$4")
    (cd "$1" && ctest --no-tests=error --output-on-failure --timeout 3000 -R "$2" "${leave_out[@]}" --parallel "$3")
}

# start_own_display <log>: starts Xvfb on a display it chooses itself and
# exports DISPLAY; its process id is in xvfb_pid.
start_own_display()
{
    local numbers
    numbers="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -extension GLX 3>"$numbers" >"$1" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 300); do
        grep -q . "$numbers" && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q . "$numbers"; then
        rm -f "$numbers"
        echo "Xvfb did not start (see $1)" >&2
        return 1
    fi
    export DISPLAY=":$(head -1 "$numbers")"
    rm -f "$numbers"
}

# check_parts <part>...: fails when TARVELLIN_SANITIZER_PARTS (parts separated
# by spaces; every part when unset) names a part the script does not have.
check_parts()
{
    local part
    for part in ${TARVELLIN_SANITIZER_PARTS:-}; do
        case " $* " in
        *" $part "*) ;;
        *)
            echo "No part '$part' here; the parts are: $*" >&2
            return 1
            ;;
        esac
    done
}

# wants_part <part>: whether this run includes the part.
wants_part()
{
    [ -z "${TARVELLIN_SANITIZER_PARTS:-}" ] && return 0
    case " $TARVELLIN_SANITIZER_PARTS " in
    *" $1 "*) return 0 ;;
    esac
    return 1
}

# took <what> <start>: says how long it took since $SECONDS was <start>.
took()
{
    echo "$1 took $((SECONDS - $2)) s."
}
