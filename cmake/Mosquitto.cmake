# libmosquitto, the MQTT client library of vk83ctl's publisher. Defines the
# imported target Mosquitto::mosquitto where the library is found, and
# VK83_MQTT_TLS: whether that library speaks TLS.
#   Linux:   Debian's libmosquitto-dev through pkg-config, built with OpenSSL.
#   Windows: the prefix that scripts/windows-mosquitto.sh builds, named by
#            VK83_MOSQUITTO_ROOT (<its directory>/prefix), built without TLS.
#            VK83_MOSQUITTO_BIN is then the folder of libmosquitto.dll, for
#            the packaging and for Wine's path in the tests.
set(VK83_MQTT_TLS OFF)
if(WIN32)
  set(VK83_MOSQUITTO_ROOT "" CACHE PATH
    "Prefix of the cross-built libmosquitto (scripts/windows-mosquitto.sh prints <dir>; this is <dir>/prefix)")
  # Explicit paths: the toolchain file looks for target libraries under its
  # own roots only, and a cached find_library would outlive a new root.
  set(_vk83_mosq "${VK83_MOSQUITTO_ROOT}")
  if(_vk83_mosq AND EXISTS "${_vk83_mosq}/include/mosquitto.h"
     AND EXISTS "${_vk83_mosq}/lib/libmosquitto.dll.a"
     AND EXISTS "${_vk83_mosq}/bin/libmosquitto.dll")
    get_filename_component(_vk83_mosq "${_vk83_mosq}" ABSOLUTE)
    add_library(Mosquitto::mosquitto SHARED IMPORTED)
    set_target_properties(Mosquitto::mosquitto PROPERTIES
      IMPORTED_LOCATION "${_vk83_mosq}/bin/libmosquitto.dll"
      IMPORTED_IMPLIB "${_vk83_mosq}/lib/libmosquitto.dll.a"
      INTERFACE_INCLUDE_DIRECTORIES "${_vk83_mosq}/include")
    set(VK83_MOSQUITTO_BIN "${_vk83_mosq}/bin")
    message(STATUS "libmosquitto: ${_vk83_mosq} (no TLS)")
  elseif(_vk83_mosq)
    message(WARNING "VK83_MOSQUITTO_ROOT=${_vk83_mosq} holds no include/mosquitto.h, "
      "lib/libmosquitto.dll.a and bin/libmosquitto.dll (scripts/windows-mosquitto.sh builds them)")
  endif()
  unset(_vk83_mosq)
else()
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(MOSQUITTO IMPORTED_TARGET libmosquitto)
  endif()
  if(MOSQUITTO_FOUND)
    add_library(Mosquitto::mosquitto INTERFACE IMPORTED)
    target_link_libraries(Mosquitto::mosquitto INTERFACE PkgConfig::MOSQUITTO)
    set(VK83_MQTT_TLS ON)
  endif()
endif()
if(NOT TARGET Mosquitto::mosquitto)
  if(WIN32)
    message(WARNING "libmosquitto not found (Debian builds: libmosquitto-dev; this cross build: "
      "scripts/windows-mosquitto.sh and -DVK83_MOSQUITTO_ROOT=<its directory>/prefix): "
      "no Mosquitto::mosquitto for vk83ctl's MQTT publisher")
  else()
    message(WARNING "libmosquitto not found (Debian: libmosquitto-dev): no Mosquitto::mosquitto for vk83ctl's MQTT publisher")
  endif()
endif()
