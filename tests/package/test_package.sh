#!/usr/bin/env bash
# Builds the Debian package, checks its metadata and contents, unpacks it
# into a scratch folder and proves that the unpacked tool starts.
set -euo pipefail
BUILD=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No real serial device is touched: the port map holds listed entries only.
printf '[Ports]\nOnlyListed=true\n' > "$XDG_CONFIG_HOME/vk83tool.ini"

(cd "$BUILD" && cpack -G DEB -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins fonts-noto-cjk; do
  grep -q "$need" <<<"$depends" || { echo "missing dependency $need"; exit 1; }
done

dpkg-deb -x "$deb" "$scratch/root"
for f in usr/bin/vk83tool usr/bin/vk83sim usr/share/applications/vk83tool.desktop \
         usr/share/icons/hicolor/24x24/apps/vk83tool.png; do
  [ -e "$scratch/root/$f" ] || { echo "missing from package: $f"; exit 1; }
done
grep -q '^Name=VK83 调试软件$' "$scratch/root/usr/share/applications/vk83tool.desktop"

# The tool keeps running until its window is closed: alive after 3 s means it started.
set +e
timeout 3 "$scratch/root/usr/bin/vk83tool"
rc=$?
set -e
if [ $rc -ne 124 ]; then
  echo "the unpacked tool ended early with status $rc"
  exit 1
fi
echo "the unpacked tool started and ran until stopped"
