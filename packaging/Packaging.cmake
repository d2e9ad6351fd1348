# Install layout and the Debian package.
include(GNUInstallDirs)
# Packaging takes what the build made; it does not rebuild the tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VK83_MAINTAINER "vk83tool maintainers <maintainers@vk83tool.org>"
    CACHE STRING "Maintainer of the Debian package and its changelog: \"Name <address>\"")

# The contents name every program of the tree, and a folder added after this
# file may bring one (vk83ctl): they are read once the top-level list is done.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/packaging/PackageContents.cmake)
