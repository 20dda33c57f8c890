#!/bin/sh
# Installs the build into a scratch prefix and uses it the ways users do,
# none of them with LD_LIBRARY_PATH: C89 and C++ programs built with
# pkg-config and with find_package, the installed demo against the installed
# simulator, and Python's ctypes. Also checks the layout: SONAMEs, run paths,
# the VISA headers in their own folder.
# usage: check_install.sh <build dir> <consumer sources> <libdir> <cmake> <generator> <cc> <c++> <sanitizers>
set -eu
build=$1 consumer=$2 libdir=$3 cmake=$4 generator=$5 cc=$6 cxx=$7 sanitize=${8:-}
unset LD_LIBRARY_PATH

# Sanitized libraries need the sanitizer runtime in every program that loads them.
if [ -n "$sanitize" ]; then
  echo "skipped: sanitized build ($sanitize)"
  exit 77
fi
command -v pkg-config > /dev/null || { echo "no pkg-config (Debian package pkg-config)" >&2; exit 1; }

tools=$(cd "$(dirname "$0")/../../tools" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
lib=$prefix/$libdir
step() { echo "== $*"; }
fail() { echo "$*" >&2; exit 1; }
bounded() { timeout 120 "$@"; }
dynamic() { readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\].*/\1/p"; }

step install
bounded "$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log" || {
  cat "$tmp/install.log" >&2
  exit 1
}

step layout
for name in kelox_32 kelox_visa; do
  [ -e "$lib/lib$name.so.1" ] || fail "lib$name.so.1 is not installed"
  soname=$(dynamic "$lib/lib$name.so" SONAME)
  [ "$soname" = "lib$name.so.1" ] || fail "lib$name.so has SONAME '$soname', not lib$name.so.1"
  runpath=$(dynamic "$lib/lib$name.so.1" RUNPATH)
  [ "$runpath" = '$ORIGIN' ] || fail "lib$name.so.1 has RUNPATH '$runpath', not \$ORIGIN"
done
bin_to_lib=$(realpath --relative-to="$prefix/bin" "$lib")
for program in kelox-sim kelox-demo; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
runpath=$(dynamic "$prefix/bin/kelox-demo" RUNPATH)
[ "$runpath" = "\$ORIGIN/$bin_to_lib" ] || fail "kelox-demo has RUNPATH '$runpath'"
[ -f "$prefix/include/kelox_visa/visa.h" ] && [ -f "$prefix/include/kelox_visa/visatype.h" ] ||
  fail "visa.h and visatype.h are not in include/kelox_visa/"
[ ! -e "$prefix/include/visa.h" ] || fail "visa.h is in include/, where it shadows another VISA"

expected="0 ERROR: Parameter 2 out of range"
run() {
  out=$(timeout 10 "$1") || fail "$1 failed: $out"
  [ "$out" = "$expected" ] || fail "$1 printed '$out', expected '$expected'"
  readelf -d "$1" | grep -q '(NEEDED).*\[libkelox_32\.so\.1\]' || fail "$1 does not need libkelox_32.so.1"
}

step pkg-config
export PKG_CONFIG_PATH="$lib/pkgconfig"
flags=$(pkg-config --cflags --libs kelox_32)
bounded "$cc" -std=c89 -pedantic-errors -Wall -Wextra -Werror "$consumer/consumer.c" $flags \
  -o "$tmp/pc_c89"
bounded "$cxx" -std=c++20 -Wall -Wextra -Werror "$consumer/consumer.cpp" $flags -o "$tmp/pc_cxx"
run "$tmp/pc_c89"
run "$tmp/pc_cxx"

step find_package
bounded "$cmake" -S "$consumer" -B "$tmp/cm" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" > "$tmp/cm.log" 2>&1 &&
  bounded "$cmake" --build "$tmp/cm" >> "$tmp/cm.log" 2>&1 || {
  cat "$tmp/cm.log" >&2
  exit 1
}
run "$tmp/cm/consumer_c89"
run "$tmp/cm/consumer_cxx"

step "installed demo against the installed simulator"
timeout 60 sh "$tools/with-sim.sh" "$prefix/bin/kelox-sim" --time-scale 100 -- \
  "$prefix/bin/kelox-demo" > "$tmp/demo.out" 2>&1 || {
  cat "$tmp/demo.out" >&2
  fail "the installed kelox-demo failed"
}

step "Python ctypes"
python=/usr/bin/python3
if [ ! -x "$python" ]; then
  echo "skipped: no $python (Debian package python3); everything else passed"
  exit 77
fi
out=$(timeout 30 "$python" - "$lib/libkelox_32.so.1" << 'PY'
import ctypes, sys
driver = ctypes.CDLL(sys.argv[1])
text = ctypes.create_string_buffer(256)
status = driver.kelox_error_message(0, ctypes.c_int32(-1074003966), text)
print(status, text.value.decode())
PY
) || fail "Python could not load the installed libkelox_32: $out"
[ "$out" = "$expected" ] || fail "Python printed '$out', expected '$expected'"
echo "install checks passed"
