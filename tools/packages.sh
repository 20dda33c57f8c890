#!/bin/sh
# Makes sure the Debian packages of the named groups (tools/debian-packages.txt)
# are installed, and the de_DE.UTF-8 locale when the group "test" is named.
# As root it installs what is missing (apt-get update once, then install);
# anyone else gets the command to run and exit status 1, before anything is
# built. Nothing missing: silent, exit status 0.
#
# usage: packages.sh [--check] [--list FILE] GROUP... | all
#   --check        only report what is missing (exit status 1), never install
#   --list FILE    another package list (default: KELOX_PACKAGE_LIST, or the
#                  project's list; the tests use their own)
# KELOX_SKIP_PACKAGES=1 skips the whole check (another distribution, or a
# deliberately partial machine: tests then skip, naming the missing package).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
list=${KELOX_PACKAGE_LIST:-$here/debian-packages.txt}
check_only=no
while [ $# -gt 0 ]; do
  case $1 in
    --check) check_only=yes; shift ;;
    --list) list=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "packages.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: packages.sh [--check] [--list FILE] GROUP... | all" >&2; exit 2; }
[ "${KELOX_SKIP_PACKAGES:-}" = 1 ] && exit 0
[ -r "$list" ] || { echo "packages.sh: cannot read $list" >&2; exit 2; }

# The packages of the wanted groups, in list order.
groups=" $* "
wanted=$(awk -v groups="$groups" '
  { sub(/#.*/, ""); gsub(/[ \t]+/, "") }
  /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); known[group] = 1; next }
  $0 != "" && (groups ~ " all " || index(groups, " " group " ")) { print }
  END {
    n = split(groups, asked, " ")
    for (i = 1; i <= n; i++)
      if (asked[i] != "all" && !(asked[i] in known)) {
        print "packages.sh: no group [" asked[i] "] in the list" > "/dev/stderr"
        exit 2
      }
  }' "$list")

case $groups in *" test "*|*" all "*) want_locale=yes ;; *) want_locale=no ;; esac

if ! command -v dpkg-query > /dev/null 2>&1; then
  echo "packages.sh: not a Debian system; this needs the equivalents of:" $wanted >&2
  exit 0
fi

missing=
for package in $wanted; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2> /dev/null || true)
  [ "$status" = installed ] || missing="$missing $package"
done
missing=${missing# }

has_locale() { locale -a 2> /dev/null | grep -qi '^de_DE\.utf-\?8$'; }
locale_missing=no
if [ "$want_locale" = yes ] && ! has_locale; then locale_missing=yes; fi

[ -z "$missing" ] && [ "$locale_missing" = no ] && exit 0

# The decimal-comma locale the locale-independence tests switch to.
locale_command="sed -i 's/^# *\\(de_DE.UTF-8 UTF-8\\)/\\1/' /etc/locale.gen && \
grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen; locale-gen"

if [ "$check_only" = yes ] || [ "$(id -u)" -ne 0 ] || ! command -v apt-get > /dev/null 2>&1; then
  [ "$check_only" = yes ] || echo "This needs what this machine does not have yet. As root, run:" >&2
  if [ -n "$missing" ]; then
    echo "  apt-get update && apt-get install -y --no-install-recommends $missing" >&2
  fi
  if [ "$locale_missing" = yes ]; then
    # printf, not echo: the command holds backslashes.
    printf '  sh -c "%s"   # the de_DE.UTF-8 locale\n' "$locale_command" >&2
  fi
  [ "$check_only" = yes ] || echo "then run make again (or set KELOX_SKIP_PACKAGES=1 to go on without them)." >&2
  exit 1
fi

if [ -n "$missing" ]; then
  echo "== installing Debian packages: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The dpkg lock may be held for a moment by another apt run.
  errors=$(mktemp)
  trap 'rm -f "$errors"' EXIT
  tries=0
  until apt-get install -y -qq --no-install-recommends $missing > /dev/null 2> "$errors"; do
    tries=$((tries + 1))
    if [ $tries -ge 10 ] || ! grep -qi 'lock' "$errors"; then
      cat "$errors" >&2
      echo "packages.sh: apt-get install failed" >&2
      exit 1
    fi
    sleep 3
  done
fi
if [ "$want_locale" = yes ] && ! has_locale; then
  echo "== generating the de_DE.UTF-8 locale"
  sh -c "$locale_command" > /dev/null
  has_locale || { echo "packages.sh: could not generate de_DE.UTF-8" >&2; exit 1; }
fi
