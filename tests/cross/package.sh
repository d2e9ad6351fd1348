#!/usr/bin/env bash
# Checks a cross-built package of vk83ctl as a distribution would: Debian's
# checker with no error and no warning, the architecture, dependencies found
# by dpkg-shlibdeps on that architecture's libraries, and the same files as
# the amd64 package: the program (stripped, for the target), its two
# modules, the manual page, the completion, the documents, the service's
# unit and options file, and the maintainer scripts that make its user.
# Usage: package.sh DEB ARCH (arm64 or armhf)
set -euo pipefail
deb=$1 arch=$2
case $arch in
  arm64) machine='ARM aarch64' ;;
  armhf) machine='ARM, EABI5' ;;
esac
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = vk83ctl ] || fail "not vk83ctl's package"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

"$(dirname "$0")/../../scripts/lintian-clean.sh" "$deb" || fail "lintian"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libc6 libqt6core6 libqt6network6 libqt6serialport6 libmodbus5 libmosquitto1; do
  grep -q "\b$need\b" <<<"$depends" || fail "missing dependency $need: $depends"
done
! grep -Eq 'libqt6(gui|widgets)' <<<"$depends" || fail "depends on a GUI library: $depends"

expected='./etc/vk83tool/watch.conf
./usr/bin/vk83ctl
./usr/lib/systemd/system/vk83ctl-watch@.service
./usr/lib/vk83tool/vk83ctl-watch
./usr/lib/vk83tool/vk83ctl/vk83ctl-mqtt.so
./usr/lib/vk83tool/vk83ctl/vk83ctl-net.so
./usr/share/bash-completion/completions/vk83ctl
./usr/share/doc/vk83ctl/README.md
./usr/share/doc/vk83ctl/changelog.gz
./usr/share/doc/vk83ctl/copyright
./usr/share/man/man1/vk83ctl.1.gz'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "contents differ from vk83ctl's package:
$(diff <(echo "$expected") <(echo "$files"))"

# The same maintainer scripts and conffiles as the amd64 package.
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cd "$scratch/control" && ls | grep -v '^control$' | tr '\n' ' ')" = "conffiles md5sums postinst postrm " ] \
  || fail "control files: $(ls "$scratch/control")"

dpkg-deb -x "$deb" "$scratch/root"
for f in usr/bin/vk83ctl usr/lib/vk83tool/vk83ctl/vk83ctl-mqtt.so usr/lib/vk83tool/vk83ctl/vk83ctl-net.so; do
  kind=$(file -b "$scratch/root/$f")
  grep -q "$machine" <<<"$kind" && grep -q ', stripped' <<<"$kind" || fail "$f: $kind"
done
# The manual page and the completion were made by running the cross-built program.
zcat "$scratch/root/usr/share/man/man1/vk83ctl.1.gz" | grep -q -- "--mqtt" || fail "the manual page lacks the options of --help"
grep -q 'complete .*vk83ctl' "$scratch/root/usr/share/bash-completion/completions/vk83ctl" || fail "the completion registers nothing"
echo "PASS: package (lintian clean, $arch, $(wc -l <<<"$files") files as in vk83ctl's package)"
