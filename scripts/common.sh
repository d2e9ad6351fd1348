# Shared by ./run and ./test.
BUILD_PACKAGES=(g++ make cmake pkg-config qt6-base-dev qt6-serialport-dev libmodbus-dev fonts-noto-cjk)
# Manual pages (help2man) and the icon sizes (rsvg-convert) are made at build
# time; Qt's translations give its standard texts in the user's language;
# lupdate and lrelease (qt6-l10n-tools, found by CMake through
# qt6-tools-dev) build the window's English catalogue.
BUILD_PACKAGES+=(help2man librsvg2-bin qt6-translations-l10n qt6-l10n-tools qt6-tools-dev)
# vk83ctl's MQTT publisher (cmake/Mosquitto.cmake).
BUILD_PACKAGES+=(libmosquitto-dev)
# scripts/format.sh: the C and C++ layout of .clang-format, one version for
# everyone (another breaks lines differently); 19 leaves a line of streamed
# string literals (a test's data row) as it is, where 14 breaks it.
FORMAT_PACKAGES=(clang-format-19)

vk83_configure() { # build-dir [cmake args...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

vk83_build() { # build-dir [cmake args...]
  local dir=$1; shift
  vk83_configure "$dir" "$@" && cmake --build "$ROOT/$dir" -j"$(nproc)"
}
