#!/bin/sh
# Inside the USB test machine (tools/usb-vm.sh --no-sim): every program that
# needs the kernel's usbtmc driver, one after another in the one boot. Each
# plugs its own simulated device. The exit status is 1 when any failed.
# usage: in-vm.sh BUILD_DIR
build=$1
here=$(cd "$(dirname "$0")" && pwd)
status=0
run() {
  echo "== $*"
  "$@" || { echo "== FAILED: $*"; status=1; }
}
run "$build/tests/usbtmc/test_usbtmc"
run "$build/tests/flows/test_flows" --gtest_filter='*/usb'
run "$here/usb_clients.sh" "$build"
# Python's Simulator(transport="usb"), plugging its own device, and a few of
# the package's tests over it (KELOX_USB_FFS adds the transport to theirs).
python=$here/../../python
run env PYTHONPATH="$python" PYTHONDONTWRITEBYTECODE=1 KELOX_LIBRARY="$build/src/libkelox_32.so" \
  KELOX_SIM="$build/sim/kelox-sim" LD_PRELOAD="${KELOX_PYTHON_PRELOAD:-}" ASAN_OPTIONS=detect_leaks=0 \
  /usr/bin/python3 "$python/tests/run_pytest.py" "$python/tests/test_families.py" \
  -k "usb and (measure_follows_the_load or raw_write_and_query or setups_save_and_recall)"
run "$here/../tools/serve/gateway_usb.sh" "$build"
exit $status
