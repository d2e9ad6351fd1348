#!/usr/bin/env bash
# Builds libmosquitto, the MQTT client library of vk83ctl's publisher, for
# x86_64-w64-mingw32 from Debian's mosquitto source package: the client
# library alone (DLL, import library, headers, pkg-config file), without TLS,
# installed into a cache outside the checkout and keyed by version, flags,
# compiler and toolchain file, so a second run only prints where it is. It
# has a cache of its own beside the Qt toolchain's: building it takes a
# minute, and a change here must not touch the Qt toolchain's key.
#
# Usage: scripts/windows-mosquitto.sh [--deps-only | --no-build]
#   --deps-only  installs the Debian packages it needs and stops
#   --no-build   uses the cache, and exits 3 where it would build
#   VK83_CACHE   cache root (default ~/.cache/vk83tool)
#   VK83_JOBS    parallel build jobs (default 2)
# Prints the directory on the last line of stdout; it holds prefix/ (bin/
# libmosquitto.dll, lib/libmosquitto.dll.a, include/mosquitto.h,
# lib/pkgconfig/libmosquitto.pc).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/debian-source.sh"

MOSQUITTO_VERSION=2.0.11
SUITE=bookworm
JOBS=${VK83_JOBS:-2}
CACHE=${VK83_CACHE:-$HOME/.cache/vk83tool}
MODE=${1:-}

# The client library only. No TLS: the Windows build carries no OpenSSL.
# Threading stays on for mosquitto_loop_start, over MinGW's winpthreads.
MOSQUITTO_FLAGS=(
  -DCMAKE_BUILD_TYPE=Release
  -DWITH_TLS=OFF -DWITH_TLS_PSK=OFF -DWITH_EC=OFF
  -DWITH_THREADING=ON -DWITH_SOCKS=ON -DWITH_SRV=OFF -DWITH_DLT=OFF
  -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF
  -DWITH_CJSON=OFF -DDOCUMENTATION=OFF -DWITH_LIB_CPP=OFF
  -DWITH_STATIC_LIBRARIES=OFF -DWITH_BUNDLED_DEPS=ON
)
# Upstream's CMake links Windows threads to a prebuilt pthreads-win32 for
# MSVC at a fixed C:\ path; MinGW takes the Unix branch instead, which
# finds winpthreads' libpthread in the cross tree.
THREADS_PATCH='s/if \(WIN32\)(\s+if \(CMAKE_CL_64\))/if (WIN32 AND NOT MINGW)$1/'

PACKAGES=(g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev xz-utils perl)

"$ROOT/scripts/deps.sh" "${PACKAGES[@]}" >&2
[ "$MODE" = "--deps-only" ] && exit 0

gcc_version=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)
key_text="mosquitto=$MOSQUITTO_VERSION gcc=$gcc_version ${MOSQUITTO_FLAGS[*]} $THREADS_PATCH $(cat "$ROOT/cmake/mingw-w64-x86_64.cmake")"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-12)
DIR="$CACHE/mingw64-mosquitto$MOSQUITTO_VERSION-$key"

if [ -f "$DIR/complete" ]; then
  echo "libmosquitto cached: $DIR" >&2
  echo "$DIR"
  exit 0
fi
if [ "$MODE" = "--no-build" ]; then
  echo "libmosquitto not cached: $DIR would be built from source" >&2
  exit 3
fi

claim_cache_dir

start=$(date +%s)
mkdir -p "$DIR"
cp "$ROOT/cmake/mingw-w64-x86_64.cmake" "$DIR/mingw-w64-x86_64.cmake"
SRC="$DIR/src"
mkdir -p "$SRC"

echo "building libmosquitto $MOSQUITTO_VERSION: fetching the source package from the machine's Debian archive" >&2
fetch_source mosquitto "$MOSQUITTO_VERSION"
src=$(find "$SRC" -maxdepth 1 -type d -name "mosquitto-$MOSQUITTO_VERSION*" | head -1)
[ -n "$src" ] || { echo "source package missing in $SRC" >&2; exit 1; }
perl -0pi -e "$THREADS_PATCH" "$src/CMakeLists.txt"
grep -q 'if (WIN32 AND NOT MINGW)' "$src/CMakeLists.txt" \
  || { echo "$src/CMakeLists.txt: the threads branch is not where it was" >&2; exit 1; }

build="$DIR/build"
cmake -G Ninja -S "$src" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$DIR/mingw-w64-x86_64.cmake" \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  "${MOSQUITTO_FLAGS[@]}" >"$DIR/configure.log" 2>&1 \
  || { tail -40 "$DIR/configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$JOBS" >"$DIR/build.log" 2>&1 \
  || { tail -40 "$DIR/build.log" >&2; exit 1; }
rm -rf "$PREFIX"
cmake --install "$build" >"$DIR/install.log" 2>&1 \
  || { tail -40 "$DIR/install.log" >&2; exit 1; }

# Upstream installs the DLL without its import library.
install -m 644 "$build/lib/libmosquitto.dll.a" "$PREFIX/lib/libmosquitto.dll.a"
# The top level installs the C++ library's pkg-config file even when that
# library is not built.
rm -f "$PREFIX/lib/pkgconfig/libmosquittopp.pc"
if [ ! -f "$PREFIX/lib/pkgconfig/libmosquitto.pc" ]; then
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/libmosquitto.pc" <<EOF
prefix=$PREFIX
exec_prefix=\${prefix}
includedir=\${prefix}/include
libdir=\${exec_prefix}/lib

Name: mosquitto
Description: mosquitto MQTT library (C bindings)
Version: $MOSQUITTO_VERSION
Cflags: -I\${includedir}
Libs: -L\${libdir} -lmosquitto
EOF
fi
for f in bin/libmosquitto.dll lib/libmosquitto.dll.a include/mosquitto.h; do
  [ -f "$PREFIX/$f" ] || { echo "libmosquitto build installed no $f" >&2; exit 1; }
done

[ -n "${VK83_KEEP_BUILD:-}" ] || rm -rf "$build" "$SRC" "$DIR/apt"
end=$(date +%s)
echo "$((end - start))" >"$DIR/build-seconds"
touch "$DIR/complete"
echo "libmosquitto built in $((end - start)) s: $DIR" >&2
echo "$DIR"
