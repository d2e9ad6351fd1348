#!/usr/bin/env bash
# Builds the Windows toolchain from Debian's archive alone: Qt (qt6-base
# source) and libmodbus (its source package) cross-compiled for
# x86_64-w64-mingw32, installed into a cache outside the checkout and keyed by
# versions and flags, so a second run only prints where it is.
#
# A seed, the cache folder of the same key packed as <folder name>.tar.xz in
# ../shared/toolchain/ beside the checkout (or VK83_TOOLCHAIN_SEEDS), is
# unpacked instead of building; a seed of another key is ignored.
#
# Usage: scripts/windows-toolchain.sh [--deps-only | --no-build]
#   --deps-only  installs the Debian packages it needs and stops
#   --no-build   uses the cache or a seed, and exits 3 where it would build
#   VK83_CACHE   cache root (default ~/.cache/vk83tool)
#   VK83_JOBS    parallel build jobs (default 2)
# Prints the toolchain directory on the last line of stdout; it holds
# prefix/ (Qt and libmodbus) and mingw-w64-x86_64.cmake.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/debian-source.sh"

QT_VERSION=6.4.2
MODBUS_VERSION=3.1.6
SUITE=bookworm
JOBS=${VK83_JOBS:-2}
CACHE=${VK83_CACHE:-$HOME/.cache/vk83tool}
SEEDS=${VK83_TOOLCHAIN_SEEDS:-$(dirname "$ROOT")/shared/toolchain}
MODE=${1:-}

# Only what vk83tool, vk83ctl and their tests load: Core, Gui, Widgets, Test,
# Network, the windows platform plugin, styles and image formats. (Turning
# Direct2D off breaks Qt 6.4's windows plugin: it then misses the DirectWrite
# font database.) Third-party
# libraries come from the tarball. Debian's tarball lacks the tablet header the
# windows plugin wants, hence tabletevent off (set before the first configure:
# turning it off later rebuilds most of Gui and Widgets).
QT_FLAGS=(
  -DBUILD_SHARED_LIBS=ON
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_icu=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_network=ON -DFEATURE_openssl=OFF -DFEATURE_brotli=OFF
  -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_libproxy=OFF -DFEATURE_gssapi=OFF
)
MODBUS_FLAGS=(--disable-static --enable-shared --disable-tests)

PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build make
          qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils
          autoconf automake libtool)

"$ROOT/scripts/deps.sh" "${PACKAGES[@]}" >&2
[ "$MODE" = "--deps-only" ] && exit 0

host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
case "$host_qt" in
  "$QT_VERSION"+*|"$QT_VERSION"-*) ;;
  *) echo "host Qt is $host_qt, the cross build needs $QT_VERSION (moc, rcc, uic must match)" >&2; exit 1 ;;
esac

gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
key_text="qt=$QT_VERSION modbus=$MODBUS_VERSION gcc=$gcc_version ${QT_FLAGS[*]} ${MODBUS_FLAGS[*]} $(cat "$ROOT/cmake/mingw-w64-x86_64.cmake")"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-12)
DIR="$CACHE/mingw64-qt$QT_VERSION-modbus$MODBUS_VERSION-$key"
PREFIX="$DIR/prefix"

if [ -f "$DIR/complete" ]; then
  echo "toolchain cached: $DIR" >&2
  echo "$DIR"
  exit 0
fi

claim_cache_dir

