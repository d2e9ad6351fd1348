# Install layout and the Debian package.
include(GNUInstallDirs)
# Packaging takes what the build made; it does not rebuild the tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS vk83tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vk83sim)
  install(TARGETS vk83sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vk83tool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon exists at the one size it is drawn in.
install(FILES ${CMAKE_SOURCE_DIR}/src/app/resources/icon24.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/24x24/apps RENAME vk83tool.png)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vk83tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VK83 tool maintainers <vk83tool@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Setup and read-out tool for the VK83 temperature transmitter (Modbus RTU)")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The shared libraries come from dpkg-shlibdeps; the platform plugins and the
# CJK font are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk")
include(CPack)
