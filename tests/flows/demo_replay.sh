#!/usr/bin/env bash
# The demo as a golden master: recorded against kelox-sim over TCP (record),
# then run against that recording served by kelox-sim --replay over TCP,
# VXI-11, HiSLIP or a pseudo-terminal: the demo passes and prints what it
# printed against the simulator, and the replay ends with exit status 0 and
# nothing on standard error. The demo with one set point changed (changed)
# fails against it; the replay names the first differing line and exits 1,
# and kelox trace diff of the two recordings names the same exchange; with
# --replay-lenient (lenient) the simulated supply behind the replay answers
# what the recording lacks, and the changed demo passes.
# Usage: demo_replay.sh BUILD_DIR DIR record|tcp|vxi11|hislip|pty|changed|lenient [CHANGED_DEMO]
# DIR holds the recording the record step makes for the others.
set -euo pipefail
build=$1
dir=$2
mode=$3
changed_demo=${4:-}
sim="$build/sim/kelox-sim"
demo="$build/examples/kelox-demo"
kelox="$build/tools/kelox/kelox"
recording="$dir/demo.jsonl"
out=$(mktemp -d)
sim_pid=
stop_sim() {  # sets sim_status
  sim_status=0
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" || sim_status=$?
    sim_pid=
  fi
}
cleanup() {
  stop_sim
  rm -rf "$out"
}
trap cleanup EXIT
fail() {
  echo "demo_replay.sh $mode: $*" >&2
  exit 1
}

# Starts kelox-sim with these options; sets resource (and exports the VXI-11
# port mapper's port when it prints one).
start_sim() {
  "$sim" "$@" >"$out/sim.out" 2>"$out/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$out/sim.out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  sleep 0.1 # a second line is written with the first
  resource=$(head -n 1 "$out/sim.out")
  [ -n "$resource" ] || fail "kelox-sim $* printed no resource: $(cat "$out/sim.err")"
  local second
  second=$(sed -n 2p "$out/sim.out")
  case "$second" in KELOX_VXI11_PORTMAPPER_PORT=*) export "${second?}" ;; esac
}

# What the demo printed, without its first line (which names the resource).
results() { tail -n +2 "$1"; }

case "$mode" in
  record)
    mkdir -p "$dir"
    rm -f "$recording" "$dir/demo.out"
    start_sim --port 0
    KELOX_VISA_RECORD="$recording" "$demo" "$resource" >"$out/demo.out" ||
      fail "the demo failed against the simulator"
    stop_sim
    mv "$out/demo.out" "$dir/demo.out"
    exit 0
    ;;
  tcp) options=(--port 0) ;;
  vxi11) options=(--vxi11 --portmapper-port 0) ;;
  hislip) options=(--hislip --port 0) ;;
  pty) options=(--pty) ;;
  changed) options=(--port 0) ;;
  lenient) options=(--port 0 --replay-lenient) ;;
  *) fail "unknown mode" ;;
esac
[ -s "$recording" ] || fail "no recording in $dir (the record step makes it)"

start_sim --replay "$recording" "${options[@]}"
if [ "$mode" = lenient ]; then
  "$changed_demo" "$resource" >"$out/demo.out" || fail "the changed demo failed against the replay"
  stop_sim
  [ "$sim_status" -eq 0 ] || fail "the replay exited with status $sim_status: $(cat "$out/sim.err")"
  grep -q "output at 12.500 V" "$out/demo.out" || fail "the changed demo printed: $(cat "$out/demo.out")"
  exit 0
fi
if [ "$mode" != changed ]; then
  "$demo" "$resource" >"$out/demo.out" || fail "the demo failed against the replay"
  stop_sim
  [ "$sim_status" -eq 0 ] || fail "the replay exited with status $sim_status: $(cat "$out/sim.err")"
  [ ! -s "$out/sim.err" ] || fail "the replay reported: $(cat "$out/sim.err")"
  diff <(results "$dir/demo.out") <(results "$out/demo.out") >&2 ||
    fail "the demo printed other results against the replay"
  exit 0
fi

rm -f "$dir/changed.jsonl"
status=0
KELOX_VISA_RECORD="$dir/changed.jsonl" "$changed_demo" "$resource" >"$out/demo.out" 2>&1 ||
  status=$?
[ "$status" -eq 1 ] || fail "the changed demo ended with status $status, not 1"
stop_sim
[ "$sim_status" -eq 1 ] || fail "the replay exited with status $sim_status, not 1"
first=$(head -n 1 "$out/sim.err")
pattern='^kelox-sim: replay: mismatch: session 1, exchange ([0-9]+): expected "USET 12.000000", received "USET 12.500000"$'
[[ "$first" =~ $pattern ]] || fail "the replay's first report: $first"
exchange=${BASH_REMATCH[1]}
grep -q '^kelox-sim: replay: [0-9]* mismatches$' "$out/sim.err" || fail "no count: $(cat "$out/sim.err")"

diff_status=0
"$kelox" trace diff "$recording" "$dir/changed.jsonl" >"$out/diff.out" || diff_status=$?
[ "$diff_status" -eq 1 ] || fail "kelox trace diff ended with status $diff_status, not 1"
grep -qx "first difference: session 1, exchange $exchange (write)" "$out/diff.out" ||
  fail "kelox trace diff names another exchange than $exchange: $(cat "$out/diff.out")"
