#!/bin/sh
# tools/packages.sh against lists of its own, with apt-get replaced by a stub
# that records its calls: nothing is installed on this machine. A package that
# cannot exist stands for one the machine lacks.
# Also: the README's table of packages says what the list says.
# usage: packages_test.sh <packages.sh> <debian-packages.txt> <README.md>
set -eu
# The caller may have switched the check off for its own run; this test runs it.
unset KELOX_SKIP_PACKAGES KELOX_PACKAGE_LIST
script=$1 project_list=$2 readme=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }
missing=kelox-no-such-package

mkdir "$tmp/bin"
cat > "$tmp/bin/apt-get" << STUB
#!/bin/sh
echo "apt-get \$*" >> "$tmp/apt.log"
STUB
chmod 755 "$tmp/bin/apt-get"
cp "$script" "$tmp/packages.sh"
chmod 755 "$tmp/packages.sh"
printf '# a comment\n[build]\ncoreutils  # installed everywhere\n%s\n[docs]\ncoreutils\n' "$missing" \
  > "$tmp/list"
printf '[build]\ncoreutils\n[test]\ncoreutils\n' > "$tmp/complete"

# run <expected status> <args...>: output in $tmp/out, apt-get calls in $tmp/apt.log
run() {
  expected=$1
  shift
  rm -f "$tmp/apt.log"
  status=0
  env PATH="$tmp/bin:$PATH" "$@" > "$tmp/out" 2>&1 || status=$?
  [ "$status" = "$expected" ] || { cat "$tmp/out" >&2; fail "$* exited $status, not $expected"; }
}
says() { grep -qF -- "$1" "$tmp/out" || { cat "$tmp/out" >&2; fail "no '$1' in the output"; }; }
no_apt() { [ ! -e "$tmp/apt.log" ] || fail "apt-get ran: $(cat "$tmp/apt.log")"; }
apt_line="apt-get update && apt-get install -y --no-install-recommends $missing"

echo "== nothing missing: silent"
run 0 "$tmp/packages.sh" --list "$tmp/complete" build
[ ! -s "$tmp/out" ] || fail "printed: $(cat "$tmp/out")"
no_apt

echo "== --check names exactly the missing package, installs nothing"
run 1 "$tmp/packages.sh" --check --list "$tmp/list" build
says "$apt_line"
grep -q "coreutils" "$tmp/out" && fail "an installed package is named"
no_apt

echo "== a group without missing packages, from KELOX_PACKAGE_LIST"
run 0 env KELOX_PACKAGE_LIST="$tmp/list" "$tmp/packages.sh" docs
no_apt

echo "== no de_DE.UTF-8 locale: the command that makes it, backslashes intact"
mkdir "$tmp/nolocale"
printf '#!/bin/sh\necho C.UTF-8\n' > "$tmp/nolocale/locale"
chmod 755 "$tmp/nolocale/locale"
run 1 env PATH="$tmp/nolocale:$PATH" "$tmp/packages.sh" --check --list "$tmp/complete" test build
says "sed -i 's/^# *\\(de_DE.UTF-8 UTF-8\\)/\\1/' /etc/locale.gen"
says "locale-gen"
no_apt

echo "== unknown group; KELOX_SKIP_PACKAGES"
run 2 "$tmp/packages.sh" --list "$tmp/list" nosuchgroup
says "no group [nosuchgroup]"
run 0 env KELOX_SKIP_PACKAGES=1 "$tmp/packages.sh" --list "$tmp/list" build

echo "== not root: the one apt-get line, nothing run"
if [ "$(id -u)" -eq 0 ]; then
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
else
  as_user=
fi
run 1 $as_user "$tmp/packages.sh" --list "$tmp/list" build
says "$apt_line"
says "then run make again"
no_apt

if [ "$(id -u)" -eq 0 ]; then
  echo "== root: apt-get update once, then install the missing package"
  run 0 "$tmp/packages.sh" --list "$tmp/list" build
  printf 'apt-get update -qq\napt-get install -y -qq --no-install-recommends %s\n' "$missing" \
    > "$tmp/expected"
  cmp -s "$tmp/apt.log" "$tmp/expected" || fail "apt-get calls: $(cat "$tmp/apt.log")"
fi
echo "== the README's table is the list"
awk '{ sub(/#.*/, ""); gsub(/[ \t]+/, "") }
     /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); next }
     $0 != "" { print group, $0 }' "$project_list" | sort > "$tmp/listed"
sed -n '/^### Debian packages the project needs/,/^## /p' "$readme" |
  awk -F'|' 'NF > 3 && $2 !~ /Group|---/ {
    gsub(/ /, "", $2); n = split($3, names, " ")
    for (i = 1; i <= n; i++) print $2, names[i] }' | sort > "$tmp/readme"
[ -s "$tmp/readme" ] || fail "no package table in the README"
diff "$tmp/listed" "$tmp/readme" > "$tmp/diff" ||
  { cat "$tmp/diff" >&2; fail "the README's package table differs from the list (< list, > README)"; }
echo "package checks passed"
