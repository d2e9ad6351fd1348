# What the packages hold: the programs with their manual pages, vk83ctl's
# bash completion, the desktop entry, the icon at every hicolor size,
# AppStream metadata, the copyright file and the changelog; then the Debian
# packages' own fields. Read at the end of the top-level list
# (Packaging.cmake), when every program exists.
#
# Two packages, one install component each. vk83tool: the window and
# vk83sim, the simulated module it is tried and trained on (it lists itself in
# the window's port map and needs only Qt Core, which the window brings).
# vk83ctl: the command-line program alone, so that a headless gateway installs
# Qt Core, Qt Network, Qt SerialPort and libmodbus and no window libraries or
# fonts.

set(vk83_programs)
foreach(program vk83tool vk83sim vk83ctl)
  if(TARGET ${program})
    list(APPEND vk83_programs ${program})
  endif()
endforeach()
set(vk83tool_component vk83tool)
set(vk83sim_component vk83tool)
set(vk83ctl_component vk83ctl)
# A build without the window (VK83_GUI) packages vk83ctl alone.
set(vk83_components)
if(TARGET vk83tool)
  list(APPEND vk83_components vk83tool)
endif()
if(TARGET vk83ctl)
  list(APPEND vk83_components vk83ctl)
endif()
foreach(program ${vk83_programs})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${${program}_component})
endforeach()
if(TARGET vk83ctl-net)
  # vk83ctl's network links (Qt Network), loaded for a network port only;
  # vk83ctl finds the folder from its own (src/cli/console/CMakeLists.txt). A
  # folder below the package's own, so that the package runs no ldconfig
  # for a library nothing links against.
  install(TARGETS vk83ctl-net LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vk83tool/vk83ctl COMPONENT vk83ctl)
endif()
if(TARGET vk83ctl-mqtt)
  # watch --mqtt's client (libmosquitto), loaded for --mqtt only, beside it.
  install(TARGETS vk83ctl-mqtt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vk83tool/vk83ctl COMPONENT vk83ctl)
endif()
if(TARGET vk83ctl)
  # watch --mqtt as a service: a template unit, one instance per port, as
  # the package's system user (its maintainer scripts make it), with the
  # options of every instance in a configuration file of the administrator's.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/vk83ctl-watch@.service DESTINATION lib/systemd/system COMPONENT vk83ctl)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/watch.conf DESTINATION /etc/vk83tool COMPONENT vk83ctl)
  # Its command: finds the instance's own options file by its name, which
  # the service manager's EnvironmentFile= cannot for an escaped one.
  install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/systemd/vk83ctl-watch DESTINATION lib/vk83tool COMPONENT vk83ctl)
endif()

