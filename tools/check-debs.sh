#!/bin/sh
# The Debian packages of `make package`, used the way a user of them would:
# each one's dependencies on the others must be among the built ones, at this
# version; all are unpacked into a scratch root (dpkg -x: nothing touches the
# machine's own package database), and the demo is built from examples/demo.c
# against that root with pkg-config and run against the packaged simulator;
# the Python package drives the packaged simulator through the packaged
# driver from there too.
# usage: check-debs.sh [folder of the .deb files, default build/package]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
debs=${1:-$here/build/package}
unset LD_LIBRARY_PATH
fail() { echo "check-debs: $*" >&2; exit 1; }

set -- "$debs"/*.deb
[ -e "$1" ] || fail "no .deb files in $debs (make package builds them)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

# Name and version of every package built, then each dependency on one of ours.
for deb in "$@"; do
  echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" >> "$tmp/built"
done
for name in libkelox-visa1 libkelox-32-1 libkelox-32-dev kelox-tools python3-kelox kelox-doc; do
  grep -q "^$name " "$tmp/built" || fail "no package $name"
done
for deb in "$@"; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -E '^(lib)?kelox' |
    while read -r name relation version; do
      grep -qx "$name ${version%)}" "$tmp/built" ||
        fail "$package depends on $name $relation $version, which was not built"
    done
  dpkg -x "$deb" "$root"
done
# What each library package must pull in.
dpkg-deb -f "$debs"/libkelox-32-1_*.deb Depends | grep -q 'libkelox-visa1 (=' ||
  fail "libkelox-32-1 does not depend on libkelox-visa1"
dpkg-deb -f "$debs"/kelox-tools_*.deb Depends | grep -q 'libkelox-32-1 (=' ||
  fail "kelox-tools does not depend on libkelox-32-1"

libdir=$(dirname "$(find "$root/usr/lib" -name libkelox_32.so.1 | head -n 1)")
[ -d "$libdir" ] || fail "libkelox_32.so.1 is not in the packages"
echo "== the demo from examples/demo.c, built against the unpacked packages"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# Unpacked, the libraries are not where the loader looks: the run path says where.
cc -std=c99 -Wall -Wextra -Werror "$here/examples/demo.c" $(pkg-config --cflags --libs kelox_32) \
  -Wl,-rpath,"$libdir" -o "$tmp/demo"
for lib in libkelox_32.so.1 libkelox_visa.so.1; do
  ldd "$tmp/demo" | grep -q "$lib => $libdir/" || fail "the demo does not load $lib from the packages"
done

for demo in "$tmp/demo" "$root/usr/bin/kelox-demo"; do
  timeout 60 "$here/tools/with-sim.sh" "$root/usr/bin/kelox-sim" --time-scale 100 -- "$demo" \
    > "$tmp/demo.out" 2>&1 || { cat "$tmp/demo.out" >&2; fail "$demo failed"; }
done
echo "== the documentation's links, among the unpacked kelox-doc"
python3 "$here/tests/docs/check_installed_docs.py" "$root/usr/share/doc/kelox-doc" ||
  fail "kelox-doc points at pages it does not ship"
echo "== the Python package from the unpacked packages"
PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 timeout 60 \
  /usr/bin/python3 -c '
import kelox, sys
from kelox.sim import Simulator
assert kelox.__file__.startswith(sys.argv[1]), kelox.__file__
with Simulator() as sim, kelox.open(sim.resource) as supply:
    supply.voltage = 12.0
    assert supply.voltage == 12.0
' "$root/" || fail "the Python package does not work from the packages"
# The tool's package holds no Python: installing it loads no pytest plugin.
dpkg-deb -c "$debs"/kelox-tools_*.deb | grep -q python && fail "kelox-tools holds Python files"
for page in kelox kelox-sim kelox-demo; do
  [ -s "$root/usr/share/man/man1/$page.1.gz" ] || fail "no $page man page"
done
[ -s "$root/usr/share/doc/kelox-doc/html/index.html" ] || fail "no API reference"
echo "packages checked: $(cut -d' ' -f1 "$tmp/built" | tr '\n' ' ')"
