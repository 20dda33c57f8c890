# Installed layout: include/kelox_32.h, include/kelox_visa/ (the bundled VISA's
# headers, in their own folder so that they never shadow another VISA's),
# lib/ (with SONAMEs), lib/pkgconfig/, lib/cmake/kelox_32/. The components
# are the Debian packages of cmake/package.cmake.
include(CMakePackageConfigHelpers)

# The libraries find each other beside themselves, wherever the tree lands;
# a driver built against a system VISA also finds that where it was linked.
if(KELOX_VISA STREQUAL "bundled")
  set_target_properties(kelox_32 PROPERTIES INSTALL_RPATH "$ORIGIN")
else()
  get_filename_component(KELOX_SYSTEM_VISA_LIBDIR "${KELOX_SYSTEM_VISA_LIBRARY}" DIRECTORY)
  set_target_properties(kelox_32 PROPERTIES INSTALL_RPATH "$ORIGIN;${KELOX_SYSTEM_VISA_LIBDIR}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/kelox_32.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS kelox_32 EXPORT kelox_32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT driver NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(KELOX_VISA STREQUAL "bundled")
  set(KELOX_VISA_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kelox_visa)
  set_target_properties(kelox_visa PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(FILES ${PROJECT_SOURCE_DIR}/visa/include/visa.h ${PROJECT_SOURCE_DIR}/visa/include/visatype.h
                ${PROJECT_SOURCE_DIR}/visa/include/kelox_visa_io.h
          DESTINATION ${KELOX_VISA_INCLUDEDIR} COMPONENT dev)
  install(TARGETS kelox_visa EXPORT kelox_32Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT visa NAMELINK_COMPONENT dev
          INCLUDES DESTINATION ${KELOX_VISA_INCLUDEDIR})
  # USBTMC device files for the logged-in user; udev reads the rules under
  # /usr/lib and /usr/local/lib alike.
  install(FILES ${PROJECT_SOURCE_DIR}/visa/udev/70-kelox-usbtmc.rules
          DESTINATION lib/udev/rules.d COMPONENT visa)
  # OPTIONAL covers a missing file, not a missing target.
  foreach(program kelox-sim kelox-demo)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    endif()
  endforeach()
  set(KELOX_PC_REQUIRES "kelox_visa")
  set(KELOX_PC_VISA_LIBS "")
  set(KELOX_PC_VISA_CFLAGS "")
else()
  set(KELOX_PC_REQUIRES "")
  set(KELOX_PC_VISA_LIBS "${KELOX_SYSTEM_VISA_LIBRARY}")
  set(KELOX_PC_VISA_CFLAGS "-I${KELOX_SYSTEM_VISA_INCLUDE}")
endif()

install(EXPORT kelox_32Targets NAMESPACE kelox::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelox_32 COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelox_32Config.cmake.in
  ${PROJECT_BINARY_DIR}/kelox_32Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelox_32)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelox_32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelox_32Config.cmake ${PROJECT_BINARY_DIR}/kelox_32ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelox_32 COMPONENT dev)

# The .pc files locate the prefix from where they lie, so a tree installed
# with --prefix (or moved) still gives the right paths. Outside /usr the
# libraries are not on the loader's path, so programs built with pkg-config
# carry the library folder as their run path.
file(RELATIVE_PATH KELOX_PC_UP "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" KELOX_PC_UP "${KELOX_PC_UP}")
set(KELOX_PC_PREFIX "\${pcfiledir}/${KELOX_PC_UP}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KELOX_PC_RPATH "")
else()
  set(KELOX_PC_RPATH "-Wl,-rpath,\${libdir}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelox_32.pc.in ${PROJECT_BINARY_DIR}/kelox_32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelox_32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
if(KELOX_VISA STREQUAL "bundled")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kelox_visa.pc.in ${PROJECT_BINARY_DIR}/kelox_visa.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kelox_visa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT dev)
endif()

# What a newcomer reads: the README, the pages of docs/, and every page and
# example they point at, laid out as in the source tree so that each named
# path resolves among the installed files (docs.installed_links checks it).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KELOX_DOC_PACKAGE_DIR} COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KELOX_DOC_PACKAGE_DIR}/docs COMPONENT doc
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
foreach(page python/README.md visa/README.md examples/README.md sim/README.md fuzz/README.md server/README.md)
  get_filename_component(folder ${page} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${page} DESTINATION ${KELOX_DOC_PACKAGE_DIR}/${folder} COMPONENT doc)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/python/sweep.py DESTINATION ${KELOX_DOC_PACKAGE_DIR}/examples/python
        COMPONENT doc)
if(KELOX_VISA STREQUAL "bundled")
  install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${KELOX_TOOLS_DOC_DIR}
          RENAME kelox-sim.md COMPONENT tools)
endif()
