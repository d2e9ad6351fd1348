# Shared by ./run and ./test.
BUILD_PACKAGES=(g++ make cmake pkg-config qt6-base-dev qt6-serialport-dev libmodbus-dev fonts-noto-cjk)

vk83_configure() { # build-dir [cmake args...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

vk83_build() { # build-dir [cmake args...]
  local dir=$1; shift
  vk83_configure "$dir" "$@" && cmake --build "$ROOT/$dir" -j"$(nproc)"
}
