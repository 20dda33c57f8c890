#!/usr/bin/env bash
# Starts kelox-sim on a free loopback port, runs the demo against it and
# stops the simulator. Usage: run-demo.sh BUILD_DIR [RESOURCE]
# With a RESOURCE the demo runs against that instead (hardware, or the
# simulator over serial) and no simulator is started.
set -euo pipefail
build=${1:-build/default}
sim="$build/sim/kelox-sim"
demo="$build/examples/kelox-demo"

if [ $# -ge 2 ]; then
  exec "$demo" "$2"
fi

out=$(mktemp)
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$out"' EXIT
"$sim" --port 0 --time-scale 1 >"$out" &
sim_pid=$!

# The simulator's first line is the resource name to open.
for _ in $(seq 1 100); do
  [ -s "$out" ] && break
  sleep 0.05
done
resource=$(head -n 1 "$out")
if [ -z "$resource" ]; then
  echo "kelox-sim did not start" >&2
  exit 1
fi
"$demo" "$resource"
