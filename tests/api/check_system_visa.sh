#!/bin/sh
# The driver builds against a VISA that is already installed on the system
# (KELOX_VISA=system): here the bundled one, installed into a scratch prefix
# and then found by path like any other. The driver uses standard names only.
# usage: check_system_visa.sh <build dir> <source dir> <libdir> <cmake> <generator> <sanitizers>
set -eu
build=$1 source=$2 libdir=$3 cmake=$4 generator=$5 sanitize=${6:-}

if [ -n "$sanitize" ]; then
  echo "skipped: sanitized build ($sanitize)"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bounded() { timeout 240 "$@"; }

bounded "$cmake" --install "$build" --prefix "$tmp/visa" > "$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
# Only the VISA headers and library stay: the "system" has no driver.
rm -f "$tmp/visa/include/kelox_32.h" "$tmp/visa/$libdir"/libkelox_32.*

bounded "$cmake" -S "$source" -B "$tmp/build" -G "$generator" -DKELOX_VISA=system \
  -DKELOX_SYSTEM_VISA_INCLUDE="$tmp/visa/include/kelox_visa" \
  -DKELOX_SYSTEM_VISA_LIBRARY="$tmp/visa/$libdir/libkelox_visa.so" > "$tmp/log" 2>&1 \
  || { cat "$tmp/log" >&2; exit 1; }
# The install below takes every installed target: the kelox command too.
bounded "$cmake" --build "$tmp/build" --target kelox_32 kelox > "$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }

# The driver built this way links the system VISA by its SONAME.
needed=$(readelf -d "$tmp/build/src/libkelox_32.so" | sed -n 's/.*(NEEDED).*\[\(libkelox_visa[^]]*\)\].*/\1/p')
[ "$needed" = "libkelox_visa.so.1" ] || { echo "libkelox_32.so needs '$needed'" >&2; exit 1; }
echo "driver built against the system VISA"

# Installed, it still finds that VISA where it was linked, without LD_LIBRARY_PATH.
bounded "$cmake" --install "$tmp/build" --prefix "$tmp/driver" > "$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
unset LD_LIBRARY_PATH
driver="$tmp/driver/$libdir/libkelox_32.so.1"
ldd "$driver" | grep -q "libkelox_visa.so.1 => $tmp/visa/$libdir/" ||
  { ldd "$driver" >&2; echo "the installed driver does not find the system VISA" >&2; exit 1; }
echo "the installed driver finds the system VISA"
