#!/usr/bin/env bash
# Builds the Debian package and checks it as a distribution would: Debian's
# checker, its fields, the desktop entry and AppStream metadata, stripped
# programs, a manual page for each; then unpacks it into a scratch folder and
# proves that the unpacked tool starts.
set -euo pipefail
BUILD=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No real serial device is touched: the port map holds listed entries only.
printf '[Ports]\nOnlyListed=true\n' > "$XDG_CONFIG_HOME/vk83tool.ini"
fail() { echo "$*"; exit 1; }

(cd "$BUILD" && cpack -G DEB -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/*.deb)
version=$(dpkg-deb -f "$deb" Version)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Debian's checker: errors and warnings fail; informational tags are shown.
# lintian warns on stderr when run as root (CI is); that line is no finding.
set +e
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1
lintian_rc=$?
set -e
grep -v '^running with root privileges' "$scratch/lintian" || true
[ $lintian_rc -eq 0 ] || fail "lintian failed (status $lintian_rc)"
! grep -q '^[EW]: ' "$scratch/lintian" || fail "lintian reports errors or warnings"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins fonts-noto-cjk; do
  grep -q "$need" <<<"$depends" || fail "missing dependency $need"
done
grep -q qt6-translations-l10n <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "qt6-translations-l10n not recommended"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/vk83tool
for f in usr/bin/vk83tool usr/bin/vk83sim usr/share/applications/vk83tool.desktop \
         usr/share/icons/hicolor/scalable/apps/vk83tool.svg usr/share/doc/vk83tool/copyright; do
  [ -e "$root/$f" ] || fail "missing from package: $f"
done
grep -q '^Name=VK83 调试软件$' "$root/usr/share/applications/vk83tool.desktop"
grep -q '^License: MIT$' "$doc/copyright" || fail "the copyright file states no MIT licence"
# The changelog and the AppStream release must be of the version packaged.
first=$(zcat "$doc/changelog.gz" | sed -n 1p)
[[ $first == "vk83tool ($version) "* ]] || fail "changelog does not begin with $version: $first"

for size in 16 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/vk83tool.png
  file "$png" | grep -q "PNG image data, $size x $size," || fail "icon ${size}x${size}: $(file -b "$png")"
done

# Hints count too: the validator's exit status reports only errors.
hints=$(desktop-file-validate "$root/usr/share/applications/vk83tool.desktop" 2>&1) && [ -z "$hints" ] \
  || fail "desktop entry: $hints"
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "$metainfo"
# In the tree: the desktop entry it names and the icon are where it says.
appstreamcli validate-tree --no-net "$root"
grep -q "<release version=\"$version\"" "$metainfo" || fail "AppStream metadata lacks release $version"

# Every program: stripped, and a manual page that renders without warnings.
for exe in "$root"/usr/bin/*; do
  name=$(basename "$exe")
  file "$exe" | grep -q ', stripped' || fail "$name is not stripped: $(file -b "$exe")"
  page=$root/usr/share/man/man1/$name.1.gz
  [ -e "$page" ] || fail "no manual page for $name"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" \
    || fail "man -l $name failed: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "manual page of $name: $(cat "$scratch/man.err")"
  grep -q '^NAME' "$scratch/man.txt" && grep -q '^DESCRIPTION' "$scratch/man.txt" || fail "manual page of $name has no NAME or DESCRIPTION"
done
if [ -e "$root/usr/bin/vk83ctl" ]; then
  completion=$root/usr/share/bash-completion/completions/vk83ctl
  [ -e "$completion" ] || fail "missing from package: bash completion for vk83ctl"
  bash -n "$completion" || fail "the vk83ctl completion is no valid bash"
fi

# --help and --version answer without any display.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vk83tool" --help)
grep -q '^Usage: vk83tool' <<<"$help" || fail "vk83tool --help: $help"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vk83tool" --version | head -1)" = "vk83tool $version" ] \
  || fail "vk83tool --version does not name $version"

# The tool keeps running until its window is closed: alive after 3 s means it started.
set +e
timeout 3 "$root/usr/bin/vk83tool"
rc=$?
set -e
if [ $rc -ne 124 ]; then
  echo "the unpacked tool ended early with status $rc"
  exit 1
fi
echo "the unpacked tool started and ran until stopped"
