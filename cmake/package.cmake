# Debian packages (make package): one runtime package per shared library,
# named after its SONAME as Debian names them, the development files, the
# tools, the Python package and the documentation, each with a -dbgsym
# package for its binaries. Build them from the preset "package" (prefix
# /usr, KELOX_DEBIAN_LAYOUT), so that libdir is the multiarch folder and each
# package's files are where Debian's policy (and lintian) wants them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's summary is the first line of its own description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "kelox_32 developers <kelox-dev@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(KELOX_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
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
# A shlibs file for each library (a program built against this version needs
# at least this version), the binaries stripped, their debugging symbols in
# <package>-dbgsym (.ddeb), and ldconfig run by trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish-packages.cmake)

# The SONAME's version, as in libkelox_32.so.1.
set(KELOX_SOVERSION ${PROJECT_VERSION_MAJOR})
# Every component becomes a package: install rules that name none are in
# "tools" (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME), one that names a component
# not described here still gets its own package, kelox-<component>.

# The copyright and changelog that every package carries in its own folder
# under share/doc.
set(KELOX_DEB_FILES ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE KELOX_LICENSE_TEXT)
file(WRITE ${KELOX_DEB_FILES}/copyright
     "kelox_32: an instrument driver, a VISA library, a simulator and tools.\n\n${KELOX_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${KELOX_DEB_FILES}/changelog @ONLY)
add_custom_command(OUTPUT ${KELOX_DEB_FILES}/changelog.Debian.gz
  COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${KELOX_GZIP} ${KELOX_DEB_FILES}/changelog
          ${KELOX_DEB_FILES}/changelog.Debian.gz
  DEPENDS ${KELOX_DEB_FILES}/changelog VERBATIM)
if(KELOX_DEBIAN_LAYOUT)
  add_custom_target(debian-changelog ALL DEPENDS ${KELOX_DEB_FILES}/changelog.Debian.gz)
endif()

# kelox_deb_package(<component> <package> <section> <summary> <description>):
# one package; the description's lines are at most 79 characters wide.
function(kelox_deb_package component package section summary description)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  if(KELOX_DEBIAN_LAYOUT)
    install(FILES ${KELOX_DEB_FILES}/copyright ${KELOX_DEB_FILES}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endif()
endfunction()

kelox_deb_package(visa libkelox-visa${KELOX_SOVERSION} libs
  "VISA library bundled with kelox_32"
  "The standard vi* C API of VISA over raw TCP sockets (TCPIP SOCKET), VXI-11\n(TCPIP INSTR) and serial ports (ASRL), with events, locks and asynchronous\nI/O; viFindRsrc finds instruments by port-mapper broadcast and mDNS.")
kelox_deb_package(driver libkelox-32-${KELOX_SOVERSION} libs
  "kelox_32 instrument driver library"
  "Drives the kelox_32 family of programmable DC power supplies through VISA:\n83 C functions that return VISA statuses.")
kelox_deb_package(dev libkelox-32-dev libdevel
  "kelox_32 instrument driver: development files"
  "The header kelox_32.h, the bundled VISA's headers in include/kelox_visa,\nand the pkg-config and CMake package files.")
kelox_deb_package(tools kelox-tools electronics
  "kelox_32 command-line tool, front panel and simulator"
  "kelox reads and sets a supply from the command line and serves a soft\nfront panel to the browser; kelox-sim simulates a supply (or a rack of them)\nover TCP, a pseudo-terminal and VXI-11; kelox-demo is a bench session\nthrough the driver's C API.")
kelox_deb_package(python python3-kelox python
  "kelox_32 power supplies from Python 3"
  "The kelox package: a supply as a Python object over libkelox_32, the\nsimulator from Python, and a pytest plugin with a supply fixture.")
kelox_deb_package(doc kelox-doc doc
  "kelox_32 instrument driver: documentation"
  "The reference of the C API (HTML) and the guides.")
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS kelox-tools)
# Only the library packages run ldconfig.
set(CPACK_DEBIAN_VISA_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_DRIVER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)

if(KELOX_VISA STREQUAL "bundled")
  set(CPACK_COMPONENT_DRIVER_DEPENDS visa)
  set(CPACK_COMPONENT_DEV_DEPENDS driver visa)
else()
  set(CPACK_COMPONENT_DEV_DEPENDS driver)
endif()
set(CPACK_COMPONENT_TOOLS_DEPENDS driver)
set(CPACK_COMPONENT_PYTHON_DEPENDS driver)

include(CPack)
