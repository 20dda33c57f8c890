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
# Builds: build/fuzz (preset fuzz), build/default, build/tsan; FUZZ_BUILD,
# TEST_BUILD and TSAN_BUILD name other folders, configured like those presets.
# The fuzzers run on a copy of fuzz/corpus in a temporary folder, so the tree
# is not modified; inputs that crash are kept in <fuzz build>/artifacts/.
# Ends with a summary and exits non-zero when anything failed.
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
failed=0
summary=()

note() { printf '\n== %s\n' "$*"; }

# Build folders; each defaults to its preset's. Another folder (e.g. for a
# second checkout) is configured with the same settings as the preset.
fuzz_build=${FUZZ_BUILD:-build/fuzz}
test_build=${TEST_BUILD:-build/default}
tsan_build=${TSAN_BUILD:-build/tsan}
case "$fuzz_build" in
  /*) artifacts=$fuzz_build/artifacts ;;
  *) artifacts=$root/$fuzz_build/artifacts ;;
esac

preset_flags() { # preset: the cache settings of that preset
  case "$1" in
    fuzz) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" \
      "-DKELOX_SANITIZE=address,undefined -DKELOX_BUILD_FUZZ=ON -DKELOX_BUILD_TESTS=OFF" ;;
    default) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELOX_BUILD_TESTS=ON" ;;
    tsan) echo "-DCMAKE_BUILD_TYPE=Debug -DKELOX_BUILD_TESTS=ON -DKELOX_SANITIZE=thread" ;;
  esac
}

build() { # preset folder target...
  local preset=$1 dir=$2
  shift 2
  local log=$work/build-$preset.log
  if [ "$dir" = "build/$preset" ]; then
    cmake --preset "$preset" >"$log" 2>&1
  else
    # shellcheck disable=SC2046 # the flags are words
    cmake -S . -B "$dir" -G Ninja $(preset_flags "$preset") >"$log" 2>&1
  fi || { tail -30 "$log"; return 1; }
  cmake --build "$dir" -j "$jobs" --target "$@" >>"$log" 2>&1 || { tail -50 "$log"; return 1; }
}

build_or_note() { # label preset folder target...: build, or note "label: FAILED" in the summary
  local label=$1
  shift
  build "$@" && return 0
  summary+=("$label: FAILED")
  failed=1
  return 1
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
  "$fuzz_build/fuzz/$name" "${limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$name/" "$corpus" \
    >"$work/$name.log" 2>&1
  echo $? >"$work/$name.rc"
}

fuzz_all() {
  note "building the fuzz targets ($fuzz_build)"
  build_or_note "fuzz build" fuzz "$fuzz_build" fuzzers || return 0
  local names=()
  for exe in "$fuzz_build"/fuzz/fuzz_*; do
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
    # libFuzzer stops at the first finding: each target has at most one.
    leaks=0 hangs=0 crashes=0
    if grep -q 'ERROR: LeakSanitizer' "$log"; then
      leaks=1
    elif grep -q -e 'ALARM: working on the last Unit' -e 'ERROR: libFuzzer: out-of-memory' "$log"; then
      hangs=1
    elif [ "$rc" -ne 0 ]; then
      crashes=1
    fi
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

count_of() { # PASSED|FAILED|SKIPPED log: the sum of gtest's "[  WORD  ] N tests" lines
  grep -E -o "^\[ *$1 *\] [0-9]+ tests?" "$2" | awk '{ n += $(NF - 1) } END { print n + 0 }'
}

# Runs a test program, adds "<label>: <passed> passed, <failed> failed" to the summary.
run_gtest() { # label exe args...
  local label=$1 exe=$2
  shift 2
  local log=$work/$label.log
  "$exe" "$@" >"$log" 2>&1
  local rc=$?
  local passed failures skipped
  # gtest's own totals, one set per repetition.
  passed=$(count_of PASSED "$log")
  failures=$(count_of FAILED "$log")
  skipped=$(count_of SKIPPED "$log")
  [ "$rc" -ne 0 ] && [ "$failures" -eq 0 ] && failures=1
  summary+=("$(printf '%-20s %s passed, %s failed, %s skipped' "$label:" "${passed:-0}" "$failures" "$skipped")")
  # Figures the soak prints on lines of their own.
  while IFS= read -r line; do summary+=("    ${line#\[ soak*\] }"); done < <(grep '^\[ soak' "$log")
  if [ "$skipped" -gt 0 ]; then
    grep -o '^pending a fix: .*' "$log" | sort | uniq -c | sed 's/^ */    /' >"$work/$label.pending"
    while IFS= read -r line; do summary+=("$line"); done <"$work/$label.pending"
  fi
  if [ "$rc" -ne 0 ]; then
    failed=1
    grep -B 5 -A 20 -e 'Failure' -e 'ERROR:' -e 'WARNING: ThreadSanitizer' "$log" | head -120 >&2
  fi
}

tests_all() {
  note "building test_reliability ($test_build)"
  build_or_note "test build" default "$test_build" test_reliability || return 0
  local exe=$test_build/tests/reliability/test_reliability
  if [ "$mode" = short ]; then
    note "fault matrix"
    run_gtest "fault matrix" "$exe" --gtest_filter='*FaultMatrix*:*SimFaults*'
    return
  fi
  note "fault matrix, $matrix_repeat times"
  run_gtest "fault matrix" "$exe" --gtest_filter='*FaultMatrix*:*SimFaults*' --gtest_repeat="$matrix_repeat"
  note "soak (long form)"
  KELOX_SOAK=long run_gtest "soak" "$exe" --gtest_filter='Soak.*'
  note "concurrent sessions under thread sanitizer ($tsan_build)"
  if build_or_note "tsan build" tsan "$tsan_build" test_reliability; then
    run_gtest "tsan sessions" "$tsan_build/tests/reliability/test_reliability" \
      --gtest_filter='ConcurrentSessions.*' --gtest_repeat=3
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
