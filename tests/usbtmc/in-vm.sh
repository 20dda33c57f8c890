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
run "$here/../tools/serve/gateway_usb.sh" "$build"
exit $status
