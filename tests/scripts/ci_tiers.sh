#!/usr/bin/env bash
# CI's sanitized tier follows the cores the run may use, whichever limit sets them: HV_JOBS, the affinity mask or a
# CPU quota (cgroup v2 or v1), and not OMP_NUM_THREADS, which changes what nproc says. Each case runs `.ci/run --plan`,
# which says what the run would do and runs nothing.
#   ci_tiers.sh <repository root> <work folder>
set -euo pipefail
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
unset HOVELLA_CI_SANITIZE
allowed=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
min() { echo $(($1 < $2 ? $1 : $2)); }
plan_for() { # cores: the words of the plan CI makes for them
    if (($1 >= 4)); then
        echo "then the whole sanitized suite"
    elif (($1 == 3)); then
        echo "then the sanitized unit label"
    else
        echo "then no sanitized run"
    fi
}

# Fake control groups, a quota of three cores in the unified hierarchy's cpu.max and of 2.5 in v1's cfs files.
mkdir -p "$work/v2" "$work/v1/cpu"
touch "$work/v2/cgroup.controllers"
echo "300000 100000" >"$work/v2/cpu.max"
echo 250000 >"$work/v1/cpu/cpu.cfs_quota_us"
echo 100000 >"$work/v1/cpu/cpu.cfs_period_us"
first_two=$(taskset -pc $$ | sed 's/.*: //' | python3 -c '
import sys
cpus = []
for part in sys.stdin.read().strip().split(","):
    a, _, b = part.partition("-")
    cpus += range(int(a), int(b or a) + 1)
print(",".join(map(str, cpus[:2])))')

failures=0
case_() { # name expected-cores expected-reason command…
    local name=$1 cores=$2 reason=$3 out
    shift 3
    out=$("$@" "$root/.ci/run" --plan 2>&1) || true
    if [[ "$out" != "ci: $cores cores ("*"$reason"*"): "*"$(plan_for "$cores")"* ]]; then
        echo "FAILED: $name: expected $cores cores ($reason), $(plan_for "$cores"); .ci/run said: $out"
        failures=$((failures + 1))
    else
        echo "$name: $out"
    fi
}
# The cases without a quota of their own read an empty root: a quota this run itself is under (a container's) would
# otherwise set their cores.
mkdir -p "$work/none"
case_ "HV_JOBS=2" "$(min 2 "$allowed")" "HV_JOBS=2" env HV_JOBS=2 HV_CGROUP_ROOT="$work/none"
case_ "HV_JOBS=3" "$(min 3 "$allowed")" "HV_JOBS=3" env HV_JOBS=3 HV_CGROUP_ROOT="$work/none"
case_ "OpenMP's thread count" "$allowed" "affinity $allowed of" env -u HV_JOBS OMP_NUM_THREADS=1 HV_CGROUP_ROOT="$work/none"
if ((allowed >= 2)); then
    case_ "an affinity mask of two cores" 2 "affinity 2 of" env -u HV_JOBS HV_CGROUP_ROOT="$work/none" taskset -c "$first_two"
fi
case_ "a cgroup v2 quota of 3 cores" "$(min 3 "$allowed")" "CPU quota 3" env -u HV_JOBS HV_CGROUP_ROOT="$work/v2"
if grep -Eq '^[0-9]+:([^:]*,)?cpu(,[^:]*)?:' /proc/self/cgroup; then
    case_ "a cgroup v1 quota of 2.5 cores" "$(min 3 "$allowed")" "CPU quota 3" env -u HV_JOBS HV_CGROUP_ROOT="$work/v1"
fi
rm -rf "$work"
((failures == 0))
