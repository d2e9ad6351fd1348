# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers. The POSIX
# thread variant: Qt needs std::thread, which the win32 variant lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VK83_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VK83_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VK83_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VK83_MINGW_TRIPLE}-windres)

# Target libraries come from MinGW's own tree and, when this file sits in a
# toolchain cache, from the prefix beside it (Qt, libmodbus); never from the
# build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${VK83_MINGW_TRIPLE})
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/prefix")
  list(APPEND CMAKE_FIND_ROOT_PATH "${CMAKE_CURRENT_LIST_DIR}/prefix")
  set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_CURRENT_LIST_DIR}/prefix/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${VK83_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
