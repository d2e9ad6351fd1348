# Run at install time (WindowsPackaging.cmake): puts the Qt plugins the
# programs load beside them, then every DLL that the programs and plugins
# import, directly or through another DLL, found in VK83_DLL_DIRS (Qt and
# libmodbus, libmosquitto, the MinGW runtime); the system's own DLLs are in
# none of those folders and stay out. Last, every binary is stripped.
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# The windows platform, the native style and JPEG for the splash picture.
foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qjpeg.dll)
  get_filename_component(dir "${plugin}" DIRECTORY)
  file(INSTALL "${VK83_QT_PREFIX}/plugins/${plugin}" DESTINATION "${dest}/plugins/${dir}")
endforeach()

# vk83ctl's modules (network links, MQTT) import libraries the program does not.
file(GLOB_RECURSE queue "${dest}/*.exe" "${dest}/vk83ctl-*.dll" "${dest}/plugins/*.dll")
set(seen)
while(queue)
  list(POP_FRONT queue binary)
  execute_process(COMMAND "${VK83_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    list(FIND seen "${key}" known) # install scripts run without IN_LIST
    if(NOT known EQUAL -1)
      continue()
    endif()
    list(APPEND seen "${key}")
    foreach(dir IN LISTS VK83_DLL_DIRS)
      if(EXISTS "${dir}/${name}")
        file(INSTALL "${dir}/${name}" DESTINATION "${dest}")
        list(APPEND queue "${dest}/${name}")
        break()
      endif()
    endforeach()
  endforeach()
endwhile()

file(GLOB_RECURSE binaries "${dest}/*.exe" "${dest}/*.dll")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${VK83_STRIP}" --strip-unneeded "${binary}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip failed on ${binary}")
  endif()
endforeach()
