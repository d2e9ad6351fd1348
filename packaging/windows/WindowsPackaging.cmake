# The Windows release: vk83tool.exe (a GUI program with icon and version
# information), vk83ctl.exe, the Qt, libmodbus, libmosquitto and MinGW
# runtime DLLs and the Qt plugins they load, Qt's translations, LICENSE and a
# short README, all in one folder; CPack makes the 64-bit NSIS installer and
# the portable zip.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(vk83_win_src ${CMAKE_CURRENT_LIST_DIR})
set(vk83_win_gen ${CMAKE_BINARY_DIR}/packaging/windows)

# The icon from the one drawing, at the sizes Windows shows.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(vk83_ico ${vk83_win_gen}/vk83tool.ico)
set(vk83_ico_pngs)
foreach(size 16 24 32 48 256)
  list(APPEND vk83_ico_pngs ${vk83_win_gen}/icon${size}.png)
endforeach()
add_custom_command(OUTPUT ${vk83_ico}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vk83_win_gen}
  COMMAND ${RSVG_CONVERT} -w 16 -h 16 -o ${vk83_win_gen}/icon16.png ${CMAKE_SOURCE_DIR}/packaging/icons/vk83tool.svg
  COMMAND ${RSVG_CONVERT} -w 24 -h 24 -o ${vk83_win_gen}/icon24.png ${CMAKE_SOURCE_DIR}/packaging/icons/vk83tool.svg
  COMMAND ${RSVG_CONVERT} -w 32 -h 32 -o ${vk83_win_gen}/icon32.png ${CMAKE_SOURCE_DIR}/packaging/icons/vk83tool.svg
  COMMAND ${RSVG_CONVERT} -w 48 -h 48 -o ${vk83_win_gen}/icon48.png ${CMAKE_SOURCE_DIR}/packaging/icons/vk83tool.svg
  COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o ${vk83_win_gen}/icon256.png ${CMAKE_SOURCE_DIR}/packaging/icons/vk83tool.svg
  # The large picture stays PNG inside the icon, as Windows expects.
  COMMAND ${ICOTOOL} -c -o ${vk83_ico} ${vk83_win_gen}/icon16.png ${vk83_win_gen}/icon24.png
          ${vk83_win_gen}/icon32.png ${vk83_win_gen}/icon48.png -r ${vk83_win_gen}/icon256.png
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/icons/vk83tool.svg
  VERBATIM)
add_custom_target(vk83_win_icon DEPENDS ${vk83_ico})

# Icon and version information of each program, from one resource script.
foreach(program vk83tool vk83ctl)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(VK83_RC_PROGRAM ${program})
  set(VK83_RC_ICON ${vk83_ico})
  if(program STREQUAL "vk83tool")
    set(VK83_RC_DESCRIPTION "VK83 temperature module set-up")
  else()
    set(VK83_RC_DESCRIPTION "VK83 temperature module command line")
  endif()
  configure_file(${vk83_win_src}/program.rc.in ${vk83_win_gen}/${program}.rc @ONLY)
  target_sources(${program} PRIVATE ${vk83_win_gen}/${program}.rc)
  set_source_files_properties(${vk83_win_gen}/${program}.rc PROPERTIES OBJECT_DEPENDS ${vk83_ico})
  add_dependencies(${program} vk83_win_icon)
endforeach()
# The window opens no console.
set_target_properties(vk83tool PROPERTIES WIN32_EXECUTABLE ON)

# Everything in the top folder, as a portable program keeps it.
set(vk83_programs vk83tool)
if(TARGET vk83ctl)
  list(APPEND vk83_programs vk83ctl)
endif()
install(TARGETS ${vk83_programs} RUNTIME DESTINATION .)
# vk83ctl's network links and MQTT client, loaded from beside it.
foreach(module vk83ctl-net vk83ctl-mqtt)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION . RUNTIME DESTINATION .)
  endif()
endforeach()
# The text files with Windows' line ends, which every editor there shows as lines.
foreach(text LICENSE packaging/windows/README.txt)
  get_filename_component(name ${text} NAME_WE)
  file(READ ${CMAKE_SOURCE_DIR}/${text} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${vk83_win_gen}/${name}.txt "${content}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${text})
endforeach()
install(FILES ${vk83_win_gen}/LICENSE.txt ${vk83_win_gen}/README.txt ${vk83_win_src}/qt.conf DESTINATION .)
file(GLOB vk83_qm /usr/share/qt6/translations/qtbase_*.qm)
if(NOT vk83_qm)
  message(FATAL_ERROR "Qt's translations are missing (Debian: qt6-translations-l10n)")
endif()
install(FILES ${vk83_qm} DESTINATION translations)

# The DLLs the programs and plugins import, found in the cross toolchain and
# copied beside them, then every binary stripped.
get_filename_component(VK83_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE vk83_gcc_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
  OUTPUT_VARIABLE vk83_pthread_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(vk83_gcc_bin "${vk83_gcc_dll}" DIRECTORY)
get_filename_component(vk83_pthread_bin "${vk83_pthread_dll}" DIRECTORY)
# libmosquitto (cmake/Mosquitto.cmake) lives in a prefix of its own.
set(vk83_dll_dirs "${VK83_QT_PREFIX}/bin;${vk83_gcc_bin};${vk83_pthread_bin}")
if(VK83_MOSQUITTO_BIN)
  list(APPEND vk83_dll_dirs "${VK83_MOSQUITTO_BIN}")
endif()
find_program(VK83_OBJDUMP ${VK83_MINGW_TRIPLE}-objdump REQUIRED)
find_program(VK83_STRIP ${VK83_MINGW_TRIPLE}-strip REQUIRED)
install(CODE "
  set(VK83_QT_PREFIX \"${VK83_QT_PREFIX}\")
  set(VK83_DLL_DIRS \"${vk83_dll_dirs}\")
  set(VK83_OBJDUMP \"${VK83_OBJDUMP}\")
  set(VK83_STRIP \"${VK83_STRIP}\")
  include(\"${vk83_win_src}/DeployRuntime.cmake\")
")

set(CPACK_PACKAGE_NAME vk83tool)
set(CPACK_PACKAGE_VENDOR "vk83tool")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Set up and read out VK83 temperature modules over Modbus RTU")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY vk83tool)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY vk83tool)
set(CPACK_PACKAGE_FILE_NAME vk83tool-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${vk83_win_gen}/LICENSE.txt)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_STRIP_FILES OFF) # DeployRuntime strips with the MinGW tool
set(CPACK_NSIS_PACKAGE_NAME "vk83tool ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "vk83tool")
set(CPACK_NSIS_MUI_ICON ${vk83_ico})
set(CPACK_NSIS_MUI_UNIICON ${vk83_ico})
set(CPACK_NSIS_INSTALLED_ICON_NAME vk83tool.exe)
# The installer: our template (64-bit, Unicode, per user, no administrator).
list(PREPEND CMAKE_MODULE_PATH ${vk83_win_src})
configure_file(${vk83_win_src}/CPackOptions.cmake.in ${vk83_win_gen}/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${vk83_win_gen}/CPackOptions.cmake)
include(CPack)
