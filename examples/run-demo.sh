#!/usr/bin/env bash
# Starts kelox-sim on a free loopback port, runs the demo against it and
# stops the simulator. Usage: run-demo.sh BUILD_DIR [RESOURCE]
# With a RESOURCE the demo runs against that instead (hardware, or the
# simulator over serial: kelox-sim --pty prints an ASRL resource) and no
# simulator is started. The exit status is the demo's.
set -euo pipefail
build=${1:-build/demo}
sim="$build/sim/kelox-sim"
demo="$build/examples/kelox-demo"

if [ ! -x "$demo" ]; then
  echo "run-demo.sh: no $demo; build it first (make demo)" >&2
  exit 1
fi
if [ $# -ge 2 ]; then
  exec "$demo" "$2"
fi
if [ ! -x "$sim" ]; then
  echo "run-demo.sh: no $sim; build it first (make demo)" >&2
  exit 1
fi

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
trap 'exit 130' INT TERM
"$sim" --port 0 >"$out" &
sim_pid=$!

# The simulator's first line is the resource name to open; wait for it, bounded.
for _ in $(seq 1 200); do
  if [ "$(wc -l <"$out")" -ge 1 ]; then break; fi
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
resource=$(head -n 1 "$out")
if [ -z "$resource" ]; then
  echo "run-demo.sh: kelox-sim did not start" >&2
  exit 1
fi
"$demo" "$resource"
