#!/usr/bin/env bash
# The demo as a user runs it over serial, VXI-11, HiSLIP or GPIB: kelox-sim on
# a pseudo-terminal (pty), as a VXI-11 device (vxi11), a HiSLIP server (hislip,
# on a free port named in the resource), or on a GPIB bus behind its Prologix
# adapter on TCP (gpib-tcp), on a pseudo-terminal (gpib-pty), or behind the
# double of linux-gpib's library named by KELOX_GPIB_DOUBLE (gpib-linux); its
# resource given to run-demo.sh.
# Usage: demo_over.sh BUILD_DIR pty|vxi11|hislip|gpib-tcp|gpib-pty|gpib-linux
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
  # The first line is the board declaration, the second GPIB0::1::INSTR.
  gpib-tcp | gpib-linux) options=(--prologix); lines=2; pattern='GPIB0::1::INSTR' ;;
  gpib-pty) options=(--prologix --pty); lines=2; pattern='GPIB0::1::INSTR' ;;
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
case "$mode" in gpib-*) resource=$(sed -n 2p "$out") ;; esac
# shellcheck disable=SC2053
if [[ "$resource" != $pattern ]]; then
  echo "demo_over.sh: kelox-sim gave no $mode resource: '$resource'" >&2
  exit 1
fi
case "$mode" in
  vxi11) export "$(sed -n 2p "$out")" ;;
  gpib-tcp | gpib-pty) export "$(sed -n 1p "$out")" ;;
  gpib-linux)
    # KELOX_VISA_GPIB_BOARDS=0=prologix:tcp:127.0.0.1:PORT: the double talks to that port.
    board=$(sed -n 1p "$out")
    export KELOX_GPIB_DOUBLE_PORT="${board##*:}" KELOX_VISA_LIBGPIB="$KELOX_GPIB_DOUBLE"
    ;;
esac
"$here/../../examples/run-demo.sh" "$build" "$resource"
