#!/usr/bin/env bash
# Builds the Debian packages (vk83tool, and vk83ctl when it is built) and
# checks them as a distribution would: Debian's checker, their fields, the
# desktop entry and AppStream metadata, stripped programs, a manual page for
# each that names the others; that vk83ctl's package pulls in no GUI library;
# then unpacks them into a scratch folder and proves that the unpacked tool
# starts.
set -euo pipefail
BUILD=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No real serial device is touched: the port map holds listed entries only.
printf '[Ports]\nOnlyListed=true\n' > "$XDG_CONFIG_HOME/vk83tool.ini"
fail() { echo "$*"; exit 1; }

(cd "$BUILD" && cpack -G DEB -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/vk83tool_*.deb)
version=$(dpkg-deb -f "$deb" Version)
debs=("$deb")
ctl_deb=
if [ -e "$BUILD/vk83ctl" ]; then
  ctl_deb=$(ls "$scratch"/pkg/vk83ctl_*.deb) || fail "vk83ctl is built but has no package"
  debs+=("$ctl_deb")
fi
[ "$(ls "$scratch"/pkg/*.deb | wc -l)" -eq ${#debs[@]} ] || fail "unexpected packages: $(ls "$scratch"/pkg)"

root=$scratch/root
for d in "${debs[@]}"; do
  name=$(dpkg-deb -f "$d" Package)
  echo "package: $(basename "$d"), $(stat -c %s "$d") bytes"
  [ "$(dpkg-deb -f "$d" Version)" = "$version" ] || fail "$name is not of version $version"
  # Debian's checker: errors and warnings fail; informational tags are shown.
  "$(dirname "$0")/../../scripts/lintian-clean.sh" "$d" || fail "lintian: $name"
  dpkg-deb -x "$d" "$root"
  # Each package has its own copyright file and the changelog, which must
  # be of the version packaged.
  doc=$root/usr/share/doc/$name
  grep -q '^License: MIT$' "$doc/copyright" || fail "the copyright file of $name states no MIT licence"
  first=$(zcat "$doc/changelog.gz" | sed -n 1p)
  [[ $first == "vk83tool ($version) "* ]] || fail "changelog of $name does not begin with $version: $first"
done
# Installed side by side, no file may belong to both.
if [ -n "$ctl_deb" ]; then
  both=$(comm -12 <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort) \
                  <(dpkg-deb -c "$ctl_deb" | awk '$1 !~ /^d/ {print $6}' | sort))
  [ -z "$both" ] || fail "in both packages: $both"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "vk83tool Depends: $depends"
for need in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 qt6-qpa-plugins fonts-noto-cjk; do
  grep -q "$need" <<<"$depends" || fail "missing dependency $need"
done
grep -q qt6-translations-l10n <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "qt6-translations-l10n not recommended"

# A headless gateway installs vk83ctl alone: its dependencies, and all that
# they pull in as far as apt knows them, hold no GUI library, no X or
# Wayland client, no OpenGL and no fonts.
gui='^(libqt6(gui|widgets|opengl)|qt6-qpa-plugins|libx11|libxcb|libxkbcommon|libwayland|libgl1|libegl|libopengl|libgbm|libdrm|libfontconfig|fontconfig|libfreetype|fonts-)'
closure() { # the packages named in a Depends field and everything they depend on
  local names
  names=$(tr ',' '\n' <<<"$1" | sed 's/(.*//; s/|.*//; s/ //g' | grep .)
  { echo "$names"
    # shellcheck disable=SC2086
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
      --no-enhances $names 2>/dev/null | grep -v '^ ' | tr -d '<>'; } | sort -u
}
if [ -n "$ctl_deb" ]; then
  ctl_depends=$(dpkg-deb -f "$ctl_deb" Depends)
  echo "vk83ctl Depends: $ctl_depends"
  for need in libqt6core6 libqt6network6 libqt6serialport6 libmodbus5 libmosquitto1; do
    grep -q "$need" <<<"$ctl_depends" || fail "vk83ctl: missing dependency $need"
  done
  # The broker's client is vk83ctl's alone.
  ! grep -q libmosquitto <<<"$depends" || fail "vk83tool depends on libmosquitto"
  ctl_all=$(closure "$ctl_depends")
  echo "vk83ctl pulls in $(wc -l <<<"$ctl_all") packages"
  ! grep -E "$gui" <<<"$ctl_all" || fail "vk83ctl's dependencies hold the GUI packages above"
  # The same test on the window's package finds them: the pattern is live.
  grep -qE "$gui" <<<"$(closure "$depends")" || fail "no GUI package found among vk83tool's dependencies"
fi

for f in usr/bin/vk83tool usr/bin/vk83sim usr/share/applications/vk83tool.desktop \
         usr/share/icons/hicolor/scalable/apps/vk83tool.svg; do
  [ -e "$root/$f" ] || fail "missing from package: $f"
done
grep -q '^Name=VK83 调试软件$' "$root/usr/share/applications/vk83tool.desktop"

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

# Every program: stripped, and a manual page that renders without warnings
# and names every other program under SEE ALSO.
programs=$(ls "$root/usr/bin")
for exe in "$root"/usr/bin/*; do
  name=$(basename "$exe")
  file "$exe" | grep -q ', stripped' || fail "$name is not stripped: $(file -b "$exe")"
  page=$root/usr/share/man/man1/$name.1.gz
  [ -e "$page" ] || fail "no manual page for $name"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" \
    || fail "man -l $name failed: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "manual page of $name: $(cat "$scratch/man.err")"
  grep -q '^NAME' "$scratch/man.txt" && grep -q '^DESCRIPTION' "$scratch/man.txt" || fail "manual page of $name has no NAME or DESCRIPTION"
  see_also=$(sed -n '/^SEE ALSO/,/^[A-Z]/p' "$scratch/man.txt")
  for other in $programs; do
    [ "$other" = "$name" ] || grep -q "$other(1)" <<<"$see_also" || fail "manual page of $name does not name $other under SEE ALSO"
  done
done
if [ -n "$ctl_deb" ]; then
  ctl_files=$(dpkg-deb -c "$ctl_deb")
  for f in ./usr/bin/vk83ctl ./usr/share/bash-completion/completions/vk83ctl ./usr/share/man/man1/vk83ctl.1.gz \
           ./usr/lib/vk83tool/vk83ctl/vk83ctl-mqtt.so; do
    grep -qF " $f" <<<"$ctl_files" || fail "not in the vk83ctl package: $f"
  done
  completion=$root/usr/share/bash-completion/completions/vk83ctl
  [ -e "$completion" ] || fail "missing from package: bash completion for vk83ctl"
  bash -n "$completion" || fail "the vk83ctl completion is no valid bash"
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vk83ctl" --help)
  grep -q 'vk83ctl' <<<"$help" || fail "vk83ctl --help: $help"
  # Its network links load from where the package puts them: a port where
  # nothing listens is refused, not a module that is missing.
  free=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  refused=$(HOME=$scratch XDG_CONFIG_HOME=$scratch "$root/usr/bin/vk83ctl" -p "tcp://127.0.0.1:$free" read ch1 2>&1) || true
  grep -q 'connection refused' <<<"$refused" || fail "vk83ctl on a network port: $refused"
fi

# watch --mqtt as a service: the template unit, its options file as a
# conffile, the maintainer scripts that make its user; the unit as the
# service manager's verifier and security review see it, where they exist.
if [ -n "$ctl_deb" ]; then
  unit=$root/usr/lib/systemd/system/vk83ctl-watch@.service
  conf=$root/etc/vk83tool/watch.conf
  [ -f "$unit" ] || fail "missing from the vk83ctl package: the unit vk83ctl-watch@.service"
  [ -f "$conf" ] || fail "missing from the vk83ctl package: /etc/vk83tool/watch.conf"
  control=$scratch/vk83ctl-control
  dpkg-deb -e "$ctl_deb" "$control"
  [ "$(cat "$control/conffiles")" = /etc/vk83tool/watch.conf ] || fail "conffiles: $(cat "$control/conffiles")"
  for script in postinst postrm; do
    [ -x "$control/$script" ] || fail "no executable $script in the vk83ctl package"
    sh -n "$control/$script" || fail "$script is no valid shell script"
  done
  grep -q 'adduser --system .* vk83ctl$' "$control/postinst" && grep -q 'adduser --quiet vk83ctl dialout' "$control/postinst" \
    || fail "the postinst does not make the user vk83ctl in group dialout"
  # Run as root, the postinst makes the user on a copy of /etc in a mount
  # namespace of its own (the machine's users stay as they are), and a
  # second run, as an upgrade's, changes nothing.
  if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    cp -a /etc "$scratch/etc"
    users=$(unshare --mount sh -c "mount --bind '$scratch/etc' /etc && '$control/postinst' configure &&
      id -nG vk83ctl && '$control/postinst' configure 1.0 && id -nG vk83ctl && getent passwd vk83ctl &&
      '$control/postrm' purge" 2>&1) || fail "postinst: $users"
    [ "$(sed -n 1p <<<"$users")" = "vk83ctl dialout" ] && [ "$(sed -n 2p <<<"$users")" = "vk83ctl dialout" ] \
      || fail "the postinst's user is not in vk83ctl and dialout alone: $users"
    [[ $(sed -n 3p <<<"$users") == vk83ctl:*:/nonexistent:/usr/sbin/nologin ]] || fail "the postinst's user: $users"
    echo "postinst (twice): $(sed -n 3p <<<"$users"), groups $(sed -n 2p <<<"$users")"
  else
    echo "not root or no mount namespace: the postinst is not run"
  fi

  grep -q '^User=vk83ctl$' "$unit" || fail "the unit does not run as vk83ctl"
  grep -qw adduser <<<"$ctl_depends" || fail "vk83ctl: missing dependency adduser"
  # The unit's command: its wrapper, which reads the options files itself.
  wrapper=$root/usr/lib/vk83tool/vk83ctl-watch
  [ -x "$wrapper" ] || fail "missing from the vk83ctl package: /usr/lib/vk83tool/vk83ctl-watch"
  sh -n "$wrapper" || fail "vk83ctl-watch is no valid shell script"
  grep -q '^ExecStart=/usr/lib/vk83tool/vk83ctl-watch %I$' "$unit" \
    || fail "the unit's ExecStart is not the one checked here: $(grep ^ExecStart= "$unit")"
  grep -q '^EnvironmentFile=' "$unit" && fail "the unit reads options files itself: the wrapper's are lost"
  grep -q '^LoadCredential=mqtt:/etc/vk83tool/mqtt.credentials$' "$unit" || fail "the unit takes no broker login"
  grep -q '^Environment=TZ=' "$unit" || fail "the unit sets no TZ"
  run_wrapper() { # INSTANCE OPTIONS-DIR: status and output of the unit's command
    set +e
    out=$(HOME=$scratch XDG_CONFIG_HOME=$scratch VK83_OPTIONS_DIR=$2 VK83CTL=$root/usr/bin/vk83ctl \
      "$wrapper" "$1" 2>&1)
    rc=$?
    set -e
  }
  # With the shipped options it is a command line vk83ctl takes: on a port
  # that is not there it fails for the port (2), not for its options (1),
  # and says which options files it read.
  run_wrapper vk83-not-there "$root/etc/vk83tool"
  [ $rc -eq 2 ] || fail "the unit's command with the shipped options: status $rc: $out"
  grep -qF "options from $root/etc/vk83tool/watch.conf (" <<<"$out" || fail "the unit's command names no options file: $out"
  # A by-id instance finds its own file by its escaped name (backslashes
  # and all), and its options win: a port of its own, an option it cannot
  # take.
  options=$scratch/options
  mkdir -p "$options"
  cp "$conf" "$options/"
  byid=serial/by-id/usb-FTDI_FT232R_A10K-if00-port0
  own=$options/watch@$(systemd-escape --path "$byid").conf
  [[ $own == *'\x2d'* ]] || fail "systemd-escape made no escaped name: $own"
  printf '# this port only\nVK83_OPTIONS="--interval 5 --no-such-option"\n' >"$own"
  run_wrapper "$byid" "$options"
  [ $rc -eq 1 ] && grep -qF "options from $options/watch.conf and $own" <<<"$out" && grep -q 'no-such-option' <<<"$out" \
    || fail "a by-id instance's own options are not taken: status $rc: $out"
  printf 'VK83_PORT=/dev/vk83-elsewhere\n' >"$own"
  run_wrapper "$byid" "$options"
  [ $rc -eq 2 ] && grep -q 'port /dev/vk83-elsewhere' <<<"$out" || fail "a by-id instance's VK83_PORT: status $rc: $out"
  printf 'not an option\n' >"$own"
  run_wrapper "$byid" "$options"
  [ $rc -eq 1 ] && grep -qF "$own:1: expected NAME=VALUE" <<<"$out" || fail "a broken options line: status $rc: $out"
  echo "the unit's command: the shipped options taken, a by-id instance's own file found"
  if command -v systemd-analyze >/dev/null; then
    units=$scratch/units
    mkdir -p "$units"
    # An instance, its program where the package was unpacked, its manual
    # page found there.
    sed "s|/usr/lib/vk83tool/vk83ctl-watch|$wrapper|" "$unit" >"$units/vk83ctl-watch@ttyUSB0.service"
    out=$(MANPATH=$root/usr/share/man systemd-analyze verify "$units/vk83ctl-watch@ttyUSB0.service" 2>&1) \
      || fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
    cp "$unit" "$units/vk83ctl-watch@x.service"
    review=$(systemd-analyze security --offline=true "$units/vk83ctl-watch@x.service" 2>&1) \
      || fail "systemd-analyze security: $review"
    overall=$(grep 'Overall exposure level' <<<"$review") || fail "systemd-analyze security gave no overall level: $review"
    echo "$overall"
    level=$(sed -n 's/.*: \([0-9][0-9.]*\) .*/\1/p' <<<"$overall")
    # "OK" or better is 3.9 or less.
    awk -v l="$level" 'BEGIN { exit !(l != "" && l <= 3.9) }' \
      || fail "the unit's exposure is $level, above 3.9: $(grep '✗' <<<"$review")"
  else
    echo "systemd-analyze is not here: the unit is not verified"
  fi
fi

# --help and --version answer without any display.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vk83tool" --help)
grep -q '^Usage: vk83tool' <<<"$help" || fail "vk83tool --help: $help"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vk83tool" --version | head -1)" = "vk83tool $version" ] \
  || fail "vk83tool --version does not name $version"

# A language there is no catalogue for is refused before any window.
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vk83tool" --lang xx 2>&1)
rc=$?
set -e
[ $rc -eq 2 ] && grep -q "unknown language 'xx'" <<<"$out" || fail "vk83tool --lang xx: status $rc: $out"

# The tool keeps running until its window is closed: alive after 3 s means it
# started, in Chinese and with --lang en (which Qt's own options must not see).
for args in "" "--lang en"; do
  set +e
  # shellcheck disable=SC2086
  timeout 3 "$root/usr/bin/vk83tool" $args
  rc=$?
  set -e
  if [ $rc -ne 124 ]; then
    echo "the unpacked tool ${args:+with $args }ended early with status $rc"
    exit 1
  fi
done
echo "the unpacked tool started and ran until stopped"
