# Debian packages (make package): one runtime package per shared library,
# named after its SONAME as Debian names them, the development files, the
# simulator and tools, and the documentation. Build them from the preset
# "package" (prefix /usr), so that libdir is the multiarch folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's summary is the first line of its own description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "kelox_32 developers <kelox-dev@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds our own libraries in the build tree; the dependencies
# between our packages are the components' DEPENDS below.
get_target_property(KELOX_DRIVER_DIR kelox_32 BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KELOX_DRIVER_DIR})
if(TARGET kelox_visa)
  get_target_property(KELOX_VISA_DIR kelox_visa BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KELOX_VISA_DIR})
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# The SONAME's version, as in libkelox_32.so.1.
set(KELOX_SOVERSION ${PROJECT_VERSION_MAJOR})
# Every component becomes a package: install rules that name none are in
# "tools" (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME), one that names a component
# not described here still gets its own package, kelox-<component>.

set(CPACK_DEBIAN_VISA_DESCRIPTION "VISA library bundled with kelox_32\nThe standard vi* C API over TCPIP SOCKET and serial (ASRL) resources.")
set(CPACK_DEBIAN_VISA_PACKAGE_NAME libkelox-visa${KELOX_SOVERSION})
set(CPACK_DEBIAN_VISA_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_DRIVER_DESCRIPTION "kelox_32 instrument driver library\n${PROJECT_DESCRIPTION}: 83 C functions returning VISA statuses.")
set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME libkelox-32-${KELOX_SOVERSION})
set(CPACK_DEBIAN_DRIVER_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_DEV_DESCRIPTION "kelox_32 instrument driver: development files\nkelox_32.h, the bundled VISA's headers in include/kelox_visa, pkg-config and CMake package files.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkelox-32-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "kelox_32 simulator and tools\nkelox-sim, a simulated supply (TCP and pseudo-terminal), kelox-demo and the other tools.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kelox-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)

set(CPACK_DEBIAN_DOC_DESCRIPTION "kelox_32 instrument driver: documentation\nThe API reference (HTML) and the guides.")
set(CPACK_DEBIAN_DOC_PACKAGE_NAME kelox-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)

if(KELOX_VISA STREQUAL "bundled")
  set(CPACK_COMPONENT_DRIVER_DEPENDS visa)
  set(CPACK_COMPONENT_DEV_DEPENDS driver visa)
else()
  set(CPACK_COMPONENT_DEV_DEPENDS driver)
endif()
set(CPACK_COMPONENT_TOOLS_DEPENDS driver)

include(CPack)
