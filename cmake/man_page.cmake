# Man pages are installed compressed, as Debian's policy asks (man reads them
# either way); gzip -n leaves out the name and time stamp, so two builds of a
# page give the same bytes.
find_program(KELOX_GZIP gzip REQUIRED)

# kelox_man_page(<page> <component>): installs <page>.gz (a source file, or
# one built by a custom command in the same folder) under man<section>, when
# built: a build of some targets only installs without it (tools/check-debs.sh
# makes sure the packages have every page).
function(kelox_man_page page component)
  get_filename_component(name "${page}" NAME)
  get_filename_component(source "${page}" ABSOLUTE)
  string(REGEX MATCH "[0-9]$" section "${name}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh "${KELOX_GZIP}" "${source}" "${out}"
    DEPENDS "${source}" VERBATIM)
  add_custom_target(man-${name} ALL DEPENDS "${out}")
  install(FILES "${out}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component}
          OPTIONAL)
endfunction()
