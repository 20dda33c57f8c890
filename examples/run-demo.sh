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

exec "$(dirname "$0")/../tools/with-sim.sh" "$sim" -- "$demo"
