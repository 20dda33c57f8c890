#!/bin/sh
# The API reference renders without a warning (Doxygen fails on any), every
# exported function has its comment right above it, every one stands on
# one of the family pages, and every family page shows an example program.
# usage: check_reference.sh <Doxyfile of the build> <kelox_32.h>
set -eu
doxyfile=$1 header=$2
if [ ! -f "$doxyfile" ] || ! command -v doxygen > /dev/null; then
  echo "skipped: no doxygen or go-md2man (Debian packages doxygen go-md2man)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{ cat "$doxyfile"; echo "OUTPUT_DIRECTORY = $tmp"; echo "WARN_LOGFILE = $tmp/warnings.log"; } |
  timeout 120 doxygen - > "$tmp/log" 2>&1 || { cat "$tmp/log" "$tmp/warnings.log" >&2; exit 1; }

undocumented=$(awk '/^KELOX_API/ && previous !~ /\*\/$/ { print FNR ": " $0 } { previous = $0 }' "$header")
[ -z "$undocumented" ] || { printf 'no comment above:\n%s\n' "$undocumented" >&2; exit 1; }

pages=$(ls "$tmp"/html/group__*.html)
missing=0
for function in $(sed -n 's/^KELOX_API ViStatus _VI_FUNC \(kelox_[A-Za-z_]*\)(.*/\1/p' "$header"); do
  grep -q "$function" $pages || { echo "$function is on no family page" >&2; missing=$((missing + 1)); }
done
for page in $pages; do
  grep -q 'class="fragment"' "$page" || { echo "$(basename "$page") shows no example" >&2; missing=$((missing + 1)); }
done
count=$(grep -c '^KELOX_API ViStatus _VI_FUNC kelox_' "$header")
[ "$missing" -eq 0 ] || exit 1
echo "reference rendered: $count functions on $(echo "$pages" | wc -l) family pages, each with its example"
