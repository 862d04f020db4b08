#!/usr/bin/env bash
# The formatting gate checks in the shallow clone CI makes (`git clone --depth 1`) what it checks in a full one: the
# C++ lines the last commit changed. A badly formatted line there fails it, a well formatted change passes (beside
# older lines it did not touch), and a clone that cannot fetch the commit before HEAD fails, saying it could not
# check, instead of passing having checked nothing.
#   format_gate_shallow.sh <repository root> <work folder>
set -euo pipefail
root=$1
work=$2
if ! command -v clang-format >/dev/null || ! command -v git-clang-format >/dev/null; then
    echo "skipped: clang-format is not installed (scripts/bootstrap installs it)"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work"
export GIT_AUTHOR_NAME=Tester GIT_AUTHOR_EMAIL=tester@example.invalid
export GIT_COMMITTER_NAME=Tester GIT_COMMITTER_EMAIL=tester@example.invalid
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

origin="$work/origin"
git init -q -b main "$origin"
mkdir -p "$origin/scripts"
cp "$root/scripts/check" "$root/scripts/cores" "$origin/scripts/"
cp "$root/.clang-format" "$origin/"
commit() { # message line…: appends the lines to a.cpp and commits
    local message=$1
    shift
    printf '%s\n' "$@" >>"$origin/a.cpp"
    git -C "$origin" add -A
    git -C "$origin" commit -q -m "$message"
}
# An old line from before the format file; later commits do not touch it.
commit "first" "int   old( ){return 0;}"
commit "formatted" "int formatted()" "{" "    return 1;" "}"

failures=0
gate() { # name expected-status expected-words
    local clone="$work/$1" out status=0
    rm -rf "$clone"
    git clone -q --depth 1 "file://$origin" "$clone"
    [[ "$(git -C "$clone" rev-parse --is-shallow-repository)" == true ]] || { echo "FAILED: $1: the clone is not shallow"; failures=$((failures + 1)); return; }
    [[ -n "${4:-}" ]] && "$4" "$clone"
    out=$(cd "$clone" && scripts/check format 2>&1) || status=$?
    if [[ "$status" != "$2" || "$out" != *"$3"* ]]; then
        echo "FAILED: $1: the gate exited $status (expected $2) and said:"
        echo "$out"
        failures=$((failures + 1))
    fi
}
cut_off() { git -C "$1" remote set-url origin "file://$work/gone"; }

gate formatted 0 "are formatted"
commit "badly formatted" "int   planted( ){return 2;}"
gate planted 1 "are not formatted"
gate unreachable 1 "could not check" cut_off

((failures == 0)) || exit 1
rm -rf "$work"
echo "the gate checked each shallow clone"
