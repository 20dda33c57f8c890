#!/bin/sh
# The kelox-sim(1) man page, made from sim/README.md with go-md2man: a man
# page title block, then the README one heading level up, up to its sections
# for developers ("## Layout" on), which stay in the README.
# usage: sim-man-page.sh <sim/README.md> <output> <version> <go-md2man>
set -eu
readme=$1 out=$2 version=$3 md2man=$4
{
  printf '%% KELOX-SIM 1 "" "kelox_32 %s" "kelox_32 manual"\n\n' "$version"
  printf '# NAME\nkelox-sim - the simulated supply of kelox_32\n\n'
  printf '# SYNOPSIS\n**kelox-sim** [*options*]\n\n# DESCRIPTION\n'
  sed -e '/^## Layout$/,$d' -e '1{/^# /d}' -e 's/^##/#/' "$readme"
} | "$md2man" -out "$out"
