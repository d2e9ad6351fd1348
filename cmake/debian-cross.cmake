# Debian's cross compilers (crossbuild-essential-ARCH) against the libraries
# that multiarch installs beside the host's, for the GNU triplet in
# VK83_CROSS_TRIPLET (aarch64-linux-gnu, arm-linux-gnueabihf). Qt's host tools
# (moc) come from the host's Qt; the programs run under qemu-user where the
# build or its tests must run them.
if(VK83_CROSS_TRIPLET)
  # Kept for the checks CMake configures with this file again.
  set(ENV{VK83_CROSS_TRIPLET} ${VK83_CROSS_TRIPLET})
else()
  set(VK83_CROSS_TRIPLET $ENV{VK83_CROSS_TRIPLET})
endif()
if(NOT VK83_CROSS_TRIPLET)
  message(FATAL_ERROR "Set VK83_CROSS_TRIPLET, e.g. -DVK83_CROSS_TRIPLET=aarch64-linux-gnu")
endif()
string(REGEX MATCH "^[^-]+" processor ${VK83_CROSS_TRIPLET})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_C_COMPILER ${VK83_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VK83_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VK83_CROSS_TRIPLET})
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# GCC notes on every 32-bit ARM call that passes a Qt value type that its
# ABI changed in GCC 7 and 9: all of this is built by one compiler.
if(processor STREQUAL "arm")
  set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
endif()
# The loader and libraries are where multiarch puts them, under /.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${processor}-static -L /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VK83_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
# Libraries and headers of the target; programs (help2man, gzip) of the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
