#!/bin/sh
# The shared libraries export exactly their API: libkelox_32 the kelox_
# functions declared in the public header and nothing else, libkelox_visa
# only vi functions.
# usage: check_exports.sh <libkelox_32.so> <libkelox_visa.so> <kelox_32.h>
set -eu
driver=$1 visa=$2 header=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every exported function is declared on a line that starts with KELOX_API.
grep -E '^KELOX_API' "$header" |
  sed -nE 's/^KELOX_API[^(]*[^A-Za-z0-9_](kelox_[A-Za-z0-9_]+)[[:space:]]*\(.*/\1/p' |
  sort > "$tmp/declared"
declared=$(wc -l < "$tmp/declared")
if [ "$declared" -ne 83 ]; then
  echo "the header declares $declared exported functions, not 83" >&2
  exit 1
fi

# "type name" of every defined dynamic symbol, version suffixes dropped.
exports() { nm -D --defined-only "$1" | awk '{ sub(/@.*/, "", $NF); print $(NF-1), $NF }' | sort -k2; }

status=0
exports "$driver" > "$tmp/driver"
if grep -v -E '^T kelox_' "$tmp/driver" > "$tmp/stray"; then
  echo "$driver exports more than kelox_ functions:" >&2
  cat "$tmp/stray" >&2
  status=1
fi
awk '{ print $2 }' "$tmp/driver" | sort > "$tmp/exported"
if ! diff -u "$tmp/declared" "$tmp/exported" > "$tmp/diff"; then
  echo "$driver: exports differ from the header (- declared only, + exported only):" >&2
  cat "$tmp/diff" >&2
  status=1
fi

exports "$visa" > "$tmp/visa"
if [ ! -s "$tmp/visa" ]; then
  echo "$visa exports nothing" >&2
  status=1
elif grep -v -E '^T vi[A-Z]' "$tmp/visa" > "$tmp/stray"; then
  echo "$visa exports more than vi functions:" >&2
  cat "$tmp/stray" >&2
  status=1
fi
exit $status
