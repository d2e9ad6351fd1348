# Install layout and the Debian package.
include(GNUInstallDirs)
# Packaging takes what the build made; it does not rebuild the tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VK83_MAINTAINER "vk83tool maintainers <maintainers@vk83tool.org>"
    CACHE STRING "Maintainer of the Debian package and its changelog: \"Name <address>\"")
set(VK83_HOMEPAGE "https://github.com/vk83tool/vk83tool"
    CACHE STRING "Upstream home and source, named by the package, its copyright file and the AppStream metadata")

# The contents name every program of the tree, and a folder added after this
# file may bring one (vk83ctl): they are read once the top-level list is done.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/packaging/PackageContents.cmake)
