#!/usr/bin/env bash
# The demo as a user runs it over serial, VXI-11 or HiSLIP: kelox-sim on a
# pseudo-terminal (pty), as a VXI-11 device (vxi11) or a HiSLIP server
# (hislip, on a free port named in the resource), its resource given to
# run-demo.sh. Usage: demo_over.sh BUILD_DIR pty|vxi11|hislip
set -euo pipefail
build=$1
mode=$2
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
case "$mode" in
  pty) options=(--pty); lines=1; pattern='ASRL*::INSTR' ;;
  # Port 111 is the machine's: the port mapper takes a free port, which the
  # simulator's second line gives to the bundled VISA.
  vxi11) options=(--vxi11 --portmapper-port 0); lines=2; pattern='TCPIP0::*::inst0::INSTR' ;;
  hislip) options=(--hislip --port 0); lines=1; pattern='TCPIP0::*::hislip0,*::INSTR' ;;
  *) echo "demo_over.sh: unknown mode '$mode'" >&2; exit 2 ;;
esac
"$build/sim/kelox-sim" "${options[@]}" >"$out" &
sim_pid=$!
for _ in $(seq 1 200); do
  if [ "$(wc -l <"$out")" -ge "$lines" ]; then break; fi
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
resource=$(head -n 1 "$out")
# shellcheck disable=SC2053
if [[ "$resource" != $pattern ]]; then
  echo "demo_over.sh: kelox-sim gave no $mode resource: '$resource'" >&2
  exit 1
fi
if [ "$mode" = vxi11 ]; then export "$(sed -n 2p "$out")"; fi
"$here/../../examples/run-demo.sh" "$build" "$resource"
