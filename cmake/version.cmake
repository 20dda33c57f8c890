# The header's version macros must say what project(VERSION) says: programs
# test them at compile time, packages and pkg-config report the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/kelox_32.h KELOX_VERSION_LINES
     REGEX "^#define KELOX_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "KELOX_VERSION_${part} ([0-9]+)" found "${KELOX_VERSION_LINES}")
  if(NOT found OR NOT CMAKE_MATCH_1 STREQUAL "${PROJECT_VERSION_${part}}")
    message(FATAL_ERROR "include/kelox_32.h: KELOX_VERSION_${part} is '${CMAKE_MATCH_1}', "
                        "project(VERSION) says ${PROJECT_VERSION_${part}}")
  endif()
endforeach()
