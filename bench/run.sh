#!/usr/bin/env bash
# Runs every benchmark of a build and prints one table: each figure, its
# reference and the ratio. It builds nothing (make bench builds build/release
# first) and takes about two minutes; every step has a time limit.
#   bench/run.sh BUILD_DIR
# The programs' own output goes to BUILD_DIR/bench/bench-details.txt, the
# table also to BUILD_DIR/bench/bench-table.md (Markdown).
set -u

if [ $# -ne 1 ] || [ ! -d "$1/bench" ]; then
  echo "usage: $0 BUILD_DIR  (a build configured with -DKELOX_BUILD_BENCH=ON)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bench
python=/usr/bin/python3
tmp=$(mktemp -d)
rows=$tmp/rows
details=$bin/bench-details.txt
: >"$rows"
: >"$details"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A row for a step that could not run.
missing() { echo "result|$1|not run: $2||||$3|" >>"$rows"; }

# Runs a program with a time limit; its result rows go to the table, all of
# its output to the details file.
step() {
  local limit=$1
  shift
  echo "== $*" >>"$details"
  timeout "$limit" "$@" 2>&1 | tee -a "$details" | grep '^result|' >>"$rows"
}

# Starts a server in the background (for at most 10 minutes) and sets
# $server to the first line it writes, its resource name; waits at most 10 s.
server=""
start_server() {
  local out=$tmp/server.${#pids[@]}
  server=""
  timeout 600 "$@" >"$out" 2>>"$details" &
  pids+=($!)
  for _ in $(seq 100); do
    if head -1 "$out" 2>/dev/null | grep -q '::SOCKET$'; then
      server=$(head -1 "$out")
      return 0
    fi
    sleep 0.1
  done
  return 1
}
port_of() { echo "$1" | awk -F'::' '{print $3}'; }

# The CPUs the run may use (its affinity: taskset, a cgroup), which the
# programs count and pin to as well.
mapfile -t usable < <("$python" -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
echo "kelox_32 benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), ${#usable[@]} cores to use" \
  "(CPUs $(IFS=,; echo "${usable[*]}") of the machine's $(nproc --all)), load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "-- typed get and checked set against the raw client (Google Benchmark)"
step 180 "$bin/bench_driver_vs_raw" --benchmark_color=false

echo "-- typed get and checked set over VXI-11 (kelox-sim --vxi11)"
step 180 "$bin/bench_vxi11_rate" "$build/sim/kelox-sim" 100

echo "-- typed get over GPIB (kelox-sim --prologix: pseudo-terminal, TCP, the libgpib double)"
step 180 "$bin/bench_gpib_rate" "$build/sim/kelox-sim" "$bin/libbench_gpib_double.so" 100

echo "-- VXI-11 against PyVISA-py, lxi benchmark and a minimal VXI-11 device (private network namespace)"
step 300 "$python" "$src/bench/vxi11_compare.py" "$build"

echo "-- typed get and checked set over HiSLIP, beside VXI-11 and SOCKET (interleaved)"
step 300 "$python" "$src/bench/hislip_compare.py" "$build"
echo "-- typed get and checked set through kelox serve (HiSLIP to it, SOCKET upstream) against direct (interleaved)"
step 300 "$python" "$src/bench/gateway_compare.py" "$build"
echo "-- a query over encrypted, authenticated HiSLIP against plain HiSLIP (interleaved)"
step 300 "$python" "$src/bench/hislip_secure_compare.py" "$build"
echo "-- USB against PyVISA-py and a raw usbtmc client (in the USB test machine, emulated: ratios only)"
step 600 "$python" "$src/bench/usbtmc_compare.py" "$build"

echo "-- sessions on threads"
step 120 "$bin/bench_session_scaling" 0.3

start_server "$bin/bench_responder" 600
responder=$server
[ -n "$responder" ] || echo "bench_responder did not start" >&2

echo "-- instructions per call under callgrind"
# Two counts; the difference of the totals over the difference of the counts
# is the cost of one call, with start-up and exit cancelled. The same
# difference of one function's inclusive count is that function's share.
small=2000 large=12000
inclusive() {  # callgrind file, function name -> its inclusive instructions
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
    awk -v f="$2" '$0 ~ (":" f " ") { gsub(",", "", $1); print $1; exit }'
}
instructions() {  # mode [function] -> instructions per call (of that function), or nothing
  local mode=$1 fn=${2:-} n total=() f
  for n in $small $large; do
    f=$tmp/callgrind.$mode.$n
    if [ ! -s "$f" ]; then
      timeout 120 valgrind --tool=callgrind --callgrind-out-file="$f" \
        "$bin/bench_call_cost" "$mode" "$n" "$(port_of "$responder")" >>"$details" 2>&1 || return
    fi
    if [ -n "$fn" ]; then total+=("$(inclusive "$f" "$fn")"); else total+=("$(awk '/^summary:/ {print $2}' "$f")"); fi
  done
  [ -n "${total[0]}" ] && [ -n "${total[1]}" ] || return
  awk -v a="${total[0]}" -v b="${total[1]}" -v d=$((large - small)) 'BEGIN {printf "%.0f", (b - a) / d}'
}
# row FIGURE MEASURED REFERENCE REFERENCE_VALUE TARGET_LIMIT WHY (a limit of - for none;
# WHY, what a miss comes from, in one clause)
instruction_row() {
  local ratio="" target="" verdict=""
  [ -n "$4" ] && ratio=$(awk -v a="$2" -v b="$4" 'BEGIN {printf "%.1f", a / b}')
  if [ "$5" != "-" ]; then
    target="<= $5"
    verdict=$([ "$2" -le "$5" ] && echo met || echo "not met: $6")
  fi
  echo "result|$1|$2|$3|$4|$ratio|$target|$verdict" >>"$rows"
}
if ! command -v valgrind >/dev/null; then
  missing "instructions per typed get" "valgrind not installed (Debian package valgrind)" "<= 600"
elif [ -z "$responder" ]; then
  missing "instructions per typed get" "no responder" "<= 600"
else
  get=$(instructions get) raw=$(instructions raw) set=$(instructions set) rawset=$(instructions rawset)
  drain=$(instructions get viFlush) recget=$(instructions recget)
  echo "callgrind instructions per call: get=$get raw=$raw set=$set rawset=$rawset drain=$drain" \
    "recget=$recget" >>"$details"
  if [ -n "$get" ] && [ -n "$raw" ]; then
    instruction_row "instructions per typed get (callgrind)" "$get" "raw query" "$raw" 600 \
      "a get is three VISA calls (drain, write, read) of 250-350 each (docs/benchmarks.md)"
  else
    missing "instructions per typed get" "a callgrind run failed" "<= 600"
  fi
  if [ -n "$set" ] && [ -n "$rawset" ]; then
    instruction_row "instructions per checked set (callgrind)" "$set" "raw write + *ESR?" "$rawset" 1000 \
      "three VISA calls and the formatted scan of *ESR? (docs/benchmarks.md)"
  else
    missing "instructions per checked set" "a callgrind run failed" "<= 1000"
  fi
  if [ -n "$drain" ]; then
    instruction_row "  of a typed get: the drain before the query (viFlush)" "$drain" "" "" -
  fi
  if [ -n "$recget" ] && [ -n "$get" ]; then
    instruction_row "instructions per typed get, the session recording (callgrind)" "$recget" \
      "typed get, not recording" "$get" -
  fi
fi

echo "-- PyVISA (pyvisa-py) against the driver from Python"
if [ -z "$responder" ]; then
  missing "PyVISA comparison" "no responder" ""
elif ! "$python" -c 'import pyvisa, pyvisa_py' 2>/dev/null; then
  missing "PyVISA comparison" "pyvisa-py not installed (Debian packages python3-pyvisa python3-pyvisa-py)" ""
else
  step 120 "$python" "$src/bench/pyvisa_compare.py" "$responder" "$build/src/libkelox_32.so"
  echo "-- the kelox Python package against PyVISA"
  step 120 "$python" "$src/bench/python_compare.py" "$responder" "$build/src/libkelox_32.so"
fi

echo "-- the front ends' event-status checks, against kelox-sim"
if ! "$python" -c 'import pyvisa, pyvisa_py' 2>/dev/null; then
  missing "front ends' checks" "pyvisa-py not installed (Debian packages python3-pyvisa python3-pyvisa-py)" ""
elif [ ! -x "$build/sim/kelox-sim" ] || [ ! -x "$build/tools/kelox/kelox" ]; then
  missing "front ends' checks" "kelox-sim or kelox not built in $build" ""
else
  # The client on the first usable CPU of the upper half, the simulator on the first.
  step 180 "$python" "$src/bench/frontend_checks.py" "$build/sim/kelox-sim" "$build/tools/kelox/kelox" \
    "$build/src/libkelox_32.so" 0.4 "${usable[$((${#usable[@]} / 2))]}" "${usable[0]}"
fi

echo "-- kelox measure --log over a rack of three supplies, against one supply (kelox-sim --count 3)"
if [ ! -x "$build/sim/kelox-sim" ] || [ ! -x "$build/tools/kelox/kelox" ]; then
  missing "measure --log over 3 supplies" "kelox-sim or kelox not built in $build" "<= 1.5"
elif [ "$(nproc)" -ge 4 ]; then
  # The tool and its reader threads on the upper half, the simulator's three supplies on the lower.
  step 180 "$python" "$src/bench/rack_log.py" "$build/sim/kelox-sim" "$build/tools/kelox/kelox" 1 \
    "$(($(nproc) / 2))-$(($(nproc) - 1))" "0-$(($(nproc) / 2 - 1))"
else
  step 180 "$python" "$src/bench/rack_log.py" "$build/sim/kelox-sim" "$build/tools/kelox/kelox" 1
fi

echo "-- kelox-sim capacity"
# Servers and clients pinned to two halves of the machine, the same for the
# simulator and for its reference, a responder of its own.
cpus=${#usable[@]}
half=$((cpus / 2))
server_pin=()
client_pin=()
if command -v taskset >/dev/null && [ "$cpus" -ge 4 ]; then
  lower=$(IFS=,; echo "${usable[*]:0:half}")
  upper=$(IFS=,; echo "${usable[*]:half}")
  server_pin=(taskset -c "$lower")
  client_pin=(taskset -c "$upper")
  echo "servers on CPUs $lower, clients on CPUs $upper" >>"$details"
fi
# Starts kelox-sim --count N in the background; sets $rack_ports to its ports, comma-separated.
rack_ports=""
start_rack() {
  local out=$tmp/rack.$1
  rack_ports=""
  timeout 600 "${server_pin[@]}" "$build/sim/kelox-sim" --count "$1" >"$out" 2>>"$details" &
  pids+=($!)
  for _ in $(seq 100); do
    if [ "$(grep -c '::SOCKET$' "$out" 2>/dev/null)" -eq "$1" ]; then
      rack_ports=$(awk -F'::' '{print $3}' "$out" | paste -sd, -)
      return 0
    fi
    sleep 0.1
  done
  return 1
}
if [ ! -x "$build/sim/kelox-sim" ]; then
  missing "kelox-sim capacity" "kelox-sim not built in $build" ""
elif ! start_server "${server_pin[@]}" "$bin/bench_responder" 600; then
  missing "kelox-sim capacity" "bench_responder did not start" ""
else
  pinned_responder=$server
  if ! start_server "${server_pin[@]}" "$build/sim/kelox-sim" --port 0; then
    missing "kelox-sim capacity" "kelox-sim did not print its resource name" ""
  elif ! start_rack 16; then
    missing "kelox-sim rack capacity" "kelox-sim --count 16 did not print 16 resource names" ">= 0.5"
    step 60 "${client_pin[@]}" "$bin/bench_sim_capacity" "$(port_of "$server")" "$(port_of "$pinned_responder")" 1
  else
    step 60 "${client_pin[@]}" "$bin/bench_sim_capacity" "$(port_of "$server")" \
      "$(port_of "$pinned_responder")" 1 "$rack_ports"
  fi
fi

echo "-- the server layer on one core (kelox-sim --count 16, --hislip --count 16)"
# Both simulators and the program's own epoll responder on one CPU, the
# clients on the upper half of the others.
one_cpu=1
client_cpus=$(seq -s, "$half" "$((cpus - 1))")
[ "$cpus" -ge 4 ] || client_cpus=0
start_on_one_cpu() {  # out-file args... -> the process's resource lines in out-file
  local out=$1
  shift
  timeout 600 taskset -c "$one_cpu" "$build/sim/kelox-sim" "$@" >"$out" 2>>"$details" &
  pids+=($!)
  for _ in $(seq 100); do
    [ "$(grep -c '::' "$out" 2>/dev/null)" -ge 16 ] && return 0
    sleep 0.1
  done
  return 1
}
if ! command -v taskset >/dev/null; then
  missing "kelox-sim on one core" "taskset not installed (util-linux)" ">= 0.8"
elif ! start_on_one_cpu "$tmp/one.rack" --count 16 --time-scale 0 ||
  ! start_on_one_cpu "$tmp/one.hislip" --hislip --port 0 --count 16 --time-scale 0; then
  missing "kelox-sim on one core" "kelox-sim did not print its 16 names" ">= 0.8"
else
  one_rack=$(awk -F'::' '{print $3}' "$tmp/one.rack" | paste -sd, -)
  one_hislip=$(head -1 "$tmp/one.hislip" | sed 's/.*,\([0-9]*\)::INSTR/\1/')
  step 120 "$bin/bench_server_capacity" "$one_rack" "$one_hislip" "$one_cpu" "$client_cpus" 0.5 9
fi

echo
# Every "not met" says why: a row that gives no reason is the benchmark's mistake, and says so.
sed -i 's/|not met$/|not met: no reason given (the benchmark program should give one)/' "$rows"
header="Figure|Measured|Reference|Reference value|Ratio|Target|Verdict"
# The console table within 100 columns: the figure, the measured value, the
# ratio, the target and the verdict on a row, the reference, a reason and
# anything too wide for its column on lines below it. The Markdown file keeps
# every column.
sed 's/^result|//' "$rows" | awk -F'|' '
  function wrap(text, width, indent,   out, line, n, words, i) {
    n = split(text, words, " "); line = ""; out = ""
    for (i = 1; i <= n; i++) {
      if (line != "" && length(line) + 1 + length(words[i]) > width) { out = out indent line "\n"; line = words[i] }
      else line = (line == "" ? "" : line " ") words[i]
    }
    return out indent line "\n"
  }
  function cell(text, width) { return length(text) <= width ? text : "" }
  BEGIN {
    fw = 46; mw = 17; rw = 7; tw = 9
    printf "%-" fw "s  %-" mw "s  %-" rw "s  %-" tw "s  %s\n", "Figure", "Measured", "Ratio", "Target", "Verdict"
    rule = ""; for (i = 0; i < 100; i++) rule = rule "-"; print rule
  }
  {
    figure = $1; measured = $2; reference = $3; value = $4; ratio = $5; target = $6; verdict = $7
    verdictCell = verdict; why = ""
    if (verdict ~ /^not met: /) { verdictCell = "not met"; why = substr(verdict, 10) }
    else if (verdict != "met" && verdict != "not met") { verdictCell = ""; why = verdict }
    # A figure too long for its column takes the lines it needs; the rest of the row is on its last.
    lead = figure; sub(/[^ ].*/, "", lead)  # a sub-row keeps its indent
    lines = wrap(substr(figure, length(lead) + 1), fw - length(lead), lead); n = split(lines, part, "\n") - 1
    for (i = 1; i < n; i++) print part[i]
    line = sprintf("%-" fw "s  %-" mw "s  %-" rw "s  %-" tw "s  %s", part[n], cell(measured, mw), ratio, cell(target, tw), verdictCell)
    sub(/ +$/, "", line); print line
    more = ""
    if (length(measured) > mw) more = more wrap(measured, 92, "      ")
    if (reference != "" || value != "") more = more wrap("against " reference (value != "" ? ": " value : ""), 92, "      ")
    if (length(target) > tw) more = more wrap("target: " target, 92, "      ")
    if (why != "") more = more wrap((verdictCell == "not met" ? "why: " : "") why, 92, "      ")
    printf "%s", more
  }'
{
  echo "| ${header//|/ | } |"
  echo "|---|---|---|---|---|---|---|"
  sed 's/^result|//; s/\*/\\*/g; s/|/ | /g; s/^/| /; s/$/ |/' "$rows"
} >"$bin/bench-table.md"
echo
echo "Ratios are figure / reference (rates: higher is faster)."
echo "Details: $details"
