#!/bin/sh
# Starts kelox-sim on a free loopback port, runs the command with the
# resource name the simulator printed as its last argument, and stops the
# simulator. The exit status is the command's (1 when the simulator does
# not start within 5 s).
# usage: with-sim.sh KELOX-SIM [SIMULATOR OPTIONS] -- COMMAND [ARGUMENTS]
set -eu
sim=$1
shift
options=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  options="$options $1"
  shift
done
[ $# -ge 2 ] || { echo "usage: with-sim.sh KELOX-SIM [SIMULATOR OPTIONS] -- COMMAND..." >&2; exit 2; }
shift

out=$(mktemp)
sim_pid=
stop() {
  [ -z "$sim_pid" ] || { kill "$sim_pid" 2> /dev/null; wait "$sim_pid" 2> /dev/null || true; }
  rm -f "$out"
}
trap stop EXIT
trap 'exit 130' INT TERM
# shellcheck disable=SC2086  # the options are words
"$sim" --port 0 $options > "$out" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$out" ] && break
  kill -0 "$sim_pid" 2> /dev/null || break
  sleep 0.05
done
resource=$(head -n 1 "$out")
[ -n "$resource" ] || { echo "with-sim.sh: $sim printed no resource name" >&2; exit 1; }
status=0
"$@" "$resource" || status=$?
exit $status
