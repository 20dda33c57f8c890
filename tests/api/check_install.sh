#!/bin/sh
# Installs the build into a scratch prefix and builds small C89 and C++
# programs against it the two ways users do, pkg-config and find_package,
# then runs them. Also checks the libraries' SONAMEs.
# usage: check_install.sh <build dir> <consumer sources> <libdir> <cmake> <generator> <cc> <c++> <sanitizers>
set -eu
build=$1 consumer=$2 libdir=$3 cmake=$4 generator=$5 cc=$6 cxx=$7 sanitize=${8:-}

# Sanitized libraries need the sanitizer runtime in every program that loads them.
if [ -n "$sanitize" ]; then
  echo "skipped: sanitized build ($sanitize)"
  exit 77
fi
command -v pkg-config > /dev/null || { echo "pkg-config is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
step() { echo "== $*"; }
bounded() { timeout 120 "$@"; }

step install
bounded "$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log" || {
  cat "$tmp/install.log" >&2
  exit 1
}

step SONAMEs
for lib in kelox_32 kelox_visa; do
  soname=$(readelf -d "$prefix/$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  if [ "$soname" != "lib$lib.so.1" ]; then
    echo "lib$lib.so has SONAME '$soname', not lib$lib.so.1" >&2
    exit 1
  fi
  [ -e "$prefix/$libdir/lib$lib.so.1" ] || { echo "lib$lib.so.1 is not installed" >&2; exit 1; }
done

expected="0 ERROR: Parameter 2 out of range"
run() {
  out=$(LD_LIBRARY_PATH="$prefix/$libdir" timeout 10 "$1")
  if [ "$out" != "$expected" ]; then
    echo "$1 printed '$out', expected '$expected'" >&2
    exit 1
  fi
  if ! readelf -d "$1" | grep -q '(NEEDED).*\[libkelox_32\.so\.1\]'; then
    echo "$1 does not need libkelox_32.so.1" >&2
    exit 1
  fi
}

step pkg-config
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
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
echo "install checks passed"
