#!/bin/sh
# Runs a command inside a small virtual machine whose kernel has the USB stack
# the build machines lack: the dummy host and device controllers, FunctionFS
# and the usbtmc class driver. kelox-sim serves a USB488 function through
# FunctionFS, the dummy controller plugs it in, and the kernel's usbtmc driver
# makes /dev/usbtmc0 from it, so the command talks to a real kernel driver.
#
# usage: usb-vm.sh [OPTIONS] -- COMMAND [ARGUMENTS]
#   --sim PATH        the kelox-sim to serve the device (default: the default build's)
#   --count N         USB488 functions (interfaces) on the one device (default 1;
#                     0: no device, no simulator)
#   --sim-args WORDS  more kelox-sim options, one word list
#   --vid ID --pid ID --serial S   the device's identity (0x1234 0x5678 0001)
#   --cache DIR       where the kernel is fetched and unpacked (default build/usb-vm)
#   --no-sim          make the gadget's --count functions and mount their
#                     FunctionFS at $KELOX_USB_FFS/0 .., but link none, start no
#                     simulator and bind nothing: the command plugs its own
#                     (KELOX_USB_GADGET and KELOX_USB_UDC say where)
#
# The host's root is the guest's root, read-only (through virtio-9p); /tmp and
# /run are the guest's own, so of the host's /tmp and /run the guest sees only
# the checkout and the current folder: a command or argument file elsewhere
# there (a script in a temporary folder) is refused before the machine boots. The command runs as root in the current directory, with
# KELOX_USB_RESOURCES set to the resource names the simulator printed (one a
# line) and KELOX_USB_SCRATCH to a directory the host sees too; the caller's
# KELOX_* variables and sanitizer options are passed on. The exit
# status is the command's; 77 when the machine cannot be had (no qemu, no
# kernel package), with the reason on standard error; 124 on the time-out
# (KELOX_USB_VM_TIMEOUT seconds, default 900).
#
# The kernel is Debian's linux-image-amd64 (its current versioned package),
# fetched with apt-get download and unpacked with dpkg-deb -x into the cache;
# nothing is installed. QEMU runs under TCG: the guest is emulated.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

modules="configfs usb-common usbcore udc-core dummy_hcd libcomposite usb_f_fs usbtmc
virtio_pci 9pnet_virtio 9p"

