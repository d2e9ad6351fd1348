#!/usr/bin/env bash
# Builds (or finds in the cache) a Debian 12 system for the service test: a
# raw ext4 disk made without loop mounts or privileges beyond debootstrap's,
# with the kernel and initrd beside it for qemu's direct boot. Prints the
# folder that holds disk.img, vmlinuz and initrd.img.
#   tests/system/vm-image.sh [PACKAGE...]   extra packages for the guest
# The mirror is the one this machine's apt sources name, read here each time
# and written nowhere. The cache key is what the image is made of: this
# script, the packages, debootstrap's version.
set -euo pipefail
# What the guest runs: its service manager and device manager, a kernel, the
# broker with its clients, the tools the test reads the unit with.
packages=(systemd-sysv udev linux-image-amd64 kmod procps psmisc mosquitto mosquitto-clients adduser "$@")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vk83tool
key=$( { cat "$0"; printf '%s\n' "${packages[@]}" | sort -u; debootstrap --version; } | sha256sum | cut -c1-12)
dir=$cache/system-vm-bookworm-$key
if [ -e "$dir/complete" ]; then
  echo "$dir"
  exit 0
fi
mkdir -p "$cache"
exec 9>"$dir.lock"
flock 9
[ -e "$dir/complete" ] && { echo "$dir"; exit 0; }

# The Debian archive this machine installs from: the URIs of its first
# bookworm entry (deb822 .sources), else its sources.list line.
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /(^|\n)Suites:[^\n]*bookworm([ \n]|$)/ {
        for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, u, /[ \t]+/); print u[2]; exit } }' "$f"
  done | head -1 | grep . && return
  sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1 | grep .
}
archive=$(mirror) || { echo "no bookworm entry in this machine's apt sources" >&2; exit 1; }

work=$(mktemp -d "$cache/system-vm-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
include=$(IFS=,; echo "${packages[*]}")
debootstrap --variant=minbase --include="$include" bookworm "$root" "$archive" >"$work/debootstrap.log" 2>&1 \
  || { tail -30 "$work/debootstrap.log" >&2; exit 1; }
# apt inside knows no archive: the image is the same wherever it was made.
# Nor does any log of how it was fetched.
rm -f "$root/etc/apt/sources.list" "$root"/var/lib/apt/lists/*_* "$root"/var/cache/apt/archives/*.deb \
  "$root"/var/cache/apt/*.bin "$root/var/log/bootstrap.log"

echo vk83-gateway >"$root/etc/hostname"
echo '/dev/vda / ext4 defaults 0 1' >"$root/etc/fstab"
# Each boot of a copy is the machine's first: a machine id of its own.
: >"$root/etc/machine-id"
# root on the first serial port without a password: the test's console.
mkdir -p "$root/etc/systemd/system/serial-getty@ttyS0.service.d"
cat >"$root/etc/systemd/system/serial-getty@ttyS0.service.d/autologin.conf" <<'UNIT'
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin root --noclear --keep-baud 115200 %I dumb
UNIT
# Nothing the test does not ask for runs beside it.
for unit in apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer man-db.timer \
            e2scrub_reap.service systemd-timesyncd.service; do
  ln -sf /dev/null "$root/etc/systemd/system/$unit"
done
cp "$root"/boot/vmlinuz-* "$work/vmlinuz"
cp "$root"/boot/initrd.img-* "$work/initrd.img"
chmod 644 "$work/vmlinuz" "$work/initrd.img"
mkfs.ext4 -q -F -L vk83root -d "$root" "$work/disk.img" 2G >/dev/null
rm -rf "$root"
rm -rf "$dir"
mkdir -p "$dir"
mv "$work/disk.img" "$work/vmlinuz" "$work/initrd.img" "$dir/"
touch "$dir/complete"
echo "$dir"
