#!/usr/bin/env bash
# The watch service under a real service manager: builds the vk83ctl
# package from BUILD (cpack), a Debian 12 guest (tests/system/vm-image.sh,
# cached by its inputs), and runs the checks of service_vm.py in it.
#   tests/system/service-vm.sh [BUILD]     (default: build)
# Needs root for debootstrap. Measured: 3 minutes on two cores with the
# image made afresh, under 2 on 15 cores with it cached.
# KEEP_SCRATCH=1 keeps the scratch folder (the console's transcript).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$here/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# debootstrap makes the guest, mkfs.ext4 its disks without mounting them,
# qemu runs it; the guest's checks drive it from Debian's python3.
"$ROOT/scripts/deps.sh" debootstrap qemu-system-x86 e2fsprogs python3
if [ ! -x "$BUILD/vk83ctl" ] || [ ! -x "$BUILD/vk83sim" ]; then
  echo "no vk83ctl and vk83sim in $BUILD: build first"
  exit 1
fi

scratch=$(mktemp -d /tmp/vk83-service-vm.XXXXXX)
cleanup() { [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"; }
trap cleanup EXIT
(cd "$BUILD" && cpack -G DEB -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/vk83ctl_*.deb)
# The guest holds what the package depends on, so that dpkg installs it
# without a network.
mapfile -t needs < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/ //g' | grep .)
image=$("$here/vm-image.sh" "${needs[@]}")
echo "guest image: $image"
/usr/bin/python3 "$here/service_vm.py" "$image" "$deb" "$BUILD/vk83sim" "$scratch"
