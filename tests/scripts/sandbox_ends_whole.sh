#!/usr/bin/env bash
# scripts/test-sandbox, which scripts/test runs its build and its tests in, ends a run whole however the run ends: after
# a passing run, a failing one and one stopped by SIGTERM in the middle of its tests, no process of the run is left
# (a daemon that forked away from its test included), /tmp holds nothing new, and a stopped run's tests end while
# the services they use still answer. Each run is a CTest run of a few small tests, in a mount namespace of its own
# with an empty /tmp, so that what a run leaves there is told apart from the rest of the machine's work.
#   sandbox_ends_whole.sh <repository root> <work folder>
set -euo pipefail
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work/project"

if unshare --mount --fork true 2>/dev/null; then
    namespace=(unshare --mount --fork)
elif unshare --user --map-root-user --mount --fork true 2>/dev/null; then
    namespace=(unshare --user --map-root-user --mount --fork)
else
    echo "skipped: no mount namespace can be made here"
    exit 77
fi

# The tests of the small project. "leaves" does what a careless test does: it leaves a daemon running, out of its
# process group and session, and files in TMPDIR. "waits" runs until it is stopped, and then says which services
# still answered.
cat >"$work/project/tests.sh" <<'TESTS'
case "$1" in
    leaves)
        setsid -f sleep 300 </dev/null >/dev/null 2>&1
        mkdir "$TMPDIR/left-folder" && echo left >"$TMPDIR/left-file"
        ;;
    fails)
        exit 1
        ;;
    waits)
        stopped() {
            local up=()
            [[ -S "${PULSE_SERVER#unix:}" ]] && up+=(sound)
            [[ -S "/tmp/.X11-unix/X${DISPLAY#:}" ]] && up+=(display)
            gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true \
                && up+=(keyring)
            echo "${up[*]}" >"$HV_CHECK_RUN/up-when-stopped"
            exit 1
        }
        trap stopped TERM
        sleep 300 &
        echo started >"$HV_CHECK_RUN/started"
        wait
        ;;
esac
TESTS
{
    for t in leaves fails waits; do
        echo "add_test($t /bin/bash \"$work/project/tests.sh\" $t)"
        echo "set_tests_properties($t PROPERTIES TIMEOUT 600)"
    done
} >"$work/project/CTestTestfile.cmake"

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# The processes that carry a case's mark.
marked() { # case folder
    local f
    for f in /proc/[0-9]*/environ; do
        grep -qxz "HV_CHECK_RUN=$1" "$f" 2>/dev/null && echo "${f%/environ}"
    done
    return 0
}

# Runs the sandbox over the tests that `selection` names, in the case's namespace, and leaves its status, its output
# and what its /tmp held after it in the case's folder. /tmp starts as a machine's does: empty but for the X11
# sockets' folder. A checkout or build folder under /tmp is mounted back at its place over the empty /tmp, and left
# out of what the run is said to have left there.
start_case() { # name selection
    local dir="$work/$1"
    mkdir -p "$dir"
    mkfifo "$dir/started"
    "${namespace[@]}" env -u TMPDIR HV_CHECK_RUN="$dir" bash -c '
        sandbox=$1 project=$2 selection=$3 dir=$4
        kept=()
        for folder in "$sandbox" "$dir"; do
            [[ "$folder" == /tmp/* ]] || continue
            for k in "${kept[@]}"; do [[ "$folder" == "$k"/* ]] && continue 2; done
            kept+=("$folder")
        done
        fds=()
        for folder in "${kept[@]}"; do exec {fd}<"$folder"; fds+=("$fd"); done
        mount -t tmpfs tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix || exit 1
        for i in "${!kept[@]}"; do
            mkdir -p "${kept[i]}" && mount --no-canonicalize --bind "/proc/$$/fd/${fds[i]}" "${kept[i]}" || exit 1
        done
        "$sandbox/scripts/test-sandbox" -- ctest --test-dir "$project" -R "$selection" >"$dir/output" 2>&1 &
        echo $! >"$dir/pid"
        status=0
        wait $! || status=$?
        echo "$status" >"$dir/status"
        find /tmp -mindepth 1 -maxdepth 2 | sort | while read -r path; do
            for k in "${kept[@]}"; do [[ "$k" == "$path" || "$k" == "$path"/* || "$path" == "$k"/* ]] && continue 2; done
            echo "$path"
        done >"$dir/tmp-after"
    ' _ "$root" "$work/project" "$2" "$dir" </dev/null &
    case_pid=$!
}

check_case() { # name expected-status
    local dir="$work/$1" status left
    wait "$case_pid" || true
    status=$(cat "$dir/status" 2>/dev/null || echo none)
    [[ "$status" == "$2" ]] || fail "$1: the run's status is $status, not $2"
    if [[ "$(cat "$dir/tmp-after")" != "/tmp/.X11-unix" ]]; then
        fail "$1: /tmp holds what the run left: $(tr '\n' ' ' <"$dir/tmp-after")"
    fi
    left=$(marked "$dir")
    if [[ -n "$left" ]]; then
        fail "$1: processes of the run are left: $(for p in $left; do cat "$p/cmdline" | tr '\0' ' '; echo -n '; '; done)"
        for p in $left; do kill -KILL "${p#/proc/}" 2>/dev/null || true; done
    fi
    grep -q "the tests left processes running; stopping them: sleep" "$dir/output" ||
        fail "$1: the daemon the tests left was not named"
}

start_case passing '^leaves$'
check_case passing 0

start_case failing '^(leaves|fails)$'
check_case failing 8

start_case stopped '^(leaves|waits)$'
# The tests are running once "waits" says so; the sandbox is stopped then.
if read -r -t 120 _ <"$work/stopped/started"; then
    kill -TERM "$(cat "$work/stopped/pid")"
else
    fail "stopped: the waiting test never started"
fi
check_case stopped 143
up=$(cat "$work/stopped/up-when-stopped" 2>/dev/null || echo "not stopped by the run")
[[ "$up" == "sound display keyring" ]] ||
    fail "stopped: when the tests were stopped, what still answered was: $up (not sound, display and keyring)"

if ((failures)); then
    for c in passing failing stopped; do
        echo "---- $c's output" >&2
        cat "$work/$c/output" >&2 || true
    done
    exit 1
fi
rm -rf "$work"
echo "every run ended whole"
