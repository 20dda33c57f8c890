#!/bin/sh
# Inside the USB test machine (tests/usbtmc/in-vm.sh runs it in the shared
# boot): kelox serve shares the simulated USB supply over HiSLIP and VXI-11
# on the guest's loopback, and kelox identifies it, sets a voltage and reads
# it back through each protocol. The exit status is 1 when anything failed.
# usage: gateway_usb.sh BUILD_DIR
build=$1
gadget=$KELOX_USB_GADGET
kelox=$build/tools/kelox/kelox
status=0
fail() { echo "== FAILED: $*"; status=1; }

ln -s "$gadget/functions/ffs.tmc0" "$gadget/configs/c.1/"
rm -f /tmp/gw-usb-resource
"$build/sim/kelox-sim" --usbtmc "$KELOX_USB_FFS/0" > /tmp/gw-usb-resource 2> /tmp/gw-usb-sim.log &
sim_pid=$!
for _ in $(seq 1 200); do [ -s /tmp/gw-usb-resource ] && break; sleep 0.05; done
echo "$KELOX_USB_UDC" > "$gadget/UDC"
for _ in $(seq 1 200); do [ -e /dev/usbtmc0 ] && break; sleep 0.05; done
usb=$(head -n 1 /tmp/gw-usb-resource)

rm -f /tmp/gw-names
"$kelox" serve -r "$usb" --hislip --vxi11 --port 0 > /tmp/gw-names 2> /tmp/gw.log &
gateway_pid=$!
for _ in $(seq 1 200); do [ "$(wc -l < /tmp/gw-names)" -ge 2 ] && break; sleep 0.05; done
# The port mapper's port, when it is not 111, comes as a line of its own.
portmapper=$(sed -n 's/^KELOX_VXI11_PORTMAPPER_PORT=//p' /tmp/gw-names)
[ -z "$portmapper" ] || export KELOX_VXI11_PORTMAPPER_PORT="$portmapper"

for name in $(grep -E '::(hislip|inst)0' /tmp/gw-names); do
  echo "== $usb through the gateway as $name"
  "$kelox" -r "$name" identify | grep -q '^serial' || fail "kelox identify through $name"
  "$kelox" -r "$name" set voltage 4.5 > /dev/null || fail "kelox set voltage through $name"
  got=$("$kelox" -r "$name" get voltage)
  [ "$got" = "4.500 V" ] || fail "kelox get voltage through $name: '$got'"
  "$kelox" -r "$name" set voltage 0 > /dev/null
done
[ -s /tmp/gw-names ] || fail "kelox serve printed no names"

kill -INT "$gateway_pid"
wait "$gateway_pid"
[ $? -eq 130 ] || fail "kelox serve did not end with 130 on SIGINT"
cat /tmp/gw.log
echo > "$gadget/UDC"
rm -f "$gadget/configs/c.1/ffs.tmc0"
kill "$sim_pid" 2> /dev/null
wait "$sim_pid" 2> /dev/null
[ $status -eq 0 ] && echo "== the gateway served the USB supply over HiSLIP and VXI-11"
exit $status