# ---------------------------------------------------------------- the guest
# Inside the machine this script is run again, from the host's tree, with
# --guest SCRATCH: it makes the gadget, starts the simulator, binds the
# controller and runs the command.
if [ "${1:-}" = --guest ]; then
  scratch=$2
  . "$scratch/settings"
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp
  export KELOX_USB_SCRATCH=$scratch LANG=C.UTF-8
  mount -t configfs none /sys/kernel/config 2> /dev/null || true
  if [ "$count" -eq 0 ]; then
    cd "$cwd"
    exec sh "$scratch/command"
  fi
  gadget=/sys/kernel/config/usb_gadget/kelox
  mkdir "$gadget"
  echo "$vid" > "$gadget/idVendor"
  echo "$pid" > "$gadget/idProduct"
  echo 0x0200 > "$gadget/bcdUSB"
  mkdir "$gadget/strings/0x409" "$gadget/configs/c.1"
  echo "$serial" > "$gadget/strings/0x409/serialnumber"
  echo "Kelox simulated supplies" > "$gadget/strings/0x409/manufacturer"
  echo "kelox-sim" > "$gadget/strings/0x409/product"
  echo 100 > "$gadget/configs/c.1/MaxPower"
  i=0
  while [ "$i" -lt "$count" ]; do
    mkdir "$gadget/functions/ffs.tmc$i"
    # With --no-sim the command links the functions it serves itself.
    [ "$no_sim" = 1 ] || ln -s "$gadget/functions/ffs.tmc$i" "$gadget/configs/c.1/"
    mkdir -p "/tmp/ffs/$i"
    mount -t functionfs "tmc$i" "/tmp/ffs/$i"
    i=$((i + 1))
  done
  KELOX_USB_FFS=/tmp/ffs KELOX_USB_GADGET=$gadget KELOX_USB_UDC=$(ls /sys/class/udc)
  export KELOX_USB_FFS KELOX_USB_GADGET KELOX_USB_UDC
  if [ "$no_sim" = 1 ]; then
    cd "$cwd"
    exec sh "$scratch/command"
  fi
  dir=/tmp/ffs/0
  [ "$count" -eq 1 ] || dir=/tmp/ffs
  # shellcheck disable=SC2086  # the options are words
  "$sim" --usbtmc "$dir" --count "$count" --usb-vendor "$vid" --usb-product "$pid" \
    --usb-serial "$serial" $sim_args > /tmp/resources 2> "$scratch/sim.log" &
  sim_pid=$!
  ready() { [ "$(wc -l < /tmp/resources)" -ge "$count" ]; }
  for _ in $(seq 1 400); do
    ready && break
    kill -0 "$sim_pid" 2> /dev/null || break
    sleep 0.05
  done
  ready || { echo "usb-vm.sh: the simulator did not start:" >&2; cat "$scratch/sim.log" >&2; exit 1; }
  echo "$KELOX_USB_UDC" > "$gadget/UDC"
  last=$((count - 1))
  for _ in $(seq 1 400); do
    [ -e "/dev/usbtmc$last" ] && break
    sleep 0.05
  done
  [ -e "/dev/usbtmc$last" ] || { echo "usb-vm.sh: no /dev/usbtmc$last appeared" >&2; exit 1; }
  KELOX_USB_RESOURCES=$(cat /tmp/resources)
  export KELOX_USB_RESOURCES
  cd "$cwd"
  status=0
  sh "$scratch/command" || status=$?
  kill "$sim_pid" 2> /dev/null || true
  exit $status
fi

# ----------------------------------------------------------------- the host
sim=$root/build/default/sim/kelox-sim
count=1
sim_args=
vid=0x1234
pid=0x5678
serial=0001
cache=$root/build/usb-vm
no_sim=0
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
    --sim) sim=$2 ;;
    --count) count=$2 ;;
    --sim-args) sim_args=$2 ;;
    --vid) vid=$2 ;;
    --pid) pid=$2 ;;
    --serial) serial=$2 ;;
    --cache) cache=$2 ;;
    --no-sim) no_sim=1; shift; continue ;;
    *) echo "usb-vm.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ $# -ge 2 ] || { echo "usage: usb-vm.sh [OPTIONS] -- COMMAND [ARGUMENTS]" >&2; exit 2; }
shift

