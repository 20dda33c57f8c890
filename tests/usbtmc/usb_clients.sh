#!/bin/sh
# Inside the USB test machine: the demo over USB, PyVISA loading
# libkelox_visa, and the pure-Python backend's own USB path, each against a
# freshly plugged simulated device. usage: usb_clients.sh BUILD_DIR
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
gadget=$KELOX_USB_GADGET
status=0
sim_pid=

plug() {
  ln -s "$gadget/functions/ffs.tmc0" "$gadget/configs/c.1/"
  "$build/sim/kelox-sim" --usbtmc "$KELOX_USB_FFS/0" > /tmp/usb-resource 2> /tmp/usb-sim.log &
  sim_pid=$!
  for _ in $(seq 1 200); do [ -s /tmp/usb-resource ] && break; sleep 0.05; done
  echo "$KELOX_USB_UDC" > "$gadget/UDC"
  for _ in $(seq 1 200); do [ -e /dev/usbtmc0 ] && break; sleep 0.05; done
  resource=$(head -n 1 /tmp/usb-resource)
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
exit $status
