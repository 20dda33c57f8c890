#!/bin/sh
# Inside the USB test machine: the demo over USB, PyVISA loading
# libkelox_visa, and the pure-Python backend's own USB path, each against a
# freshly plugged simulated device; then PyVISA's own suite through both
# against a freshly plugged echo instrument each time (pyvisa_suite_usb.py).
# usage: usb_clients.sh BUILD_DIR
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
gadget=$KELOX_USB_GADGET
status=0
sim_pid=

# plug [echo]: the simulated supply, or the suite's echo instrument.
plug() {
  ln -s "$gadget/functions/ffs.tmc0" "$gadget/configs/c.1/"
  rm -f /tmp/usb-resource
  if [ "${1:-}" = echo ]; then
    /usr/bin/python3 "$here/pyvisa_suite_usb.py" --device "$KELOX_USB_FFS/0" \
      > /tmp/usb-resource 2> /tmp/usb-sim.log &
  else
    "$build/sim/kelox-sim" --usbtmc "$KELOX_USB_FFS/0" > /tmp/usb-resource 2> /tmp/usb-sim.log &
  fi
  sim_pid=$!
  for _ in $(seq 1 200); do [ -s /tmp/usb-resource ] && break; sleep 0.05; done
  echo "$KELOX_USB_UDC" > "$gadget/UDC"
  for _ in $(seq 1 200); do [ -e /dev/usbtmc0 ] && break; sleep 0.05; done
  resource=$(head -n 1 /tmp/usb-resource)
  [ "${1:-}" != echo ] || resource="USB0::$(cat "$gadget/idVendor")::$(cat "$gadget/idProduct")::$(cat "$gadget/strings/0x409/serialnumber")::INSTR"
}
unplug() {
  echo > "$gadget/UDC"
  rm -f "$gadget/configs/c.1/ffs.tmc0"
  kill "$sim_pid" 2> /dev/null
  wait "$sim_pid" 2> /dev/null
}
run() {
  echo "== $*"
  "$@" || { echo "== FAILED: $*"; status=1; }
}

plug
run "$root/examples/run-demo.sh" "$build" "$resource"
# A sanitized library needs its runtime loaded first (KELOX_PYTHON_PRELOAD).
run env LD_PRELOAD="${KELOX_PYTHON_PRELOAD:-}" ASAN_OPTIONS=detect_leaks=0 \
  /usr/bin/python3 "$here/pyvisa_usb.py" "$build/visa/libkelox_visa.so" "$resource"
unplug

# pyvisa-py detaches the kernel's driver from the interface and talks
# through libusb.
plug
run /usr/bin/python3 "$here/pyvisa_usb.py" @py "$resource"
unplug

# PyVISA's suite, once through each backend; "passed P of N" into $passed,
# empty when it skipped (no python3-pytest).
suite() {
  preload=${KELOX_PYTHON_PRELOAD:-}
  # The pure-Python backend loads no library of ours: nothing to preload.
  [ "$1" != @py ] || preload=
  plug echo
  echo "== PyVISA's suite through $1"
  result=0
  env LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 "$here/pyvisa_suite_usb.py" "$1" "$resource" > /tmp/usb-suite.log 2>&1 ||
    result=$?
  cat /tmp/usb-suite.log
  passed=$(sed -n 's/^passed \([0-9]*\) of [0-9]*$/\1/p' /tmp/usb-suite.log)
  case $result in
    0) ;;
    77) passed= ;;
    *) echo "== FAILED: PyVISA's suite through $1"; status=1 ;;
  esac
  unplug
}
suite "$build/visa/libkelox_visa.so"
ours=$passed
suite @py
theirs=$passed
if [ -n "$ours" ] && [ -n "$theirs" ]; then
  echo "PyVISA's suite over USB: $ours passed through libkelox_visa, $theirs through the pure-Python backend"
  [ "$ours" -gt "$theirs" ] ||
    { echo "== FAILED: libkelox_visa passes no more of the suite than the pure-Python backend"; status=1; }
fi
exit $status
