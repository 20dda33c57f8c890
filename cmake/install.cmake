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
  install(TARGETS kelox-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
  set(KELOX_PC_VISA_LIBS "-lkelox_visa")
else()
  set(KELOX_PC_VISA_LIBS "${KELOX_SYSTEM_VISA_LIBRARY}")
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

configure_file(${PROJECT_SOURCE_DIR}/cmake/kelox_32.pc.in ${PROJECT_BINARY_DIR}/kelox_32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelox_32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(KELOX_VISA STREQUAL "bundled")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kelox_visa.pc.in ${PROJECT_BINARY_DIR}/kelox_visa.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kelox_visa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
