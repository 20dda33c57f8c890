#!/usr/bin/env bash
# Reliability runs: the libFuzzer targets, the fault matrix, and (long form)
# the soak and the thread-sanitizer run of the concurrent sessions.
#
#   tools/reliability.sh short   CI form: each fuzz target for FUZZ_SECONDS (20) s,
#                                the fault matrix once
#   tools/reliability.sh long    each fuzz target for FUZZ_RUNS (10,000,000)
#                                executions, the fault matrix MATRIX_REPEAT (5)
#                                times, the soak in its long form, and the
#                                concurrency test under thread sanitizer
#
# Builds: build/fuzz (preset fuzz), build/default, build/tsan. The fuzzers run on
# a copy of fuzz/corpus in a temporary folder, so the tree is not modified;
# inputs that crash are kept in build/fuzz/artifacts/. Ends with a summary and
# exits non-zero when anything failed.
set -u -o pipefail

mode=${1:-}
case "$mode" in
  short | long) ;;
  *)
    echo "usage: $0 short|long" >&2
    exit 2
    ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
fuzz_seconds=${FUZZ_SECONDS:-20}
fuzz_runs=${FUZZ_RUNS:-10000000}
matrix_repeat=${MATRIX_REPEAT:-5}
# Long runs are bounded too: a target that cannot reach its count in this
# time stops there and the summary shows how far it got.
fuzz_time_cap=${FUZZ_TIME_CAP:-5400}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelox-reliability.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$root/build/fuzz/artifacts
failed=0
summary=()

note() { printf '\n== %s\n' "$*"; }

build() { # preset target...
  local preset=$1
  shift
  cmake --preset "$preset" >"$work/configure-$preset.log" 2>&1 ||
    { cat "$work/configure-$preset.log"; return 1; }
  cmake --build "build/$preset" -j "$jobs" --target "$@" >"$work/build-$preset.log" 2>&1 ||
    { tail -50 "$work/build-$preset.log"; return 1; }
}

# ---- fuzzing ---------------------------------------------------------------

run_fuzzer() { # name: runs one target on a copy of its seeds, log in $work/<name>.log
  local name=$1 corpus=$work/corpus/$1
  mkdir -p "$corpus" "$work/artifacts/$name"
  cp -R "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
  local limit
  if [ "$mode" = short ]; then
    limit=(-max_total_time="$fuzz_seconds")
  else
    limit=(-runs="$fuzz_runs" -max_total_time="$fuzz_time_cap")
  fi
  "build/fuzz/fuzz/$name" "${limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$name/" "$corpus" \
    >"$work/$name.log" 2>&1
  echo $? >"$work/$name.rc"
}

fuzz_all() {
  note "building the fuzz targets (build/fuzz)"
  if ! build fuzz fuzzers; then
    summary+=("fuzz build: FAILED")
    failed=1
    return
  fi
  local names=()
  for exe in build/fuzz/fuzz/fuzz_*; do
    [ -x "$exe" ] && names+=("$(basename "$exe")")
  done
  note "fuzzing ${names[*]} ($mode)"
  for name in "${names[@]}"; do run_fuzzer "$name" & done
  wait

  local total_crashes=0 total_leaks=0 total_hangs=0
  for name in "${names[@]}"; do
    local log=$work/$name.log rc execs crashes leaks hangs
    rc=$(cat "$work/$name.rc")
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
    leaks=$(grep -c 'ERROR: LeakSanitizer' "$log")
    hangs=$(grep -c -e 'ALARM: working on the last Unit' -e 'out-of-memory' "$log")
    crashes=$(grep -c -e 'ERROR: AddressSanitizer' -e 'runtime error:' -e 'deadly signal' \
      -e 'ERROR: libFuzzer' "$log")
    if [ "$rc" -ne 0 ] && [ $((crashes + leaks + hangs)) -eq 0 ]; then crashes=1; fi
    total_crashes=$((total_crashes + crashes))
    total_leaks=$((total_leaks + leaks))
    total_hangs=$((total_hangs + hangs))
    local line
    line=$(printf '%-20s executions %10s  crashes %d  leaks %d  hangs %d' \
      "$name" "${execs:-?}" "$crashes" "$leaks" "$hangs")
    if [ "$mode" = long ] && [ "${execs:-0}" -lt "$fuzz_runs" ]; then
      line+="  (short of $fuzz_runs)"
      failed=1
    fi
    summary+=("$line")
    if [ "$rc" -ne 0 ]; then
      failed=1
      mkdir -p "$artifacts/$name"
      cp "$work/artifacts/$name/"* "$artifacts/$name/" 2>/dev/null || true
      cp "$log" "$artifacts/$name/run.log"
      echo "-- $name failed; input and log kept in $artifacts/$name" >&2
      grep -m 30 -A 25 -e 'ERROR:' -e 'runtime error' -e 'ALARM' "$log" >&2
    fi
  done
  summary+=("fuzzing total: crashes $total_crashes, leaks $total_leaks, hangs $total_hangs")
}

# ---- gtest programs --------------------------------------------------------

# Runs a test program, adds "<label>: <passed> passed, <failed> failed" to the summary.
run_gtest() { # label exe args...
  local label=$1 exe=$2
  shift 2
  local log=$work/$label.log
  "$exe" "$@" >"$log" 2>&1
  local rc=$?
  local passed failures
  passed=$(grep -o '\[  PASSED  \] [0-9]*' "$log" | awk '{ n += $NF } END { print n + 0 }')
  failures=$(grep -c '^\[  FAILED  \] [A-Za-z]' "$log")
  [ "$rc" -ne 0 ] && [ "$failures" -eq 0 ] && failures=1
  summary+=("$(printf '%-20s %s passed, %s failed' "$label:" "${passed:-0}" "$failures")")
  if [ "$rc" -ne 0 ]; then
    failed=1
    grep -B 5 -A 20 -e 'Failure' -e 'ERROR:' -e 'WARNING: ThreadSanitizer' "$log" | head -120 >&2
  fi
}

tests_all() {
  note "building test_reliability (build/default)"
  if ! build default test_reliability; then
    summary+=("test build: FAILED")
    failed=1
    return
  fi
  local exe=build/default/tests/reliability/test_reliability
  if [ "$mode" = short ]; then
    note "fault matrix"
    run_gtest "fault matrix" "$exe" --gtest_filter='FaultMatrix*'
    return
  fi
  note "fault matrix, $matrix_repeat times"
  run_gtest "fault matrix" "$exe" --gtest_filter='FaultMatrix*' --gtest_repeat="$matrix_repeat"
  note "soak (long form)"
  KELOX_SOAK=long run_gtest "soak" "$exe" --gtest_filter='Soak*'
  note "concurrent sessions under thread sanitizer (build/tsan)"
  if build tsan test_reliability; then
    run_gtest "tsan sessions" build/tsan/tests/reliability/test_reliability \
      --gtest_filter='ConcurrentSessions*' --gtest_repeat=3
  else
    summary+=("tsan build: FAILED")
    failed=1
  fi
}

fuzz_all
tests_all

note "summary ($mode)"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "RESULT: FAILED"
  exit 1
fi
echo "RESULT: passed"