# The guest has /tmp and /run of its own: of the host's, only the checkout and
# the current folder are shown there. A file the command names outside them
# would be missing in the guest.
cwd_now=$(pwd -P)
for word in "$@"; do
  [ -e "$word" ] || continue
  path=$(cd "$(dirname "$word")" 2> /dev/null && printf '%s/%s' "$(pwd -P)" "$(basename "$word")") || continue
  case $path in
    /tmp/* | /run/*) ;;
    *) continue ;;
  esac
  case $path/ in
    "$root"/*) continue ;;
  esac
  # The current folder is shown when it lies below /tmp or /run, not as one of them.
  case $cwd_now in
    /tmp | /run) ;;
    *) case $path/ in "$cwd_now"/*) continue ;; esac ;;
  esac
  top=${path#/}
  top=/${top%%/*}
  echo "usb-vm.sh: $word is in the host's $top, which the machine does not see: it has its own /tmp" >&2
  echo "  and /run, and shows there of the host's only the checkout ($root) and the current" >&2
  echo "  folder (when that is a folder below them); put the file in one of those" >&2
  exit 2
done

skip() { echo "usb-vm.sh: skipped: $*" >&2; exit 77; }
command -v qemu-system-x86_64 > /dev/null || skip "no qemu-system-x86_64 (Debian package qemu-system-x86)"
[ -x /bin/busybox ] || skip "no /bin/busybox (Debian package busybox-static)"
file -L /bin/busybox 2> /dev/null | grep -q 'statically linked' ||
  skip "/bin/busybox is not statically linked (Debian package busybox-static)"
[ -x "$sim" ] || { echo "usb-vm.sh: no simulator at $sim (build it first)" >&2; exit 2; }
sim=$(cd "$(dirname "$sim")" && pwd)/$(basename "$sim")

# The kernel: the versioned package linux-image-amd64 depends on now, or
# whichever one was fetched before when the package lists cannot be read.
mkdir -p "$cache"
package=$(apt-cache depends linux-image-amd64 2> /dev/null |
  awk '/Depends: linux-image-[0-9]/ { print $2; exit }') || true
if [ -n "$package" ] && [ ! -e "$cache/$package/done" ]; then
  # Into a folder of this run's own, so runs at the same time do not clash.
  fetch=$(mktemp -d "$cache/$package.XXXXXX")
  if (cd "$fetch" && apt-get download "$package" > download.log 2>&1 &&
      dpkg-deb -x ./*.deb tree && rm -f ./*.deb); then
    touch "$fetch/done"
    mv -T "$fetch" "$cache/$package" 2> /dev/null || rm -rf "$fetch"
  else
    sed 's/^/  /' "$fetch/download.log" >&2 || true
    rm -rf "$fetch"
    package=
  fi
fi
if [ -z "$package" ] || [ ! -e "$cache/$package/done" ]; then
  package=$(cd "$cache" && for d in linux-image-*-amd64; do [ -e "$d/done" ] && echo "$d"; done | tail -n 1)
fi
[ -n "$package" ] || skip "the kernel package linux-image-amd64 could not be fetched (apt-get download)"
tree=$cache/$package/tree
kernel=$(ls "$tree"/boot/vmlinuz-* | head -n 1)
moddir=$(ls -d "$tree"/lib/modules/* | head -n 1)

# The initramfs: busybox, the modules in load order (each after what it
# depends on, from modules.dep) and an init that mounts the host's tree and
# runs this script in it.
initrd=$cache/$package/initrd.cpio
if [ ! -e "$initrd" ] || [ "$0" -nt "$initrd" ]; then
  staging=$(mktemp -d)
  mkdir -p "$staging/bin" "$staging/mod" "$staging/proc" "$staging/sys" "$staging/dev" \
    "$staging/host" "$staging/scratch" "$staging/keep"
  cp /bin/busybox "$staging/bin/busybox"
  # Each module after the ones it depends on (its .modinfo "depends=" field;
  # the package has no modules.dep, depmod makes that when installing).
  order=
  find_module() {
    find "$moddir/kernel" -name "$1.ko*" -o -name "$(echo "$1" | tr _ -).ko*" | head -n 1
  }
  unpack() {
    case $1 in
      *.ko) cat "$1" ;;
      *.ko.xz) xz -dc "$1" ;;
      *.ko.zst) zstd -qdc "$1" ;;
      *) echo "usb-vm.sh: cannot unpack $1" >&2; return 1 ;;
    esac
  }
  add() {
    case " $order " in *" $1 "*) return 0 ;; esac
    f=$(find_module "$1")
    [ -n "$f" ] || { echo "usb-vm.sh: module $1 not in $package" >&2; exit 2; }
    unpack "$f" > "$staging/mod/$1.ko"
    deps=$(tr '\0' '\n' < "$staging/mod/$1.ko" | sed -n 's/^depends=//p' | head -n 1 | tr , ' ')
    for dep in $deps; do add "$(echo "$dep" | tr - _)"; done
    order="$order $1"
  }
  for m in $modules; do add "$(echo "$m" | tr - _)"; done
  echo "$order" > "$staging/modules"
  cat > "$staging/init" << 'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules); do insmod "/mod/$m.ko" || echo "init: insmod $m failed"; done
opts=trans=virtio,version=9p2000.L,msize=512000
mount -t 9p -o "$opts,ro,cache=loose" hostroot /host || echo "init: no host root"
mount -t 9p -o "$opts" scratch /scratch || echo "init: no scratch share"
. /scratch/settings
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
# The guest's /tmp and /run are its own, writable ones; a project checked
# out below either (and the folder the command runs in) stays visible there.
for top in tmp run; do
  mkdir -p "/keep/$top"
  mount --bind "/host/$top" "/keep/$top"
  mount -t tmpfs tmpfs "/host/$top"
  for d in "$root" "$cwd"; do
    case $d in
      "/$top"/*) mkdir -p "/host$d" && mount --bind "/keep$d" "/host$d" ;;
    esac
  done
done
mkdir -p "/host$scratch"
mount --bind /scratch "/host$scratch"
ip link set lo up 2> /dev/null || ifconfig lo 127.0.0.1 up
chroot /host /bin/sh "$script" --guest "$scratch" > /scratch/stdout 2> /scratch/stderr
echo $? > /scratch/status
sync
poweroff -f
EOF
  chmod 755 "$staging/init"
  (cd "$staging" && find . | busybox cpio -o -H newc 2> /dev/null) > "$initrd.$$"
  mv "$initrd.$$" "$initrd"
  rm -rf "$staging"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelox-usb-vm.XXXXXX")
qemu_pid=
cleanup() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 777 "$scratch"
quote() { printf "'%s'" "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }
{
  echo "scratch=$(quote "$scratch")"
  echo "script=$(quote "$here/usb-vm.sh")"
  echo "root=$(quote "$(cd "$here/.." && pwd)")"
  echo "cwd=$(quote "$(pwd)")"
  echo "sim=$(quote "$sim")"
  echo "count=$(quote "$count")"
  echo "sim_args=$(quote "$sim_args")"
  echo "vid=$(quote "$vid")"
  echo "pid=$(quote "$pid")"
  echo "serial=$(quote "$serial")"
  echo "no_sim=$no_sim"
  # The project's settings and the sanitizers' options go in with the command.
  env | grep -E '^(KELOX_[A-Z0-9_]*|ASAN_OPTIONS|UBSAN_OPTIONS|TSAN_OPTIONS)=' | grep -v '^KELOX_USB_' |
    while IFS='=' read -r name value; do echo "export $name=$(quote "$value")"; done
} > "$scratch/settings"
{
  printf 'exec'
  for a in "$@"; do printf ' %s' "$(quote "$a")"; done
  echo
} > "$scratch/command"

start=$(date +%s.%N)
timeout "${KELOX_USB_VM_TIMEOUT:-900}" qemu-system-x86_64 -accel tcg -machine q35 -cpu max \
  -smp "${KELOX_USB_VM_CPUS:-2}" -m "${KELOX_USB_VM_MEMORY:-1024}" \
  -display none -monitor none -serial "file:$scratch/console.log" -no-reboot -nic none \
  -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 quiet panic=-1 rdinit=/init" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$scratch,mount_tag=scratch,security_model=none" &
qemu_pid=$!
qstatus=0
wait "$qemu_pid" || qstatus=$?
qemu_pid=
end=$(date +%s.%N)
[ -z "${KELOX_USB_VM_VERBOSE:-}" ] ||
  echo "usb-vm.sh: the machine ran $(awk "BEGIN { printf \"%.1f\", $end - $start }") s" >&2
cat "$scratch/stdout" 2> /dev/null || true
cat "$scratch/stderr" >&2 2> /dev/null || true
if [ "$qstatus" -eq 124 ]; then
  echo "usb-vm.sh: the machine did not finish within ${KELOX_USB_VM_TIMEOUT:-900} s" >&2
  tail -n 30 "$scratch/console.log" >&2 || true
  exit 124
fi
if [ ! -s "$scratch/status" ]; then
  echo "usb-vm.sh: the machine gave no exit status (qemu: $qstatus); its console:" >&2
  tail -n 30 "$scratch/console.log" >&2 || true
  exit 1
fi
exit "$(cat "$scratch/status")"