# The seed's text files (CMake, .prl, .pri, .la, .pc) name the cache root it
# was built in; they are rewritten to this one.
unpack_seed() { # seed
  local seed=$1 name tmp old
  name=$(basename "$DIR")
  tmp=$(mktemp -d "$CACHE/.seed.XXXXXX")
  if ! tar -xJf "$seed" -C "$tmp" || [ ! -f "$tmp/$name/complete" ]; then
    echo "seed $seed does not hold $name/complete: building from source" >&2
    rm -rf "$tmp"; return 1
  fi
  old=$(sed -n "s|^prefix=\(.*\)/$name/prefix\$|\1|p" "$tmp/$name/prefix/lib/pkgconfig/libmodbus.pc" 2>/dev/null | head -1)
  if [ -z "$old" ]; then
    echo "seed $seed does not name the root it was built in: building from source" >&2
    rm -rf "$tmp"; return 1
  fi
  if [ "$old" != "$CACHE" ]; then
    grep -rIlF -- "$old/$name" "$tmp/$name" | while IFS= read -r f; do
      sed -i "s|$old/$name|$CACHE/$name|g" "$f"
    done
  fi
  rm -rf "$DIR"
  mv "$tmp/$name" "$DIR"
  rm -rf "$tmp"
}

seed="$SEEDS/$(basename "$DIR").tar.xz"
if [ -f "$seed" ]; then
  start=$(date +%s)
  if unpack_seed "$seed"; then
    echo "toolchain from seed $seed, unpacked in $(($(date +%s) - start)) s: $DIR" >&2
    echo "$DIR"
    exit 0
  fi
else
  others=$(cd "$SEEDS" 2>/dev/null && ls -- *.tar.xz 2>/dev/null | paste -sd' ' || true)
  echo "no toolchain seed for key $key${others:+ (seeds of other keys ignored: $others)}" >&2
fi
if [ "$MODE" = "--no-build" ]; then
  echo "toolchain not cached: $DIR would be built from source" >&2
  exit 3
fi

start=$(date +%s)
mkdir -p "$DIR"
cp "$ROOT/cmake/mingw-w64-x86_64.cmake" "$DIR/mingw-w64-x86_64.cmake"
SRC="$DIR/src"
mkdir -p "$SRC"


echo "building from source: fetching source packages from the machine's Debian archive" >&2
fetch_source qt6-base "$QT_VERSION"
fetch_source libmodbus "$MODBUS_VERSION"
qt_src=$(find "$SRC" -maxdepth 1 -type d -name "qt6-base-$QT_VERSION*" | head -1)
modbus_src=$(find "$SRC" -maxdepth 1 -type d -name "libmodbus-$MODBUS_VERSION*" | head -1)
[ -n "$qt_src" ] && [ -n "$modbus_src" ] || { echo "source packages missing in $SRC" >&2; exit 1; }

echo "building libmodbus $MODBUS_VERSION" >&2
(
  cd "$modbus_src"
  # The source package carries configure.ac only.
  [ -x configure ] || autoreconf --install --force >&2
  [ -f Makefile ] || ./configure --host=x86_64-w64-mingw32 --prefix="$PREFIX" "${MODBUS_FLAGS[@]}" >&2
  make -C src -j"$JOBS" >&2
  make -C src install >&2
  make install-pkgconfigDATA >&2
)

echo "building Qt $QT_VERSION (log: $DIR/qt-build.log)" >&2
qt_build="$DIR/qt-build"
if [ ! -f "$qt_build/build.ninja" ]; then
  cmake -G Ninja -S "$qt_src" -B "$qt_build" \
    -DCMAKE_TOOLCHAIN_FILE="$DIR/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${QT_FLAGS[@]}" >"$DIR/qt-configure.log" 2>&1 \
    || { tail -40 "$DIR/qt-configure.log" >&2; exit 1; }
fi
cmake --build "$qt_build" --parallel "$JOBS" >"$DIR/qt-build.log" 2>&1 \
  || { tail -40 "$DIR/qt-build.log" >&2; exit 1; }
cmake --install "$qt_build" >"$DIR/qt-install.log" 2>&1 \
  || { tail -40 "$DIR/qt-install.log" >&2; exit 1; }

# The build tree and sources are only needed to build again.
[ -n "${VK83_KEEP_BUILD:-}" ] || rm -rf "$qt_build" "$SRC" "$DIR/apt"
end=$(date +%s)
echo "$((end - start))" >"$DIR/build-seconds"
touch "$DIR/complete"
echo "toolchain built in $((end - start)) s: $DIR" >&2
echo "$DIR"
