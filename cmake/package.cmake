# Debian packages (make package): one runtime package per shared library,
# named after its SONAME as Debian names them, the development files, the
# simulator and tools, and the documentation. Build them from the preset
# "package" (prefix /usr), so that libdir is the multiarch folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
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
set(CPACK_COMPONENTS_ALL visa driver dev tools doc)

set(CPACK_COMPONENT_VISA_DESCRIPTION "kelox_32's bundled VISA library (TCPIP SOCKET and ASRL)")
set(CPACK_DEBIAN_VISA_PACKAGE_NAME libkelox-visa${KELOX_SOVERSION})
set(CPACK_DEBIAN_VISA_PACKAGE_SECTION libs)

set(CPACK_COMPONENT_DRIVER_DESCRIPTION "${PROJECT_DESCRIPTION} (shared library)")
set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME libkelox-32-${KELOX_SOVERSION})
set(CPACK_DEBIAN_DRIVER_PACKAGE_SECTION libs)

set(CPACK_COMPONENT_DEV_DESCRIPTION "${PROJECT_DESCRIPTION} (headers, pkg-config and CMake files)")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkelox-32-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_TOOLS_DESCRIPTION "kelox-sim, the simulated supply, the demo and the tools")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kelox-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)

set(CPACK_COMPONENT_DOC_DESCRIPTION "${PROJECT_DESCRIPTION} (API reference and guides)")
set(CPACK_DEBIAN_DOC_PACKAGE_NAME kelox-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)

if(KELOX_VISA STREQUAL "bundled")
  set(CPACK_COMPONENT_DRIVER_DEPENDS visa)
  set(CPACK_COMPONENT_DEV_DEPENDS driver visa)
else()
  set(CPACK_COMPONENTS_ALL driver dev doc)
  set(CPACK_COMPONENT_DEV_DEPENDS driver)
endif()
set(CPACK_COMPONENT_TOOLS_DEPENDS driver)

include(CPack)