set(vk83_pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(vk83_pkg_gen ${CMAKE_BINARY_DIR}/packaging)
set(VK83_APPSTREAM_ID io.github.vk83tool.vk83tool)
set(VK83_SCREENSHOT_URL "${VK83_HOMEPAGE}/raw/HEAD/docs/screenshots/main.png"
    CACHE STRING "Address of the main window's screenshot (docs/screenshots/main.png) for the AppStream metadata")

# The NAME line of each manual page; the rest comes from the program's --help
# and packaging/man/<program>.h2m.
set(vk83tool_whatis "set up and read out the VK83 temperature transmitter over Modbus RTU")
set(vk83sim_whatis "simulated VK83 temperature module behind a pseudo-terminal")
set(vk83ctl_whatis "read and write the VK83 temperature transmitter from the command line")
# vk83sim prints no --version of its own.
set(vk83sim_help2man_args --version-string=${PROJECT_VERSION})

# The sanitizer and fuzz builds are never packaged, and running their
# instrumented programs for help2man would make the build depend on a clean
# leak report.
if(NOT VK83_SANITIZE AND NOT VK83_FUZZ)
  find_program(HELP2MAN help2man REQUIRED)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(GZIP gzip REQUIRED)
  set(vk83_generated)

  # Manual pages from each program's --help; no display is needed for it.
  # A cross build runs its programs through the emulator, by a script that
  # help2man can call as it calls a program.
  foreach(program ${vk83_programs})
    set(run $<TARGET_FILE:${program}>)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set(run ${vk83_pkg_gen}/emulated/${program})
      list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
      file(GENERATE OUTPUT ${run} CONTENT "#!/bin/sh\nexec \"${emulator}\" \"$<TARGET_FILE:${program}>\" \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    set(page ${vk83_pkg_gen}/man/${program}.1)
    set(args --no-info --section=1 "--name=${${program}_whatis}" ${${program}_help2man_args} --output=${page})
    set(deps ${program})
    if(EXISTS ${vk83_pkg_src}/man/${program}.h2m)
      list(APPEND args --include=${vk83_pkg_src}/man/${program}.h2m)
      list(APPEND deps ${vk83_pkg_src}/man/${program}.h2m)
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${vk83_pkg_gen}/man
      # One locale for every builder, so that the page reads the same.
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${HELP2MAN} ${args} ${run}
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${deps}
      COMMENT "Manual page for ${program}"
      VERBATIM)
    list(APPEND vk83_generated ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${${program}_component})
  endforeach()

  # Every hicolor size from the one drawing; the window keeps its own 24x24
  # pictures in src/app/resources.
  set(svg ${vk83_pkg_src}/icons/vk83tool.svg)
  set(icon_sizes 16 24 32 48 64 128 256)
  if(NOT TARGET vk83tool)
    set(icon_sizes)
  endif()
  foreach(size ${icon_sizes})
    set(png ${vk83_pkg_gen}/icons/${size}x${size}/vk83tool.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${vk83_pkg_gen}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
      DEPENDS ${svg}
      VERBATIM)
    list(APPEND vk83_generated ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT vk83tool)
  endforeach()

  # vk83ctl's bash completion from its own tables, as the manual page from
  # its --help.
  if(TARGET vk83ctl)
    set(completion ${vk83_pkg_gen}/vk83ctl.bash-completion)
    add_custom_command(OUTPUT ${completion}
      COMMAND vk83ctl --bash-completion > ${completion}
      DEPENDS vk83ctl
      COMMENT "Bash completion for vk83ctl"
      VERBATIM)
    list(APPEND vk83_generated ${completion})
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vk83ctl
            COMPONENT vk83ctl)
  endif()

  configure_file(${vk83_pkg_src}/changelog.in ${vk83_pkg_gen}/changelog @ONLY)
  add_custom_command(OUTPUT ${vk83_pkg_gen}/changelog.gz
    COMMAND ${GZIP} -9nkf ${vk83_pkg_gen}/changelog
    DEPENDS ${vk83_pkg_gen}/changelog
    VERBATIM)
  list(APPEND vk83_generated ${vk83_pkg_gen}/changelog.gz)
  # Both packages come of one source and share its changelog.
  foreach(component ${vk83_components})
    install(FILES ${vk83_pkg_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
  endforeach()

  add_custom_target(vk83_package_files ALL DEPENDS ${vk83_generated})
endif()

if(TARGET vk83tool)
  install(FILES ${vk83_pkg_src}/icons/vk83tool.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT vk83tool)
  install(FILES ${vk83_pkg_src}/vk83tool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT vk83tool)

  # The metadata belongs to the window's package and names its programs only.
  set(VK83_PROVIDES "")
  foreach(program ${vk83_programs})
    if(${program}_component STREQUAL vk83tool)
      string(APPEND VK83_PROVIDES "    <binary>${program}</binary>\n")
    endif()
  endforeach()
  configure_file(${vk83_pkg_src}/vk83tool.metainfo.xml.in ${vk83_pkg_gen}/${VK83_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${vk83_pkg_gen}/${VK83_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          COMPONENT vk83tool)
endif()

configure_file(${vk83_pkg_src}/copyright.in ${vk83_pkg_gen}/copyright @ONLY)
foreach(component ${vk83_components})
  install(FILES ${vk83_pkg_gen}/copyright ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${vk83_components})
set(CPACK_PACKAGE_NAME vk83tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VK83_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VK83_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SOURCE vk83tool)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A cross build's packages are of the target's architecture (arm64 for
# aarch64-linux-gnu), not of the machine that builds them.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE VK83_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT VK83_DEB_ARCH)
    message(FATAL_ERROR "dpkg-architecture names no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VK83_DEB_ARCH})
endif()
# The build keeps its debug information (RelWithDebInfo); the packages do not.
set(CPACK_STRIP_FILES TRUE)
# The shared libraries come from dpkg-shlibdeps, for each package from its own
# programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_VK83TOOL_PACKAGE_NAME vk83tool)
set(CPACK_COMPONENT_VK83TOOL_DESCRIPTION [=[Setup and read-out tool for the VK83 temperature transmitter (Modbus RTU)
vk83tool is a desktop tool for technicians who commission and service the
VK83 temperature transmitter, a module with two RTD or thermocouple inputs
and two analogue outputs that speaks Modbus RTU on a serial line (RS-485
through a USB adapter, or a plain serial port).

In one window the technician opens a serial port and reads or writes the
module's values with buttons grouped by topic: channel temperatures,
offsets, sensor type, module temperature, analogue output mode, limits and
corrections, and debug mode. Every frame sent and received is shown in a
monitor pane, and auto-find scans serial ports and baud rates for a module.
The window's texts are Chinese.

The package includes vk83sim, a simulated VK83 module behind a
pseudo-terminal, to try the tool, train and test without hardware.]=])
# The platform plugins and the CJK font are loaded at run time, so they are
# named here. Qt's translations give its standard texts in the user's
# language; English works without.
set(CPACK_DEBIAN_VK83TOOL_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk")
set(CPACK_DEBIAN_VK83TOOL_PACKAGE_RECOMMENDS "qt6-translations-l10n")

if(TARGET vk83ctl)
  set(CPACK_DEBIAN_VK83TOOL_PACKAGE_SUGGESTS vk83ctl)
  set(CPACK_DEBIAN_VK83CTL_PACKAGE_NAME vk83ctl)
  set(CPACK_COMPONENT_VK83CTL_DESCRIPTION [=[Command-line tool for the VK83 temperature transmitter (Modbus RTU)
vk83ctl reads and writes the values of the VK83 temperature transmitter,
a module with two RTD or thermocouple inputs and two analogue outputs that
speaks Modbus RTU on a serial line, by field name from a shell, a script or
a headless gateway. It prints aligned lines or JSON, scans a bus for
modules, saves a module's settings as a profile and writes a profile to
other modules, and logs readings as CSV.

With --mqtt its watch publishes the readings to an MQTT broker; the
template unit vk83ctl-watch@.service runs such a watch per port as a
hardened service of the system user vk83ctl.

It needs no display: Qt Core, Qt Network, Qt SerialPort, libmodbus and
libmosquitto only. The window for the same module is in the package
vk83tool.]=])
  # vk83tool brings vk83sim, the simulated module to try vk83ctl on.
  set(CPACK_DEBIAN_VK83CTL_PACKAGE_SUGGESTS vk83tool)
  # The maintainer scripts make the service's user with adduser.
  set(CPACK_DEBIAN_VK83CTL_PACKAGE_DEPENDS adduser)
  set(CPACK_DEBIAN_VK83CTL_PACKAGE_CONTROL_EXTRA ${vk83_pkg_src}/debian/vk83ctl/postinst
      ${vk83_pkg_src}/debian/vk83ctl/postrm ${vk83_pkg_src}/debian/vk83ctl/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
include(CPack)
