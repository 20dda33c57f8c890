#!/usr/bin/env bash
# The demo over serial, as a user runs it: kelox-sim on a pseudo-terminal,
# its ASRL resource given to run-demo.sh. Usage: demo_over_pty.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -f "$out"
}
trap stop_sim EXIT
"$build/sim/kelox-sim" --pty >"$out" &
sim_pid=$!
for _ in $(seq 1 200); do
  if [ "$(wc -l <"$out")" -ge 1 ]; then break; fi
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
resource=$(head -n 1 "$out")
case "$resource" in
  ASRL*::INSTR) ;;
  *) echo "demo_over_pty.sh: kelox-sim gave no ASRL resource: '$resource'" >&2; exit 1 ;;
esac
"$here/../../examples/run-demo.sh" "$build" "$resource"
