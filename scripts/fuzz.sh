#!/usr/bin/env bash
# The long fuzzing campaign: builds the libFuzzer targets (the fuzz preset) and runs each for a
# number of executions or seconds at the lowest CPU priority, growing the corpora that the test
# script's smoke runs start from. Findings land in build/fuzz/tests/fuzz/findings/, each run's
# output in build/fuzz/fuzz-logs/, and one summary line per target (executions, time, exec/s,
# coverage, load average) in build/fuzz/fuzz-campaign.log.
#
#   scripts/fuzz.sh [--runs N | --time SECONDS] [--jobs N] [TARGET...]
#
# Defaults: 10 million executions per target, one target at a time, every target.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

limit=(-runs=10000000)
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) limit=(-runs="$2"); shift 2 ;;
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
nice -n 19 cmake --build build/fuzz -j"$(nproc)" --target kerbstone_fuzzers

dir=build/fuzz/tests/fuzz
if [ ${#targets[@]} -eq 0 ]; then
  # Every target the build knows, read from its ctest registrations.
  mapfile -t targets < <(ctest --test-dir build/fuzz -L fuzz -N | sed -n 's/.*fuzz\.\([a-z_]*\)$/\1/p')
fi
mkdir -p build/fuzz/fuzz-logs "$dir/findings"

# A target's flags and corpus folders as its ctest registration gives them, but for the smoke
# run's time limit.
args_of() {
  ctest --test-dir build/fuzz -R "^fuzz\.$1\$" --show-only=json-v1 |
    python3 -c 'import json,sys
t=json.load(sys.stdin)["tests"][0]["command"]
print("\n".join(a for a in t[1:] if not a.startswith("-max_total_time=")))'
}

run_one() {
  local name=$1 log=build/fuzz/fuzz-logs/$1.log
  local -a args
  mapfile -t args < <(args_of "$name")
  local load_before
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  local status=0
  nice -n 19 "$dir/$name" "${limit[@]}" "${args[@]}" >"$log" 2>&1 || status=$?
  # The final statistics are printed also when a run is interrupted (Ctrl-C).
  local executions rate cov_line
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov_line=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -1 || true)
  printf '%s %s exit=%d | executions: %s, exec/s: %s | %s | load before: %s, after: %s | %s\n' \
    "$(date -u +%FT%TZ)" "$name" "$status" "${executions:-?}" "${rate:-?}" "$cov_line" "$load_before" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "nice -n 19 $dir/$name ${limit[*]} ${args[*]}" |
    tee -a build/fuzz/fuzz-campaign.log
  return $status
}

overall=0
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || overall=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || overall=1
  running=$((running - 1))
done
exit $overall
