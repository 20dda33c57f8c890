# Installed layout: include/, lib/ (with SONAMEs), lib/pkgconfig/, lib/cmake/kelox_32/.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/kelox_32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kelox_32 EXPORT kelox_32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(KELOX_VISA STREQUAL "bundled")
  install(FILES ${PROJECT_SOURCE_DIR}/visa/include/visa.h ${PROJECT_SOURCE_DIR}/visa/include/visatype.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS kelox_visa EXPORT kelox_32Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # OPTIONAL covers a missing file, not a missing target.
  if(TARGET kelox-sim)
    install(TARGETS kelox-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set(KELOX_PC_VISA_LIBS "-lkelox_visa")
  set(KELOX_PC_VISA_CFLAGS "")
else()
  set(KELOX_PC_VISA_LIBS "${KELOX_SYSTEM_VISA_LIBRARY}")
  set(KELOX_PC_VISA_CFLAGS "-I${KELOX_SYSTEM_VISA_INCLUDE}")
endif()

install(EXPORT kelox_32Targets NAMESPACE kelox::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelox_32)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelox_32Config.cmake.in
  ${PROJECT_BINARY_DIR}/kelox_32Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelox_32)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelox_32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelox_32Config.cmake ${PROJECT_BINARY_DIR}/kelox_32ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelox_32)

# The .pc files locate the prefix from where they lie, so a tree installed
# with --prefix (or moved) still gives the right paths.
file(RELATIVE_PATH KELOX_PC_UP "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" KELOX_PC_UP "${KELOX_PC_UP}")
set(KELOX_PC_PREFIX "\${pcfiledir}/${KELOX_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelox_32.pc.in ${PROJECT_BINARY_DIR}/kelox_32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelox_32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(KELOX_VISA STREQUAL "bundled")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kelox_visa.pc.in ${PROJECT_BINARY_DIR}/kelox_visa.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kelox_visa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
